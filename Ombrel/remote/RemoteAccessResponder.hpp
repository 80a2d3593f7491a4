#pragma once

#include "Ombrel/remote/ConnectRequest.hpp"
#include "Ombrel/remote/RemotePunchingEndpoint.hpp"
#include "Ombrel/remote/RemoteSignaling.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace ombrel {

// The host's side of the away-from-home rendezvous: keeps the host's presence current, looks for
// connect requests on a push or its poll, punches a path for each acceptable one and hands each
// stream to its owner. Confined to the owner's (main) queue. Waits count the time the machine
// sleeps, and the heartbeat is judged on `uptime`, a clock that neither jumps with the calendar
// nor stops in sleep.
class RemoteAccessResponder final : public std::enable_shared_from_this<RemoteAccessResponder> {
public:
    struct Starting {
        bool operator==(const Starting&) const = default;
    };
    struct Ready {
        std::vector<SocketAddress> publicAddresses;
        bool operator==(const Ready&) const = default;
    };
    struct Unavailable {
        RemoteSignalingError error;
        bool operator==(const Unavailable&) const = default;
    };
    struct NoPublicAddress {
        bool operator==(const NoPublicAddress&) const = default;
    };
    using Status = std::variant<Ready, Unavailable, Starting, NoPublicAddress>;

    struct Timing {
        double refresh = 25;
        double heartbeat = 600;
        double poll = 30;
        double retry = 60;
        double punchTimeout = 20;
        int maxConcurrentPunches = 4;
    };

    static constexpr std::size_t maxPublished = 12;
    static constexpr std::int64_t protocolVersion = MacPresence::currentProtocolVersion;

    static std::shared_ptr<RemoteAccessResponder> make(std::string macID, std::shared_ptr<RemotePunchingEndpoint> endpoint,
                                                       std::shared_ptr<RemoteSignaling> signaling,
                                                       CandidateGathering candidates, Timing timing, QueuePtr queue,
                                                       const Clock& uptime);

    std::function<void(const Status&)> onStatusChange;
    std::function<void(std::shared_ptr<RemoteStream>, const ConnectRequest&)> onStream;

    void start();
    void stop();
    // Asks for a look at the connect requests; coalesced with one that is running.
    void requestCheck();

    const Status& status() const { return status_; }
    void setStatus(Status status);
    const std::string& macID() const { return macID_; }
    const std::shared_ptr<RemotePunchingEndpoint>& endpoint() const { return endpoint_; }

    // Ordering of published candidates: IPv4 before IPv6, then by text form.
    static bool candidateOrder(const SocketAddress& a, const SocketAddress& b);
    // The list to publish from what was gathered; counts misses of public addresses.
    std::vector<SocketAddress> publishedCandidates(const RemoteCandidates& gathered);

    // For tests, on the queue.
    bool isAvailable() const { return isAvailable_; }
    int activePunches() const { return activePunches_; }
    bool isChecking() const { return isChecking_; }
    bool needsCheckAfterPunch() const { return needsCheckAfterPunch_; }
    const std::map<std::string, WallTime>& handled() const { return handled_; }

private:
    RemoteAccessResponder(std::string macID, std::shared_ptr<RemotePunchingEndpoint> endpoint,
                          std::shared_ptr<RemoteSignaling> signaling, CandidateGathering candidates, Timing timing,
                          QueuePtr queue, const Clock& uptime);

    struct Published {
        std::unordered_set<SocketAddress> addresses;
        TimePoint at;
    };

    bool loopIsCurrent(std::uint64_t generation) const { return !stopped_ && generation == generation_; }
    void refreshPass(std::uint64_t generation);
    void refreshPresence(std::uint64_t generation);
    void refreshFailed(std::uint64_t generation, const RemoteSignalingError& error);
    void sleepThenRefresh(std::uint64_t generation, double seconds);
    void schedulePoll(std::uint64_t generation);

    void runChecks();
    void checkRequests(std::function<void()> done);
    void punch(const ConnectRequest& request, WallTime now);
    void punchFinished(RemotePunchingEndpoint::Result result, const ConnectRequest& request);

    const std::string macID_;
    const std::shared_ptr<RemotePunchingEndpoint> endpoint_;
    const std::shared_ptr<RemoteSignaling> signaling_;
    const CandidateGathering candidates_;
    const Timing timing_;
    const QueuePtr queue_;
    const Clock& uptime_;

    Status status_ = Starting{};
    bool started_ = false;
    bool stopped_ = true;
    std::uint64_t generation_ = 0;
    Timer refreshTimer_;
    Timer pollTimer_;
    std::optional<Published> published_;
    std::unordered_map<SocketAddress, int> publicMisses_;
    int activePunches_ = 0;
    bool needsCheckAfterPunch_ = false;
    std::map<std::string, WallTime> handled_;
    bool isChecking_ = false;
    bool needsAnotherCheck_ = false;
    bool isAvailable_ = false;
};

} // namespace ombrel
