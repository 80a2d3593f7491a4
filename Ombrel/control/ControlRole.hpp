#pragma once

#include "Ombrel/control/HandshakeHello.hpp"
#include "Ombrel/crypto/SecretBytes.hpp"
#include "Ombrel/coding/Bytes.hpp"

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace ombrel {

namespace handshake_decision {
struct Reject {
    std::string reason; // shown to the phone as it stands
    bool operator==(const Reject&) const = default;
};
struct Accept {
    bool operator==(const Accept&) const = default;
};
} // namespace handshake_decision

// The server's answer to a client's hello.
struct HandshakeDecision : std::variant<handshake_decision::Reject, handshake_decision::Accept> {
    using Reject = handshake_decision::Reject;
    using Accept = handshake_decision::Accept;
    using variant::variant;

    static HandshakeDecision accept() { return Accept{}; }
    static HandshakeDecision reject(std::string reason) { return Reject{std::move(reason)}; }
};

namespace control_role {
// The phone's end: it knows the host's key in advance and, while pairing, the pairing secret.
struct Client {
    Bytes serverKey; // the Mac's static public key, pinned at pairing
    std::optional<SecretBytes> pairingSecret;
};
// The host's end: `authorize` decides on each client hello. It runs on the connection's queue, so
// it must be safe to call from any thread.
struct Server {
    std::function<HandshakeDecision(const HandshakeHello&)> authorize;
};
} // namespace control_role

struct ControlRole : std::variant<control_role::Client, control_role::Server> {
    using Client = control_role::Client;
    using Server = control_role::Server;
    using variant::variant;

    static ControlRole client(Bytes serverKey, std::optional<SecretBytes> pairingSecret = std::nullopt) {
        return Client{std::move(serverKey), std::move(pairingSecret)};
    }
    static ControlRole server(std::function<HandshakeDecision(const HandshakeHello&)> authorize) {
        return Server{std::move(authorize)};
    }
    bool isServer() const { return std::holds_alternative<Server>(*this); }
};

} // namespace ombrel
