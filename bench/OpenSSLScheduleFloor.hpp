#pragma once

// What one end's key schedule cannot do without, in OpenSSL's own calls; the benchmarks set the
// schedule and the connection beside it.

#include "Ombrel/crypto/X25519PrivateKey.hpp"

#include <benchmark/benchmark.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace ombrel {

// The floor of one end's key schedule in OpenSSL's own terms, as `openssl speed ecdhx25519` counts
// an agreement: two X25519 derivations on contexts set up beforehand, SHA-256 of the two hellos,
// one HKDF extract and four expands. Everything a connection must build per key (the peer's key
// objects, the contexts) is left out.
class OpenSSLScheduleFloor {
public:
    OpenSSLScheduleFloor(const X25519PrivateKey& own1, const X25519PrivateKey& own2, const X25519PrivateKey& peer1,
                         const X25519PrivateKey& peer2)
        : first_(agreement(own1, peer1)), second_(agreement(own2, peer2)) {
        kdf_ = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
        md_ = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    }
    ~OpenSSLScheduleFloor() {
        EVP_KDF_free(kdf_);
        EVP_MD_free(md_);
    }

    void run(std::span<const std::uint8_t> hellos, std::span<std::uint8_t, 128> out) {
        std::uint8_t ikm[64];
        std::size_t n = 32;
        EVP_PKEY_derive(first_.get(), ikm, &n);
        n = 32;
        EVP_PKEY_derive(second_.get(), ikm + 32, &n);
        std::uint8_t salt[32];
        unsigned int saltSize = 0;
        EVP_Digest(hellos.data(), hellos.size(), salt, &saltSize, md_, nullptr);
        std::uint8_t prk[32];
        hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, ikm, salt, nullptr, 0, prk);
        static char info[] = "an info text of a typical length for a key";
        for (int i = 0; i < 4; ++i) hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, nullptr, info, sizeof info - 1, &out[32 * i]);
    }

private:
    struct CtxFree {
        void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    };
    using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

    static Ctx agreement(const X25519PrivateKey& own, const X25519PrivateKey& peer) {
        EVP_PKEY* ownKey = EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, own.rawRepresentation().data(), 32);
        EVP_PKEY* peerKey = EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peer.publicKey().data(), 32);
        Ctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, ownKey, nullptr));
        EVP_PKEY_derive_init(ctx.get());
        EVP_PKEY_derive_set_peer(ctx.get(), peerKey);
        EVP_PKEY_free(ownKey);
        EVP_PKEY_free(peerKey);
        return ctx;
    }

    void hkdf(int mode, std::uint8_t* key, std::uint8_t* salt, char* info, std::size_t infoSize, std::uint8_t* out) {
        EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf_);
        static char digest[] = "SHA256";
        OSSL_PARAM params[5];
        OSSL_PARAM* p = params;
        *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
        *p++ = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
        *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key, mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY ? 64 : 32);
        if (salt) *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt, 32);
        if (info) *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, infoSize);
        *p = OSSL_PARAM_construct_end();
        EVP_KDF_derive(ctx, out, 32, params);
        EVP_KDF_CTX_free(ctx);
    }

    Ctx first_;
    Ctx second_;
    EVP_KDF* kdf_ = nullptr;
    EVP_MD* md_ = nullptr;
};

// Runs the floor once with fixed keys: both benchmarks call it the same way.
inline void runScheduleFloor(OpenSSLScheduleFloor& floor) {
    static const std::array<std::uint8_t, 600> hellos{};
    std::array<std::uint8_t, 128> out{};
    floor.run(hellos, out);
    benchmark::DoNotOptimize(out.data());
}

} // namespace ombrel
