#pragma once

#include "Ombrel/crypto/SecretBytes.hpp"
#include "Ombrel/coding/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

// What a pairing QR code or link carries: how to reach this host, the key a phone should pin, and
// the single-use secret that admits the phone once.
struct PairingInvite {
    std::string macID;               // the Mac's device identifier
    std::string name;                // the Mac's name as shown to the user
    Bytes publicKey;                 // the Mac's static X25519 public key, 32 bytes
    SecretBytes secret;              // the pairing secret
    std::vector<std::string> hosts;  // numeric addresses in the order the Mac chose
    std::uint16_t port = 0;          // TCP port of the control listener
    std::int64_t protocolVersion = 0;

    bool operator==(const PairingInvite&) const = default;

    static constexpr auto codingFields() {
        return std::make_tuple(field("macID", &PairingInvite::macID), field("name", &PairingInvite::name),
                               field("publicKey", &PairingInvite::publicKey), field("secret", &PairingInvite::secret),
                               field("hosts", &PairingInvite::hosts), field("port", &PairingInvite::port),
                               field("protocolVersion", &PairingInvite::protocolVersion));
    }

    // wintrel://pair?d=<unpadded Base64URL of the invite's compact JSON with sorted keys>. The same
    // invite always gives the same text. If the invite cannot be written as JSON (a name that is not
    // valid UTF-8) the value is empty. The link holds the secret: never log it.
    std::string link() const;

    // Reads a pairing link; none when any check fails (scheme, host, the first "d" item and its
    // value, Base64, JSON, a 32-byte public key, a secret of at least 16 bytes).
    static std::optional<PairingInvite> fromLink(std::string_view link);
};

} // namespace ombrel

template <>
struct std::hash<ombrel::PairingInvite> {
    std::size_t operator()(const ombrel::PairingInvite& invite) const noexcept;
};
