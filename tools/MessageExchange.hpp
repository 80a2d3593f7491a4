#pragma once

#include "ClientOptions.hpp"
#include "ClientSession.hpp"

#include <functional>
#include <iosfwd>

namespace ombrel::client {

// The options every connecting command shares.
inline const std::vector<std::string> exchangeOptions{"identity", "send", "expect", "timeout", "name"};

// A host paired before: --host, --port (the default port when absent) and --mac-key, its pinned key.
struct PairedMac {
    NetworkEndpoint endpoint;
    ControlRole role;
};
PairedMac pairedMac(const ClientOptions& options);

// The part of a connecting command after it knows where to go and how to prove itself: loads
// the identity, connects, prints "ready ...", sends each --send message, prints each received
// message as "message <json>" until --expect of them came, then closes and prints the final
// line. Throws UsageError for bad options.
// `onReady`, when given, runs once the connection is ready (pairing uses it to save the host).
int exchangeMessages(const ClientOptions& options, std::vector<NetworkEndpoint> endpoints, ControlRole role,
                     std::ostream& out, std::ostream& err,
                     std::function<void(const ControlConnection::Ready&)> onReady = nullptr,
                     ControlTransportPtr transport = nullptr);

} // namespace ombrel::client
