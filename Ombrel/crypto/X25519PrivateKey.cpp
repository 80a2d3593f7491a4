/*
 * Keeps an X25519 private key as raw bytes beside the OpenSSL object built from them, and runs
 * agreements with it. Both ways of creating a key fill raw_ first and then call load, which sets
 * the public key and key_. Copies share the OpenSSL object by reference count, while each value
 * holds and wipes its own raw bytes.
 */
#include "Ombrel/crypto/X25519PrivateKey.hpp"

#include "Ombrel/crypto/Crypto.hpp"
#include "Ombrel/crypto/CryptoError.hpp"
#include "Ombrel/crypto/OpenSSLHandles.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>

namespace ombrel {

// Needs raw_ filled and key_ not yet owning anything, since key_ is overwritten without a free.
// The handle owns the new object until the public key has been read, so a throw in between does
// not leak it.
void X25519PrivateKey::load() {
    openssl::PKey pkey(openssl::check(
        EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, raw_.data(), raw_.size()), "load an X25519 key"));
    std::size_t size = public_.size();
    openssl::check(EVP_PKEY_get_raw_public_key(pkey.get(), public_.data(), &size), "compute an X25519 public key");
    key_ = pkey.release();
}

X25519PrivateKey X25519PrivateKey::generate() {
    X25519PrivateKey key;
    // Any 32 random bytes will do, because X25519 itself fixes the bits it requires when it uses
    // the scalar.
    fillRandom(key.raw_);
    key.load();
    return key;
}

X25519PrivateKey::X25519PrivateKey(std::span<const std::uint8_t> rawPrivateKey) {
    if (rawPrivateKey.size() != keySize) throw CryptoError::invalidKey();
    std::copy(rawPrivateKey.begin(), rawPrivateKey.end(), raw_.begin());
    try {
        load();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the bytes must be
        // wiped here.
        OPENSSL_cleanse(raw_.data(), raw_.size());
        throw;
    }
}

X25519PrivateKey::X25519PrivateKey(const X25519PrivateKey& other)
    : raw_(other.raw_), public_(other.public_), key_(other.key_) {
    if (key_) EVP_PKEY_up_ref(key_);
}

X25519PrivateKey& X25519PrivateKey::operator=(const X25519PrivateKey& other) {
    if (this == &other) return *this;
    // Takes a reference on the other object before giving up this value's own. Both may already
    // share one object, whose count then ends where it began.
    if (other.key_) EVP_PKEY_up_ref(other.key_);
    EVP_PKEY_free(key_);
    key_ = other.key_;
    raw_ = other.raw_;
    public_ = other.public_;
    return *this;
}

X25519PrivateKey::~X25519PrivateKey() {
    EVP_PKEY_free(key_);
    OPENSSL_cleanse(raw_.data(), raw_.size());
}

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
    openssl::PKeyContext ctx(openssl::check(EVP_PKEY_CTX_new_from_pkey(nullptr, key_, nullptr),
                                            "create a key-agreement context"));
    openssl::check(EVP_PKEY_derive_init(ctx.get()), "start an X25519 agreement");
    std::size_t size = out.size();
    // Every 32-byte string is an X25519 public key, so the peer check has nothing to find; the
    // agreement itself refuses the keys of small order (their secret would be all zeros).
    if (EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) <= 0 || EVP_PKEY_derive(ctx.get(), out.data(), &size) <= 0 ||
        size != keySize) {
        // A refused peer key is an expected outcome, so it is reported as invalidKey, with the
        // output wiped and OpenSSL's error queue emptied.
        wipe(out);
        ERR_clear_error();
        throw CryptoError::invalidKey();
    }
}

// The public key follows from the private bytes, so comparing those, in constant time, is enough.
bool operator==(const X25519PrivateKey& a, const X25519PrivateKey& b) {
    return CRYPTO_memcmp(a.raw_.data(), b.raw_.data(), X25519PrivateKey::keySize) == 0;
}

} // namespace ombrel
