#pragma once

#include "Ombrel/protocol/DeviceInfo.hpp"
#include "Ombrel/coding/Json.hpp"

#include <optional>
#include <span>
#include <string>

namespace ombrel {

// The plaintext hello that each end of a control link sends first. The client's may carry a
// pairing proof; a server that refuses the client puts its refusal text into `error`.
struct HandshakeHello {
    DeviceInfo device;
    Bytes staticKey;    // the sender's long-term X25519 public key, 32 bytes
    Bytes ephemeralKey; // the sender's X25519 public key for this connection only, 32 bytes
    std::optional<Bytes> pairingProof;
    std::optional<std::string> error;

    bool operator==(const HandshakeHello&) const = default;

    static constexpr auto codingFields() {
        return std::make_tuple(field("device", &HandshakeHello::device), field("staticKey", &HandshakeHello::staticKey),
                               field("ephemeralKey", &HandshakeHello::ephemeralKey),
                               field("pairingProof", &HandshakeHello::pairingProof),
                               field("error", &HandshakeHello::error));
    }

    // Compact JSON; throws EncodingError for text that is not UTF-8.
    Bytes encoded() const;
    // Throws DecodingError. Key lengths are not checked here: the server checks them.
    static HandshakeHello decode(std::span<const std::uint8_t> data);
};

} // namespace ombrel
