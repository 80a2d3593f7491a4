/*
 * Implements hashing, MAC, key derivation, one-shot sealing and random bytes over OpenSSL's EVP
 * interface. Algorithm objects are fetched once and shared by later calls, while the HMAC and HKDF
 * functions create a context per call, so calls share no mutable state here. HKDF work funnels
 * through one helper that runs extract, expand or both. Session keys come from an extract followed
 * by a labelled expand. Sealing and opening build a temporary Sealer or Opener, which does the
 * cipher work.
 */
#include "Ombrel/crypto/Crypto.hpp"

#include "Ombrel/crypto/CryptoError.hpp"
#include "Ombrel/crypto/CryptoLabels.hpp"
#include "Ombrel/crypto/OpenSSLHandles.hpp"
#include "Ombrel/crypto/Opener.hpp"
#include "Ombrel/crypto/Sealer.hpp"
#include "Ombrel/coding/ByteOrder.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <stdexcept>
#include <string>

namespace ombrel {

namespace openssl {

// Fetching searches the providers and is slow, so it runs once, on first use. Initialisation of a
// local static is thread-safe, and if it throws, the next call tries again. The object is kept for
// the life of the process; the three getters below work the same way.
const EVP_CIPHER& aes256Gcm() {
    static const EVP_CIPHER* cipher = check(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr), "fetch AES-256-GCM");
    return *cipher;
}

const EVP_MD& sha256Digest() {
    static const EVP_MD* digest = check(EVP_MD_fetch(nullptr, "SHA256", nullptr), "fetch SHA-256");
    return *digest;
}

EVP_MAC& hmac() {
    static EVP_MAC* mac = check(EVP_MAC_fetch(nullptr, "HMAC", nullptr), "fetch HMAC");
    return *mac;
}

EVP_KDF& hkdf() {
    static EVP_KDF* kdf = check(EVP_KDF_fetch(nullptr, "HKDF", nullptr), "fetch HKDF");
    return *kdf;
}

} // namespace openssl

namespace {

// OSSL_PARAM wants non-const pointers even for inputs it only reads.
void* paramData(std::span<const std::uint8_t> bytes) {
    // A zero-length octet string still needs a valid address for some providers.
    static std::uint8_t empty = 0;
    return bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
}

// A mutable array because the OSSL_PARAM string constructor takes a char*. The length 0 passed
// with it tells OpenSSL to measure the string itself.
char kSha256Name[] = "SHA256";

} // namespace

Nonce makeNonce(std::uint64_t counter) noexcept {
    Nonce nonce{};
    // The counter fills bytes 4 to 11 and the first four stay zero: counter 258 gives ten zero
    // bytes, then 01 02.
    storeUInt64BigEndian(nonce.data() + 4, counter);
    return nonce;
}

Sha256Digest sha256(std::span<const std::uint8_t> data) {
    Sha256Digest digest;
    unsigned int size = 0;
    openssl::check(EVP_Digest(data.data(), data.size(), digest.data(), &size, &openssl::sha256Digest(), nullptr),
                   "compute SHA-256");
    return digest;
}

Sha256Digest hmacSHA256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    openssl::MacContext ctx(openssl::check(EVP_MAC_CTX_new(&openssl::hmac()), "create an HMAC context"));
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, kSha256Name, 0),
        OSSL_PARAM_construct_end(),
    };
    // The key goes through paramData because EVP_MAC_init reads a null key as "no key given", not
    // as an empty one.
    openssl::check(EVP_MAC_init(ctx.get(), static_cast<const unsigned char*>(paramData(key)), key.size(), params),
                   "start HMAC-SHA256");
    // With no update, the final step yields the code of the empty message.
    if (!message.empty()) openssl::check(EVP_MAC_update(ctx.get(), message.data(), message.size()), "run HMAC-SHA256");
    Sha256Digest code;
    std::size_t size = 0;
    openssl::check(EVP_MAC_final(ctx.get(), code.data(), &size, code.size()), "finish HMAC-SHA256");
    if (size != code.size()) throw CryptoLibraryError("produce a 32-byte HMAC-SHA256 code");
    return code;
}

