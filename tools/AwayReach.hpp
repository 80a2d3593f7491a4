#pragma once

#include "ClientOptions.hpp"

#include "Ombrel/control/ControlRole.hpp"
#include "Ombrel/remote/RemoteEndpoint.hpp"
#include "Ombrel/remote/RemoteStream.hpp"
#include "Ombrel/runtime/BootTimeClock.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <iosfwd>
#include <memory>

namespace ombrel::client {

// The options that reach a paired host away from home instead of by address.
inline const std::vector<std::string> awayOptions{"mac-id", "mac-key", "service", "stun", "punch-seconds"};

// A punched stream to the host, and the endpoint and pool that carry it (they end with it).
struct AwayPath {
    BootTimeClock clock; // the rendezvous's retry gate counts on it
    ThreadPool pool{2};
    // The store's queries, which block until it answers.
    ThreadPool slowPool{1, ThreadPool::Scheduling::spread};
    std::shared_ptr<RemoteEndpoint> endpoint;
    std::shared_ptr<RemoteStream> stream;
    std::uint64_t connectionID = 0;
    ControlRole role;
    ~AwayPath();
};

// The host's pinned role from --mac-key; throws UsageError when it is no 32-byte key.
ControlRole pinnedHost(const ClientOptions& options);
// Finds the host of --mac-id through the rendezvous (the libpq service entry --service, default
// "rendezvous") and punches a path; null after printing "away: <reason>" to `err`. Throws
// UsageError for bad options.
std::unique_ptr<AwayPath> reachAway(const ClientOptions& options, std::ostream& err);

} // namespace ombrel::client
