/*
 * Encrypts with AES-256-GCM and writes the ciphertext followed by its tag, using one OpenSSL
 * context that keeps its key between calls. Each seal sets the nonce, feeds the additional data,
 * encrypts, finishes, and only then reads the tag, because GCM needs that order. No counter is
 * remembered here: the caller must use a fresh one for each box under a key, since GCM's
 * guarantees depend on nonces not repeating.
 */
#include "Ombrel/crypto/Sealer.hpp"

#include "Ombrel/crypto/Crypto.hpp"
#include "Ombrel/crypto/OpenSSLHandles.hpp"

#include <algorithm>
#include <stdexcept>

namespace ombrel {
namespace {

// OpenSSL counts lengths in int; larger inputs go through in pieces.
constexpr std::size_t kMaxPiece = std::size_t(1) << 30;

} // namespace

void Sealer::ContextDeleter::operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }

Sealer::Sealer(const SessionKey& key) : ctx_(openssl::check(EVP_CIPHER_CTX_new(), "create a cipher context")) {
    openssl::check(EVP_EncryptInit_ex(ctx_.get(), &openssl::aes256Gcm(), nullptr, key.data().data(), nullptr),
                   "set up AES-256-GCM sealing");
}

Sealer::Sealer(Sealer&&) noexcept = default;
Sealer& Sealer::operator=(Sealer&&) noexcept = default;
Sealer::~Sealer() = default;

void Sealer::seal(std::span<const std::uint8_t> plaintext, std::uint64_t counter,
                  std::span<const std::uint8_t> additionalData, std::span<std::uint8_t> out) {
    // A 100-byte plaintext needs exactly 116 bytes of output; a mismatch is refused before
    // anything is written.
    if (out.size() != sealedSize(plaintext.size())) {
        throw std::invalid_argument("Sealer::seal: the output must be the plaintext's length plus the tag");
    }
    if (!ctx_) throw std::logic_error("Sealer::seal on a moved-from sealer");
    EVP_CIPHER_CTX* ctx = ctx_.get();
    const Nonce nonce = makeNonce(counter);
    // With cipher and key null, the context keeps its expanded key and starts a new message under
    // this nonce.
    openssl::check(EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()), "set the AES-GCM nonce");
    int written = 0;
    for (std::size_t at = 0; at < additionalData.size(); at += kMaxPiece) {
        const std::size_t n = std::min(kMaxPiece, additionalData.size() - at);
        // The null output marks this input as additional data: it affects the tag but yields no
        // ciphertext.
        openssl::check(EVP_EncryptUpdate(ctx, nullptr, &written, additionalData.data() + at, static_cast<int>(n)),
                       "authenticate additional data");
    }
    std::size_t produced = 0;
    for (std::size_t at = 0; at < plaintext.size(); at += kMaxPiece) {
        const std::size_t n = std::min(kMaxPiece, plaintext.size() - at);
        // GCM gives out as many bytes as it takes in, so the read and write positions stay level
        // from piece to piece, which sealing in place relies on.
        openssl::check(EVP_EncryptUpdate(ctx, out.data() + produced, &written, plaintext.data() + at,
                                         static_cast<int>(n)),
                       "encrypt with AES-GCM");
        produced += static_cast<std::size_t>(written);
    }
    openssl::check(EVP_EncryptFinal_ex(ctx, out.data() + produced, &written), "finish AES-GCM sealing");
    produced += static_cast<std::size_t>(written);
    if (produced != plaintext.size()) throw CryptoLibraryError("produce ciphertext as long as the plaintext");
    // The tag exists only after the final call. It lands right behind the ciphertext, at bytes 100
    // to 115 for a 100-byte plaintext.
    openssl::check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tagSize), out.data() + produced),
                   "read the AES-GCM tag");
}

Bytes Sealer::seal(std::span<const std::uint8_t> plaintext, std::uint64_t counter,
                   std::span<const std::uint8_t> additionalData) {
    Bytes out(sealedSize(plaintext.size()));
    seal(plaintext, counter, additionalData, out);
    return out;
}

} // namespace ombrel