namespace {

// HKDF-SHA256 in one of OpenSSL's modes; `salt` and `info` are left out when empty.
void runHKDF(int mode, std::span<const std::uint8_t> key, std::span<const std::uint8_t> salt,
             std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
    openssl::KdfContext ctx(openssl::check(EVP_KDF_CTX_new(&openssl::hkdf()), "create an HKDF context"));
    // Room for five parameters and the terminator. The entries hold pointers, not copies, so the
    // inputs and `mode` must outlive the derive call.
    OSSL_PARAM params[6];
    OSSL_PARAM* p = params;
    *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, kSha256Name, 0);
    *p++ = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, paramData(key), key.size());
    // Without a salt HKDF uses a string of zeros, which is what an empty salt means (RFC 5869, 2.2).
    if (!salt.empty()) *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, paramData(salt), salt.size());
    if (!info.empty()) *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, paramData(info), info.size());
    *p = OSSL_PARAM_construct_end();
    openssl::check(EVP_KDF_derive(ctx.get(), out.data(), out.size(), params), "derive with HKDF-SHA256");
}

} // namespace

SecretBytes hkdfSHA256(std::span<const std::uint8_t> inputKeyMaterial, std::span<const std::uint8_t> salt,
                       std::span<const std::uint8_t> info, std::size_t length) {
    // HKDF numbers its 32-byte output blocks with a single byte, so 255 blocks is the limit: 8160
    // bytes pass, 8161 throw.
    if (length == 0 || length > 255 * 32) throw std::invalid_argument("HKDF-SHA256 output length out of range");
    SecretBytes out(length);
    runHKDF(EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND, inputKeyMaterial, salt, info, out);
    return out;
}

SecretBytes hkdfExtractSHA256(std::span<const std::uint8_t> inputKeyMaterial, std::span<const std::uint8_t> salt) {
    // Extract-only output is exactly one SHA-256 digest, so the buffer must be 32 bytes.
    SecretBytes out(32);
    runHKDF(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, inputKeyMaterial, salt, {}, out);
    return out;
}

SessionKey expandSessionKey(std::string_view label, std::span<const std::uint8_t> pseudorandomKey) {
    std::string info;
    info.reserve(cryptoLabels::kSessionKeyInfoPrefix.size() + label.size());
    // Prefix and label are joined with no separator or terminator. Changing either yields a
    // different key, so both ends must use the same bytes.
    info.append(cryptoLabels::kSessionKeyInfoPrefix).append(label);
    const auto infoBytes = std::span(reinterpret_cast<const std::uint8_t*>(info.data()), info.size());
    std::array<std::uint8_t, SessionKey::size> okm;
    runHKDF(EVP_KDF_HKDF_MODE_EXPAND_ONLY, pseudorandomKey, {}, infoBytes, okm);
    SessionKey key(okm);
    // Wiped only after the key is built from it. A plain memset of a dying local could be
    // optimised away.
    OPENSSL_cleanse(okm.data(), okm.size());
    return key;
}

SessionKey deriveSessionKey(std::string_view label, std::span<const std::uint8_t> inputKeyMaterial,
                            std::span<const std::uint8_t> salt) {
    // The extracted secret is a temporary that lives until the full expression ends, so the span
    // over it stays valid during the expand.
    return expandSessionKey(label, hkdfExtractSHA256(inputKeyMaterial, salt));
}

Bytes seal(std::span<const std::uint8_t> plaintext, const SessionKey& key, std::uint64_t counter,
           std::span<const std::uint8_t> additionalData) {
    return Sealer(key).seal(plaintext, counter, additionalData);
}

Bytes openSealed(std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> key, std::uint64_t counter,
                 std::span<const std::uint8_t> additionalData) {
    // Checked before the key, so a short packet is malformed whatever the key. Exactly 16 bytes, a
    // tag with no ciphertext, goes on to the Opener.
    if (sealed.size() < Opener::tagSize) throw CryptoError::malformedPacket();
    // Must precede the fixed-size span below, whose constructor requires the exact length.
    if (key.size() != SessionKey::size) throw CryptoError::authenticationFailed();
    const SessionKey sessionKey(std::span<const std::uint8_t, SessionKey::size>(key.data(), SessionKey::size));
    return Opener(sessionKey).open(sealed, counter, additionalData);
}

void fillRandom(std::span<std::uint8_t> out) {
    // RAND_bytes takes an int count, so large requests are split: 3,000,000,000 bytes are drawn as
    // 2,147,483,647 and then 852,516,353. An empty span draws nothing.
    for (std::size_t at = 0; at < out.size(); at += INT_MAX) {
        const std::size_t n = std::min<std::size_t>(INT_MAX, out.size() - at);
        openssl::check(RAND_bytes(out.data() + at, static_cast<int>(n)), "draw random bytes");
    }
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return false;
    // Two empty spans are equal, and their possibly null pointers never reach CRYPTO_memcmp.
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace ombrel
