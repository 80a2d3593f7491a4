#pragma once

#include "Ombrel/coding/Bytes.hpp"
#include "Ombrel/remote/RemoteCandidates.hpp"
#include "Ombrel/remote/RemoteConnectError.hpp"
#include "Ombrel/remote/RemoteRole.hpp"
#include "Ombrel/remote/SocketAddress.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace ombrel {

class RemoteStream;

// What the rendezvous needs of the UDP endpoint: punch a path for one connection (its completion
// runs once on the given queue), close a connection, and gather this end's candidate addresses.
// `RemoteEndpointPunching` is the endpoint's; tests stand in their own.
class RemotePunchingEndpoint {
public:
    using Result = std::variant<std::shared_ptr<RemoteStream>, RemoteConnectError>;

    virtual ~RemotePunchingEndpoint() = default;

    virtual void connect(std::uint64_t connectionID, Bytes token, RemoteRole role, std::vector<SocketAddress> candidates,
                         double durationSeconds, QueuePtr completionQueue, std::function<void(Result)> completion) = 0;
    virtual void close(std::uint64_t connectionID) = 0;
};

// How one end learns its own addresses on an endpoint; the answer comes once on the given queue.
using CandidateGathering = std::function<void(QueuePtr queue, std::function<void(RemoteCandidates)> done)>;

} // namespace ombrel
