#pragma once

// Two remote endpoints on the real network stack, one per site of a NamespaceTopology, with a
// STUN responder in the internet between them; and a control connection over a punched pair.
// For the namespace suite and the punching benchmark. Everything waits with a bound.

#include "Ombrel/control/ControlConnection.hpp"
#include "Ombrel/remote/RemoteEndpoint.hpp"
#include "support/NetworkNamespaces.hpp"
#include "support/STUNResponder.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ombrel {
class ThreadPool;
}

namespace ombrel::testing {

class TwoSiteRemote {
public:
    static constexpr std::uint16_t stunPort = 3478;

    // The phone's endpoint in site A, the host's in site B, the responder on the service address.
    TwoSiteRemote(ThreadPool& pool, const NamespaceTopology& topology);
    ~TwoSiteRemote();

    // Both sides ask the responder; false when either got no answer in time.
    bool gather(std::chrono::milliseconds timeout);

    struct Outcome {
        std::optional<RemoteEndpoint::ConnectResult> phone;
        std::optional<RemoteEndpoint::ConnectResult> host;
        std::chrono::steady_clock::duration elapsed{}; // until both had completed
    };
    // Connects both sides to each other's gathered candidates with a fresh ID and token.
    Outcome punch(double durationSeconds, std::chrono::milliseconds wait);

    std::uint64_t connectionID = 0;
    std::shared_ptr<RemoteEndpoint> phone;
    std::shared_ptr<RemoteEndpoint> host;
    RemoteCandidates phoneCandidates;
    RemoteCandidates hostCandidates;

private:
    ThreadPool& pool_;
    QueuePtr callbacks_;
    std::unique_ptr<STUNResponder> stun_;
};

std::shared_ptr<RemoteStream> punchedStream(const std::optional<RemoteEndpoint::ConnectResult>& result);

// A phone-side and a host-side control connection over two punched streams, their events kept
// for the test's thread.
class ControlOverStreams {
public:
    ControlOverStreams(QueueFactory& queues, std::shared_ptr<RemoteStream> phoneStream,
                       std::shared_ptr<RemoteStream> hostStream);
    ~ControlOverStreams();

    // Both ends ready; false at the wait's end.
    bool waitReady(std::chrono::milliseconds wait);
    // A message of the peer at each end, at least `count` of them.
    bool waitMessages(std::size_t count, std::chrono::milliseconds wait);

    std::optional<ControlConnection::Ready> ready(bool phoneSide) const;
    std::vector<ControlMessage> messages(bool phoneSide) const;

    std::shared_ptr<ControlConnection> phone;
    std::shared_ptr<ControlConnection> host;

private:
    // Outlives the connections' handlers, which may still run after this object is gone.
    struct Record {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::optional<ControlConnection::Ready> phoneReady;
        std::optional<ControlConnection::Ready> hostReady;
        std::vector<ControlMessage> phoneMessages;
        std::vector<ControlMessage> hostMessages;
        void add(bool isPhone, ControlConnection::Event event);
    };

    QueuePtr callbacks_;
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

} // namespace ombrel::testing
