/*
 * Fits a shared RemoteEndpoint to the interface the rendezvous calls: connect and close pass
 * straight through to it. The static gathering function wraps an endpoint's candidate gathering in
 * a callable, and needs no instance of the adapter.
 */
#pragma once

#include "Ombrel/remote/RemoteEndpoint.hpp"
#include "Ombrel/remote/RemotePunchingEndpoint.hpp"

namespace ombrel {

// The UDP endpoint as the rendezvous uses it.
class RemoteEndpointPunching final : public RemotePunchingEndpoint {
public:
    explicit RemoteEndpointPunching(std::shared_ptr<RemoteEndpoint> endpoint) : endpoint_(std::move(endpoint)) {}

    void connect(std::uint64_t connectionID, Bytes token, RemoteRole role, std::vector<SocketAddress> candidates,
                 double durationSeconds, QueuePtr completionQueue, std::function<void(Result)> completion) override {
        endpoint_->connect(connectionID, std::move(token), role, std::move(candidates), durationSeconds,
                           std::move(completionQueue), std::move(completion));
    }
    void close(std::uint64_t connectionID) override { endpoint_->close(connectionID); }

    // Gathering through STUN `servers`, waiting at most `stunTimeout` seconds for their answers.
    static CandidateGathering gathering(std::shared_ptr<RemoteEndpoint> endpoint, std::vector<STUNServer> servers,
                                       double stunTimeout) {
        // Captures by value, so the callable keeps the endpoint alive and can be called
        // repeatedly; each call uses the same servers and wait, but its own queue and completion.
        return [endpoint, servers, stunTimeout](QueuePtr queue, std::function<void(RemoteCandidates)> done) {
            endpoint->gatherCandidates(servers, stunTimeout, std::move(queue), std::move(done));
        };
    }

    const std::shared_ptr<RemoteEndpoint>& endpoint() const { return endpoint_; }

private:
    std::shared_ptr<RemoteEndpoint> endpoint_;
};

} // namespace ombrel
