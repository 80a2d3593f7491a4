#pragma once

#include "Ombrel/coding/Bytes.hpp"
#include "Ombrel/remote/ProbeReplayWindow.hpp"
#include "Ombrel/remote/RemotePacket.hpp"
#include "Ombrel/remote/RemoteRole.hpp"
#include "Ombrel/remote/SocketAddress.hpp"
#include "Ombrel/remote/StreamScheduler.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

namespace ombrel {

// Finds one address pair between two endpoints behind address translation. It probes every
// candidate address of the peer at once with probes that prove knowledge of the connection's
// token, answers the peer's probes, learns addresses that only the peer's probes reveal, and
// agrees with the peer on one path: the initiator nominates an address that answered, the
// responder adopts the newest valid nomination. Afterwards it keeps the mapping alive with a
// keepalive every 15 s and, on request, re-runs a nomination over the path.
//
// Owns no socket and no clock: it sends through `send`, keeps time and its one timer through the
// scheduler and reports synchronously through the handler given to start(). Everything runs on
// the endpoint's queue.
class HolePuncher : public std::enable_shared_from_this<HolePuncher> {
public:
    static constexpr Duration tickInterval = std::chrono::milliseconds(200);
    static constexpr Duration defaultDuration = std::chrono::seconds(10);
    static constexpr Duration keepaliveInterval = std::chrono::seconds(15);
    static constexpr Duration nominationTimeout = std::chrono::seconds(1);
    static constexpr Duration pathHoldDown = std::chrono::seconds(2);
    static constexpr std::size_t maxCandidates = 16;
    static constexpr std::size_t maxPeerReflexive = 4;
    static constexpr Duration ackSpacing = std::chrono::milliseconds(50);
    // How many addresses' acknowledgement times are remembered. Only the last 50 ms matter, so
    // older ones are forgotten first; nominations from any source cannot grow the table.
    static constexpr std::size_t maxAckRecords = 32;
    // How many of the latest nominating probes to the same address an acknowledgement may
    // confirm: a confirmation of an earlier resend that was merely slower is as good as the last.
    static constexpr std::size_t recentNominations = 8;

    struct PathFound {
        SocketAddress address;
        friend bool operator==(const PathFound&, const PathFound&) = default;
    };
    struct Failed {
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    using Event = std::variant<PathFound, Failed>;
    using EventHandler = std::function<void(const Event&)>;
    using Send = std::function<void(const RemotePacket&, const SocketAddress&)>;

    static std::shared_ptr<HolePuncher> create(std::uint64_t connectionID, Bytes token, RemoteRole role,
                                               const std::vector<SocketAddress>& candidates, Duration duration,
                                               std::shared_ptr<StreamScheduler> scheduler, Send send);
    ~HolePuncher();
    HolePuncher(const HolePuncher&) = delete;
    HolePuncher& operator=(const HolePuncher&) = delete;

    // Keeps the first 16 distinct usable addresses; adds nothing once a path exists.
    void addCandidates(const std::vector<SocketAddress>& addresses);
    void start(EventHandler handler);
    // Every decoded probe and acknowledgement of this connection, with its source.
    void receive(const RemotePacket& packet, const SocketAddress& source);
    void noteTrafficFromPath(const SocketAddress& source);
    // The stream stopped hearing from the peer: the initiator nominates its path afresh.
    void renominate();
    void stop();

    RemoteRole role() const { return role_; }
    const std::optional<SocketAddress>& path() const { return path_; }
    bool isRunning() const { return isRunning_; }
    const std::vector<SocketAddress>& candidates() const { return candidates_; }
    const std::vector<SocketAddress>& peerReflexive() const { return peerReflexive_; }
    std::optional<Duration> roundTrip() const { return roundTrip_; }
    std::size_t ackRecordCount() const { return lastAckSent_.size(); }

    // How long a nomination waits for its confirmation before it is sent again: 1 s while no
    // round trip is known, else three round trips within 300 ms ... 1 s.
    static Duration resendInterval(std::optional<Duration> roundTrip);

private:
    HolePuncher(std::uint64_t connectionID, Bytes token, RemoteRole role, Duration duration,
                std::shared_ptr<StreamScheduler> scheduler, Send send);

    void tick();
    void scheduleTick(Duration delay);
    void sendProbe(const SocketAddress& to, bool nominate);
    void sendNomination(const SocketAddress& to);
    void sendAck(const SocketAddress& to, bool nominate, std::uint32_t seq);
    bool ackedRecently(const SocketAddress& to, TimePoint now) const;
    void handleProbe(const RemotePacket::Probe& probe, const SocketAddress& source);
    void handleAck(const RemotePacket::ProbeAck& ack, const SocketAddress& source);
    void acceptNomination(const SocketAddress& source, std::uint32_t seq);
    void adopt(const SocketAddress& address);
    bool isKnown(const SocketAddress& address) const;
    bool confirmsNomination(const RemotePacket::ProbeAck& ack) const;
    void clearNomination();

    const std::uint64_t connectionID_;
    const RemoteRole role_;
    std::optional<SocketAddress> path_;
    const Bytes token_;
    const Duration duration_;
    const std::shared_ptr<StreamScheduler> scheduler_;
    const Send send_;
    EventHandler eventHandler_;
    std::vector<SocketAddress> candidates_;
    std::vector<SocketAddress> peerReflexive_;
    std::unordered_map<SocketAddress, TimePoint> lastAckSent_;
    ProbeReplayWindow receivedSeqs_;
    std::uint32_t seq_ = 0;
    TimePoint deadline_{};
    std::optional<ScheduledTimer> timer_;
    bool isRunning_ = false;

    // Initiator.
    std::vector<SocketAddress> answered_;
    std::optional<SocketAddress> nominated_;
    TimePoint nominatedAt_{};
    std::optional<std::uint32_t> nominationSeq_;
    std::vector<std::uint32_t> nominationSeqs_; // the latest nominating probes to `nominated_` or the path
    TimePoint nominationSentAt_{};
    std::optional<TimePoint> renominateUntil_;
    std::map<std::uint32_t, TimePoint> probeSentAt_;
    std::optional<Duration> roundTrip_;

    // Responder.
    std::optional<std::uint32_t> lastNominationSeq_;
    TimePoint lastHeardFromPath_{};
};

} // namespace ombrel
