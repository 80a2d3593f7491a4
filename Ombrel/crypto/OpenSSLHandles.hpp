#pragma once

// Owning handles for the OpenSSL objects the crypto code uses, and the algorithms it fetches once.

#include "Ombrel/crypto/CryptoError.hpp"

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

namespace ombrel::openssl {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const noexcept { Free(p); }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MacContext = std::unique_ptr<EVP_MAC_CTX, Deleter<EVP_MAC_CTX, EVP_MAC_CTX_free>>;
using KdfContext = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX, EVP_KDF_CTX_free>>;
using MdContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// Explicit fetches, made once per process: OpenSSL's implicit fetch on every initialisation costs
// more than sealing a small datagram.
const EVP_CIPHER& aes256Gcm();
const EVP_MD& sha256Digest();
EVP_MAC& hmac();
EVP_KDF& hkdf();

// Throws CryptoLibraryError when an OpenSSL call that cannot fail for our inputs fails anyway.
inline void check(int result, const char* operation) {
    if (result <= 0) throw CryptoLibraryError(operation);
}
template <class T>
T* check(T* result, const char* operation) {
    if (result == nullptr) throw CryptoLibraryError(operation);
    return result;
}

} // namespace ombrel::openssl
