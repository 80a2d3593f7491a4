/*
 * Authenticates and decrypts AES-256-GCM boxes with one OpenSSL context that keeps its key between
 * calls. The constructor loads the key; each open then sets a nonce made from the counter, feeds
 * the additional data, decrypts, and has the final call compare the tag. Plaintext reaches the
 * output buffer before the tag is checked, so a failed OpenSSL step ends in one exit that wipes
 * the buffer.
 */
#include "Ombrel/crypto/Opener.hpp"

#include "Ombrel/crypto/Crypto.hpp"
#include "Ombrel/crypto/CryptoError.hpp"
#include "Ombrel/crypto/OpenSSLHandles.hpp"
#include "Ombrel/crypto/SecretBytes.hpp"

#include <openssl/err.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace ombrel {
namespace {

// OpenSSL takes lengths as int, so long input goes through in pieces: 2.5 GiB is fed as 1 GiB, 1
// GiB and 0.5 GiB.
constexpr std::size_t kMaxPiece = std::size_t(1) << 30;

} // namespace

void Opener::ContextDeleter::operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }

Opener::Opener(const SessionKey& key) : ctx_(openssl::check(EVP_CIPHER_CTX_new(), "create a cipher context")) {
    openssl::check(EVP_DecryptInit_ex(ctx_.get(), &openssl::aes256Gcm(), nullptr, key.data().data(), nullptr),
                   "set up AES-256-GCM opening");
}

Opener::Opener(Opener&&) noexcept = default;
Opener& Opener::operator=(Opener&&) noexcept = default;
Opener::~Opener() = default;

void Opener::open(std::span<const std::uint8_t> sealed, std::uint64_t counter,
                  std::span<const std::uint8_t> additionalData, std::span<std::uint8_t> out) {
    // Must precede the subtraction, which would wrap for shorter input. Exactly 16 bytes passes:
    // that is an empty plaintext with its tag.
    if (sealed.size() < tagSize) throw CryptoError::malformedPacket();
    const std::size_t ciphertextSize = sealed.size() - tagSize;
    if (out.size() != ciphertextSize) {
        throw std::invalid_argument("Opener::open: the output must be the sealed length minus the tag");
    }
    if (!ctx_) throw std::logic_error("Opener::open on a moved-from opener");
    // Taken before decrypting, which may overwrite the ciphertext in place.
    std::array<std::uint8_t, tagSize> tag;
    std::copy(sealed.end() - tagSize, sealed.end(), tag.begin());

    EVP_CIPHER_CTX* ctx = ctx_.get();
    const Nonce nonce = makeNonce(counter);
    // Null cipher and key keep what the constructor loaded, so only the nonce changes.
    bool ok = EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) > 0;
    int written = 0;
    for (std::size_t at = 0; ok && at < additionalData.size(); at += kMaxPiece) {
        const std::size_t n = std::min(kMaxPiece, additionalData.size() - at);
        // A null output pointer tells OpenSSL that these bytes are authenticated but not
        // decrypted.
        ok = EVP_DecryptUpdate(ctx, nullptr, &written, additionalData.data() + at, static_cast<int>(n)) > 0;
    }
    std::size_t produced = 0;
    for (std::size_t at = 0; ok && at < ciphertextSize; at += kMaxPiece) {
        const std::size_t n = std::min(kMaxPiece, ciphertextSize - at);
        ok = EVP_DecryptUpdate(ctx, out.data() + produced, &written, sealed.data() + at, static_cast<int>(n)) > 0;
        produced += static_cast<std::size_t>(written);
    }
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tagSize), tag.data()) > 0;
    ok = ok && EVP_DecryptFinal_ex(ctx, out.data() + produced, &written) > 0;
    if (ok) produced += static_cast<std::size_t>(written);
    if (!ok || produced != ciphertextSize) {
        wipe(out);
        // The error queue is per thread; entries left behind could be mistaken for the failure of
        // a later, unrelated OpenSSL call.
        ERR_clear_error();
        throw CryptoError::authenticationFailed();
    }
}

Bytes Opener::open(std::span<const std::uint8_t> sealed, std::uint64_t counter,
                   std::span<const std::uint8_t> additionalData) {
    // Checked here too because the buffer is sized before the other overload runs.
    if (sealed.size() < tagSize) throw CryptoError::malformedPacket();
    Bytes out(sealed.size() - tagSize);
    open(sealed, counter, additionalData, out);
    return out;
}

} // namespace ombrel
