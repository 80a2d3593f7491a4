#pragma once

#include "Ombrel/coding/Bytes.hpp"
#include "Ombrel/control/ControlRole.hpp"
#include "Ombrel/control/HandshakeHello.hpp"
#include "Ombrel/crypto/SecretBytes.hpp"
#include "Ombrel/runtime/Clock.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velvane {

// PROVISIONAL until the trust store lands.
struct TrustedDevice {
    std::string id;
    std::string name;
    ombrel::Bytes publicKey;
    ombrel::WallTime pairedAt{};
    bool operator==(const TrustedDevice&) const = default;
};

// Which phones may open a session: the server's view of the trusted-phone store.
class PhoneTrust {
public:
    virtual ~PhoneTrust() = default;

    // Decides on a phone's hello; runs on the connection's queue.
    virtual ombrel::HandshakeDecision authorize(const ombrel::HandshakeHello& hello) = 0;
    // At the end of a handshake: true when the phone with this key may have a session now (still
    // trusted, or its own pairing is completed by this call).
    virtual bool admit(const ombrel::Bytes& staticKey) = 0;
    virtual std::vector<TrustedDevice> devices() const = 0;
    virtual void remove(const std::string& id) = 0;
    virtual void rename(const ombrel::Bytes& publicKey, const std::string& name) = 0;
    // Offers a new single-use secret (replacing any earlier one) and returns it.
    virtual ombrel::SecretBytes beginPairing() = 0;
    virtual void endPairing() = 0;
    // Change announcements, on the main queue: the newly paired phone, or none for other changes.
    virtual void setOnChange(std::function<void(std::optional<TrustedDevice>)> onChange) = 0;
};

} // namespace velvane
