#include "Ombrel/crypto/X25519PrivateKey.hpp"

#include "Ombrel/crypto/Crypto.hpp"
#include "Ombrel/crypto/CryptoError.hpp"
#include "Ombrel/crypto/OpenSSLHandles.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>

namespace ombrel {
namespace {

openssl::PKey loadPrivate(std::span<const std::uint8_t, X25519PrivateKey::keySize> raw) {
    return openssl::PKey(openssl::check(
        EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, raw.data(), raw.size()), "load an X25519 key"));
}

} // namespace

X25519PrivateKey X25519PrivateKey::generate() {
    X25519PrivateKey key;
    fillRandom(key.raw_);
    openssl::PKey pkey = loadPrivate(key.raw_);
    std::size_t size = key.public_.size();
    openssl::check(EVP_PKEY_get_raw_public_key(pkey.get(), key.public_.data(), &size), "compute an X25519 public key");
    return key;
}

X25519PrivateKey::X25519PrivateKey(std::span<const std::uint8_t> rawPrivateKey) {
    if (rawPrivateKey.size() != keySize) throw CryptoError::invalidKey();
    std::copy(rawPrivateKey.begin(), rawPrivateKey.end(), raw_.begin());
    openssl::PKey pkey = loadPrivate(raw_);
    std::size_t size = public_.size();
    openssl::check(EVP_PKEY_get_raw_public_key(pkey.get(), public_.data(), &size), "compute an X25519 public key");
}

X25519PrivateKey::~X25519PrivateKey() { OPENSSL_cleanse(raw_.data(), raw_.size()); }

SecretBytes X25519PrivateKey::sharedSecret(std::span<const std::uint8_t> peerPublicKey) const {
    SecretBytes out(keySize);
    sharedSecret(peerPublicKey, std::span<std::uint8_t, keySize>(out.data(), keySize));
    return out;
}

void X25519PrivateKey::sharedSecret(std::span<const std::uint8_t> peerPublicKey,
                                    std::span<std::uint8_t, keySize> out) const {
    if (peerPublicKey.size() != keySize) throw CryptoError::invalidKey();
    openssl::PKey peer(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peerPublicKey.data(),
                                                      peerPublicKey.size()));
    if (!peer) {
        ERR_clear_error();
        throw CryptoError::invalidKey();
    }
    openssl::PKey own = loadPrivate(raw_);
    openssl::PKeyContext ctx(openssl::check(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr),
                                            "create a key-agreement context"));
    openssl::check(EVP_PKEY_derive_init(ctx.get()), "start an X25519 agreement");
    std::size_t size = out.size();
    if (EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) <= 0 || EVP_PKEY_derive(ctx.get(), out.data(), &size) <= 0 ||
        size != keySize) {
        wipe(out);
        ERR_clear_error();
        throw CryptoError::invalidKey();
    }
}

bool operator==(const X25519PrivateKey& a, const X25519PrivateKey& b) {
    return CRYPTO_memcmp(a.raw_.data(), b.raw_.data(), X25519PrivateKey::keySize) == 0;
}

} // namespace ombrel
