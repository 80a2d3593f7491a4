#pragma once

#include "Ombrel/crypto/SessionKeys.hpp"
#include "Ombrel/crypto/StaticIdentity.hpp"
#include "Ombrel/crypto/X25519PrivateKey.hpp"

#include <cstdint>
#include <span>

namespace ombrel {

// Which end of the hello exchange runs the schedule: the client is the phone, the server the host.
enum class KeyScheduleRole { client, server };

// Turns a completed hello exchange into this end's four session keys.
//
// The input key material is X25519(own ephemeral, peer ephemeral) followed by
// X25519(own static, peer static); the salt is SHA-256 of the client's hello bytes followed by the
// server's, exactly as carried in their frames (never re-encoded); four keys are derived with
// deriveSessionKey, one per channel and direction, and assigned so that each end's send keys are
// the peer's receive keys.
//
// Throws CryptoError(invalidKey) when a peer key is not 32 bytes or its agreement is refused.
SessionKeys deriveSessionKeys(KeyScheduleRole role, const StaticIdentity& identity,
                              const X25519PrivateKey& ephemeral, std::span<const std::uint8_t> peerStaticKey,
                              std::span<const std::uint8_t> peerEphemeralKey,
                              std::span<const std::uint8_t> clientHelloBytes,
                              std::span<const std::uint8_t> serverHelloBytes);

// The same, given X25519(own static, peer static) made beforehand: a client that pins the host's
// key can make it while the host's hello is on its way. `staticSecret` must be that agreement with
// the key the peer's hello names.
SessionKeys deriveSessionKeys(KeyScheduleRole role, const X25519PrivateKey& ephemeral,
                              std::span<const std::uint8_t> peerEphemeralKey,
                              std::span<const std::uint8_t, X25519PrivateKey::keySize> staticSecret,
                              std::span<const std::uint8_t> clientHelloBytes,
                              std::span<const std::uint8_t> serverHelloBytes);

} // namespace ombrel
