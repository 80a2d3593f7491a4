/*
 * Finds an address at which the peer can be reached, then keeps that path alive. While there is no
 * path, tick() probes the candidates; the initiator nominates the first address to acknowledge and
 * adopts it once a nominating probe is acknowledged, while the responder adopts the address an
 * accepted nomination came from. adopt() then moves the shared timer to keepalives, and
 * renominate() lets the initiator have the path confirmed again. Each probe takes its number from
 * seq_, which ties acknowledgements to round-trip samples and nominations.
 */
#include "Ombrel/remote/HolePuncher.hpp"

#include "Ombrel/remote/CandidateAddress.hpp"

#include <algorithm>

namespace ombrel {

namespace {

bool contains(const std::vector<SocketAddress>& list, const SocketAddress& address) {
    return std::find(list.begin(), list.end(), address) != list.end();
}

RemoteRole otherRole(RemoteRole role) {
    return role == RemoteRole::initiator ? RemoteRole::responder : RemoteRole::initiator;
}

} // namespace

std::shared_ptr<HolePuncher> HolePuncher::create(std::uint64_t connectionID, Bytes token, RemoteRole role,
                                                 const std::vector<SocketAddress>& candidates, Duration duration,
                                                 std::shared_ptr<StreamScheduler> scheduler, Send send) {
    std::shared_ptr<HolePuncher> puncher(
        new HolePuncher(connectionID, std::move(token), role, duration, std::move(scheduler), std::move(send)));
    puncher->addCandidates(candidates);
    return puncher;
}

HolePuncher::HolePuncher(std::uint64_t connectionID, Bytes token, RemoteRole role, Duration duration,
                         std::shared_ptr<StreamScheduler> scheduler, Send send)
    : connectionID_(connectionID), role_(role), token_(std::move(token)), duration_(duration),
      scheduler_(std::move(scheduler)), send_(std::move(send)) {}

HolePuncher::~HolePuncher() {
    if (timer_) timer_->cancel();
}

void HolePuncher::addCandidates(const std::vector<SocketAddress>& addresses) {
    // Once a path is adopted, further candidates are ignored.
    if (path_) return;
    for (const auto& address : addresses) {
        if (candidates_.size() >= maxCandidates) return;
        if (!isUsableCandidate(address) || contains(candidates_, address)) continue;
        candidates_.push_back(address);
    }
}

void HolePuncher::start(EventHandler handler) {
    if (isRunning_) return;
    isRunning_ = true;
    eventHandler_ = std::move(handler);
    deadline_ = scheduler_->now() + duration_;
    tick();
}

void HolePuncher::stop() {
    isRunning_ = false;
    if (timer_) timer_->cancel();
    timer_.reset();
    eventHandler_ = nullptr;
}

void HolePuncher::renominate() {
    if (!isRunning_ || role_ != RemoteRole::initiator || !path_ || renominateUntil_) return;
    renominateUntil_ = scheduler_->now() + duration_;
    // With no nomination outstanding, the tick below sends one at once instead of waiting for the
    // resend interval.
    nominationSeq_.reset();
    tick();
}

void HolePuncher::noteTrafficFromPath(const SocketAddress& source) {
    if (path_ && *path_ == source) lastHeardFromPath_ = scheduler_->now();
}

void HolePuncher::scheduleTick(Duration delay) {
    // At most one tick is pending, so a change of phase replaces the old delay rather than
    // starting a second chain of ticks.
    if (timer_) timer_->cancel();
    std::weak_ptr<HolePuncher> weak = weak_from_this();
    timer_ = scheduler_->schedule(scheduler_->now() + delay, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
}

Duration HolePuncher::resendInterval(std::optional<Duration> roundTrip) {
    if (!roundTrip) return std::chrono::seconds(1);
    // A 50 ms round trip gives 150 ms, raised to 300 ms; 200 ms gives 600 ms; 500 ms is cut to 1
    // s.
    return std::clamp<Duration>(3 * *roundTrip, std::chrono::milliseconds(300), std::chrono::seconds(1));
}

void HolePuncher::tick() {
    if (!isRunning_) return;
    const TimePoint now = scheduler_->now();
    if (!path_) {
        if (now >= deadline_) {
            // Moved out first because stop() clears the handler; the callback then finds the
            // puncher already stopped.
            auto handler = std::move(eventHandler_);
            stop();
            if (handler) handler(Failed{});
            return;
        }
        // An unconfirmed nomination passes to the next address that answered, in a circle: with A,
        // B, C and B nominated, C follows, then A. A sole answer stays nominated and is tried
        // again.
        if (nominated_ && now >= nominatedAt_ + nominationTimeout) {
            auto at = std::find(answered_.begin(), answered_.end(), *nominated_);
            std::size_t n = answered_.size();
            std::size_t i = at == answered_.end() ? n - 1 : static_cast<std::size_t>(at - answered_.begin());
            for (std::size_t k = 1; k <= n; ++k) {
                const auto& next = answered_[(i + k) % n];
                if (next != *nominated_) {
                    nominated_ = next;
                    // A late acknowledgement of the previous address's nomination must not confirm
                    // this one.
                    nominationSeqs_.clear();
                    break;
                }
            }
            nominatedAt_ = now;
            nominationSeq_.reset();
        }
        if (nominated_ && (!nominationSeq_ || now >= nominationSentAt_ + resendInterval(roundTrip_))) {
            sendNomination(*nominated_);
        }
        // The other candidates are still probed during a nomination, so that more answers are at
        // hand if it times out.
        for (const auto& candidate : candidates_) {
            if (nominated_ && candidate == *nominated_) continue;
            sendProbe(candidate, false);
        }
        scheduleTick(tickInterval);
        return;
    }
    if (!renominateUntil_ || now >= *renominateUntil_) {
        renominateUntil_.reset();
        nominationSeq_.reset();
        send_(RemotePacket{RemotePacket::Keepalive{connectionID_}}, *path_);
        scheduleTick(keepaliveInterval);
        return;
    }
    if (!nominationSeq_ || now >= nominationSentAt_ + resendInterval(roundTrip_)) sendNomination(*path_);
    scheduleTick(tickInterval);
}

void HolePuncher::sendNomination(const SocketAddress& to) {
    // Recorded before sendProbe() advances seq_, so that the acknowledgement can be matched.
    nominationSeq_ = seq_;
    nominationSentAt_ = scheduler_->now();
    nominationSeqs_.push_back(seq_);
    // Several recent numbers stay valid, so an acknowledgement slower than the resend interval
    // still confirms.
    if (nominationSeqs_.size() > recentNominations) nominationSeqs_.erase(nominationSeqs_.begin());
    sendProbe(to, true);
}

void HolePuncher::sendProbe(const SocketAddress& to, bool nominate) {
    const std::uint32_t seq = seq_;
    Bytes proof = RemotePacket::probeProof(token_, RemotePacket::probeType, connectionID_, role_, nominate, seq);
    // Send times are kept by the initiator alone, as receive() ignores acknowledgements in the
    // other role.
    if (role_ == RemoteRole::initiator) {
        probeSentAt_[seq] = scheduler_->now();
        if (probeSentAt_.size() >= 513) {
            // At seq 1000 this keeps 745 to 1000. The signed difference stays correct when the
            // counter wraps.
            std::erase_if(probeSentAt_, [seq](const auto& entry) {
                return static_cast<std::int32_t>(seq - entry.first) > 255;
            });
        }
    }
    seq_ += 1;
    send_(RemotePacket{RemotePacket::Probe{connectionID_, role_, nominate, seq, std::move(proof)}}, to);
}

void HolePuncher::sendAck(const SocketAddress& to, bool nominate, std::uint32_t seq) {
    const TimePoint now = scheduler_->now();
    if (lastAckSent_.size() >= maxAckRecords && !lastAckSent_.contains(to)) {
        // Records older than the spacing no longer hold back an acknowledgement, so they go first;
        // the oldest is evicted only if the table is still full.
        std::erase_if(lastAckSent_, [now](const auto& entry) { return now - entry.second >= ackSpacing; });
        if (lastAckSent_.size() >= maxAckRecords) {
            auto oldest = std::min_element(lastAckSent_.begin(), lastAckSent_.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
            lastAckSent_.erase(oldest);
        }
    }
    lastAckSent_[to] = now;
    Bytes proof = RemotePacket::probeProof(token_, RemotePacket::probeAckType, connectionID_, role_, nominate, seq);
    send_(RemotePacket{RemotePacket::ProbeAck{connectionID_, role_, nominate, seq, std::move(proof)}}, to);
}

bool HolePuncher::ackedRecently(const SocketAddress& to, TimePoint now) const {
    auto found = lastAckSent_.find(to);
    return found != lastAckSent_.end() && now - found->second < ackSpacing;
}

bool HolePuncher::isKnown(const SocketAddress& address) const {
    return contains(candidates_, address) || contains(peerReflexive_, address);
}

void HolePuncher::receive(const RemotePacket& packet, const SocketAddress& source) {
    if (!isRunning_ || packet.connectionID() != connectionID_) return;
    if (const auto* probe = std::get_if<RemotePacket::Probe>(&packet.kind)) {
        if (!packet.verifyProof(token_) || probe->role != otherRole(role_)) return;
        handleProbe(*probe, source);
    } else if (const auto* ack = std::get_if<RemotePacket::ProbeAck>(&packet.kind)) {
        if (role_ != RemoteRole::initiator || ack->role != RemoteRole::responder) return;
        if (!isKnown(source)) return;
        // The subtraction is unsigned: with `seq_` at 10, an acknowledgement of 9 gives 0 and
        // passes, while 10, not yet sent, wraps to a huge value and is dropped.
        if (seq_ - ack->seq - 1 >= ProbeReplayWindow::size) return; // 1 to 4096 behind `seq_`
        if (!packet.verifyProof(token_)) return;
        handleAck(*ack, source);
    }
}

void HolePuncher::handleProbe(const RemotePacket::Probe& probe, const SocketAddress& source) {
    const TimePoint now = scheduler_->now();
    const bool nominating = role_ == RemoteRole::responder && probe.nominate;
    // A path heard from recently is not given up for a nomination from elsewhere. Tested before
    // accept(), so a refused nomination leaves receivedSeqs_ untouched.
    if (nominating && path_ && source != *path_ && now - lastHeardFromPath_ < pathHoldDown) return;
    if (!receivedSeqs_.accept(probe.seq)) return;

    if (!path_) {
        if (nominating) return acceptNomination(source, probe.seq);
        bool isNew = false;
        if (!isKnown(source)) {
            // When the list of learnt addresses is full, a probe from a new one gets no answer.
            if (peerReflexive_.size() >= maxPeerReflexive) return;
            peerReflexive_.push_back(source);
            isNew = true;
        }
        // Spacing applies to ordinary probes; a nominating one is acknowledged regardless, since
        // the initiator waits for it.
        if (!probe.nominate && ackedRecently(source, now)) return;
        sendAck(source, probe.nominate, probe.seq);
        // tick() probes candidates_ only, so a learnt address gets its probe here.
        if (isNew) sendProbe(source, false);
        return;
    }
    if (source == *path_) lastHeardFromPath_ = now;
    if (nominating) return acceptNomination(source, probe.seq);
    if (source != *path_) return;
    if (!probe.nominate && ackedRecently(source, now)) return;
    sendAck(source, probe.nominate, probe.seq);
}

void HolePuncher::acceptNomination(const SocketAddress& source, std::uint32_t seq) {
    // Nominations must move forward: after 7, both 7 and 6 are ignored and 8 is taken, also across
    // a wrap of the counter.
    if (lastNominationSeq_ && static_cast<std::int32_t>(*lastNominationSeq_ - seq) >= 0) return;
    lastNominationSeq_ = seq;
    // Acknowledged before adopting, as the handler may stop the puncher. A repeated nomination of
    // the current path is acknowledged without reporting it again.
    sendAck(source, true, seq);
    if (!path_ || *path_ != source) adopt(source);
}

void HolePuncher::adopt(const SocketAddress& address) {
    path_ = address;
    lastHeardFromPath_ = scheduler_->now();
    renominateUntil_.reset();
    // The handler may stop the puncher; the first keepalive is due either way only while running.
    scheduleTick(keepaliveInterval);
    if (eventHandler_) {
        // Called through a copy, because stop() inside the handler clears eventHandler_ while it
        // runs.
        auto handler = eventHandler_;
        handler(PathFound{address});
    }
}

bool HolePuncher::confirmsNomination(const RemotePacket::ProbeAck& ack) const {
    return ack.nominate && std::find(nominationSeqs_.begin(), nominationSeqs_.end(), ack.seq) != nominationSeqs_.end();
}

void HolePuncher::handleAck(const RemotePacket::ProbeAck& ack, const SocketAddress& source) {
    const TimePoint now = scheduler_->now();
    if (auto sent = probeSentAt_.find(ack.seq); sent != probeSentAt_.end()) {
        Duration sample = now - sent->second;
        // Keeps the smallest sample, so one delayed acknowledgement does not slow the resending.
        roundTrip_ = roundTrip_ ? std::min(*roundTrip_, sample) : sample;
    }
    if (!contains(answered_, source)) answered_.push_back(source);
    const bool confirms = confirmsNomination(ack);

    if (!path_) {
        if (!nominated_) {
            nominated_ = source;
            nominatedAt_ = now;
            nominationSeqs_.clear();
            sendNomination(source);
        } else if (confirms && source == *nominated_) {
            nominationSeq_.reset();
            adopt(source);
        }
        return;
    }
    // A confirmed renomination ends early and returns the timer to keepalives.
    if (confirms && source == *path_ && renominateUntil_) {
        renominateUntil_.reset();
        nominationSeq_.reset();
        scheduleTick(keepaliveInterval);
    }
}

} // namespace ombrel
