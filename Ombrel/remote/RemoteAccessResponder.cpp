/*
 * Runs two timer loops on one queue. The refresh loop checks the account, subscribes, gathers
 * addresses and publishes them when they changed or grew old; the poll loop asks for checks, which
 * fetch requests, start punches and pass the resulting streams to onStream. isAvailable_ links the
 * two: checks are asked for only after a subscription has succeeded. start and stop bump a
 * generation number, and loop callbacks carrying an older one drop out. Callbacks hold weak
 * pointers, so releasing the responder ends the loops.
 */
#include "Ombrel/remote/RemoteAccessResponder.hpp"

#include "Ombrel/remote/CandidateAddress.hpp"
#include "Ombrel/remote/MacPresence.hpp"
#include "Ombrel/remote/Precondition.hpp"

#include <cmath>

#include <algorithm>

namespace ombrel {

std::shared_ptr<RemoteAccessResponder> RemoteAccessResponder::make(std::string macID,
                                                                   std::shared_ptr<RemotePunchingEndpoint> endpoint,
                                                                   std::shared_ptr<RemoteSignaling> signaling,
                                                                   CandidateGathering candidates, Timing timing,
                                                                   QueuePtr queue, const Clock& uptime) {
    return std::shared_ptr<RemoteAccessResponder>(new RemoteAccessResponder(
        std::move(macID), std::move(endpoint), std::move(signaling), std::move(candidates), timing, std::move(queue),
        uptime));
}

RemoteAccessResponder::RemoteAccessResponder(std::string macID, std::shared_ptr<RemotePunchingEndpoint> endpoint,
                                             std::shared_ptr<RemoteSignaling> signaling, CandidateGathering candidates,
                                             Timing timing, QueuePtr queue, const Clock& uptime)
    : macID_(std::move(macID)),
      endpoint_(std::move(endpoint)),
      signaling_(std::move(signaling)),
      candidates_(std::move(candidates)),
      timing_(timing),
      queue_(std::move(queue)),
      uptime_(uptime) {}

void RemoteAccessResponder::setStatus(Status status) {
    if (status == status_) return;
    status_ = std::move(status);
    if (onStatusChange) onStatusChange(status_);
}

void RemoteAccessResponder::start() {
    if (!stopped_) return;
    stopped_ = false;
    const auto generation = ++generation_;
    std::weak_ptr<RemoteAccessResponder> weak = weak_from_this();
    refreshTimer_ = queue_->postAfter(Duration::zero(), [weak, generation] {
        if (auto self = weak.lock()) self->refreshPass(generation);
    });
    schedulePoll(generation);
}

void RemoteAccessResponder::stop() {
    stopped_ = true;
    // Timers can be cancelled, but answers already on their way cannot; the new number makes them
    // fail loopIsCurrent, even after a restart. published_ stays, so a restart with the same
    // addresses inside the heartbeat does not publish again.
    ++generation_;
    refreshTimer_.cancel();
    pollTimer_.cancel();
    isAvailable_ = false;
}

// --- refresh loop ---

void RemoteAccessResponder::refreshPass(std::uint64_t generation) {
    if (!loopIsCurrent(generation)) return;
    if (isAvailable_) return refreshPresence(generation);
    std::weak_ptr<RemoteAccessResponder> weak = weak_from_this();
    signaling_->checkAccount([weak, generation](std::optional<RemoteSignalingError> error) {
        auto self = weak.lock();
        if (!self || !self->loopIsCurrent(generation)) return;
        if (error) return self->refreshFailed(generation, *error);
        self->signaling_->subscribe(self->macID_, [weak, generation](std::optional<RemoteSignalingError> error) {
            auto self = weak.lock();
            if (!self || !self->loopIsCurrent(generation)) return;
            if (error) return self->refreshFailed(generation, *error);
            // Set before requestCheck, which returns at once while this is false.
            self->isAvailable_ = true;
            // The run's first check follows its first subscription.
            self->requestCheck();
            self->refreshPresence(generation);
        });
    });
}

void RemoteAccessResponder::refreshPresence(std::uint64_t generation) {
    std::weak_ptr<RemoteAccessResponder> weak = weak_from_this();
    candidates_(queue_, [weak, generation](RemoteCandidates gathered) {
        auto self = weak.lock();
        if (!self || !self->loopIsCurrent(generation)) return;
        auto list = self->publishedCandidates(gathered);
        const TimePoint now = self->uptime_.now();
        const std::unordered_set<SocketAddress> addresses(list.begin(), list.end());
        // Sets are compared, so order does not matter. With the default heartbeat the same
        // addresses are skipped at 599 seconds after the last publish and sent again at 600, which
        // renews the time in the presence.
        const bool unchanged = self->published_ && self->published_->addresses == addresses &&
                               now - self->published_->at < seconds(self->timing_.heartbeat);

        auto finish = [weak, generation, list] {
            auto self = weak.lock();
            if (!self || !self->loopIsCurrent(generation)) return;
            if (list.empty()) {
                self->setStatus(Unavailable{RemoteSignalingError::network()});
            } else {
                std::vector<SocketAddress> publicAddresses;
                for (const auto& [address, misses] : self->publicMisses_) publicAddresses.push_back(address);
                std::sort(publicAddresses.begin(), publicAddresses.end(), candidateOrder);
                if (publicAddresses.empty()) {
                    self->setStatus(NoPublicAddress{});
                } else {
                    self->setStatus(Ready{std::move(publicAddresses)});
                }
            }
            self->sleepThenRefresh(generation, self->timing_.refresh);
        };
        if (unchanged || list.empty()) return finish();

        MacPresence presence{self->macID_, list, protocolVersion, self->uptime_.wallNow()};
        self->signaling_->publish(presence, [weak, generation, addresses, now, finish](std::optional<RemoteSignalingError> error) {
            auto self = weak.lock();
            if (!self || !self->loopIsCurrent(generation)) return;
            if (error) return self->refreshFailed(generation, *error);
            // Recorded only on success, so a failed publish leaves the old entry to compare
            // against. The age counts from the gathering, not from the answer.
            self->published_ = Published{addresses, now};
            finish();
        });
    });
}

void RemoteAccessResponder::refreshFailed(std::uint64_t generation, const RemoteSignalingError& error) {
    // A setup error sends the next pass back through the account check and the subscription; other
    // errors leave the flag as it was.
    if (error.isSetupIssue()) isAvailable_ = false;
    setStatus(Unavailable{error});
    if (error.is<RemoteSignalingError::EntitlementMissing>()) return; // nothing retries it in this run
    if (error.is<RemoteSignalingError::NoAccount>() || error.is<RemoteSignalingError::Restricted>()) {
        return sleepThenRefresh(generation, timing_.retry);
    }
    sleepThenRefresh(generation, timing_.refresh);
}

void RemoteAccessResponder::sleepThenRefresh(std::uint64_t generation, double wait) {
    std::weak_ptr<RemoteAccessResponder> weak = weak_from_this();
    // Armed only at the end of a pass, so the passes of one run do not overlap however long the
    // signaling takes.
    refreshTimer_ = queue_->postAfterCountingSleep(seconds(wait), [weak, generation] {
        if (auto self = weak.lock()) self->refreshPass(generation);
    });
}

void RemoteAccessResponder::schedulePoll(std::uint64_t generation) {
    std::weak_ptr<RemoteAccessResponder> weak = weak_from_this();
    pollTimer_ = queue_->postAfterCountingSleep(seconds(timing_.poll), [weak, generation] {
        auto self = weak.lock();
        if (!self || !self->loopIsCurrent(generation)) return;
        if (self->isAvailable_) self->requestCheck();
        self->schedulePoll(generation);
    });
}

bool RemoteAccessResponder::candidateOrder(const SocketAddress& a, const SocketAddress& b) {
    if (a.isIPv4() != b.isIPv4()) return a.isIPv4();
    return a.description() < b.description();
}

std::vector<SocketAddress> RemoteAccessResponder::publishedCandidates(const RemoteCandidates& gathered) {
    std::unordered_set<SocketAddress> seen;
    for (const auto& a : gathered.publicAddresses) {
        if (isUsableCandidate(a)) seen.insert(a);
    }
    // Misses are counted before the seen addresses are reset, and two in a row remove an address.
    // Seen in pass 1 it stands at 0; absent in pass 2 it goes to 1 and is still kept; absent in
    // pass 3 it reaches 2 and is erased. Seen in pass 3 instead, it would return to 0. The count
    // moves on each call, so this must run once per gathering.
    for (auto& [address, misses] : publicMisses_) {
        if (!seen.contains(address)) ++misses;
    }
    for (const auto& a : seen) publicMisses_[a] = 0;
    std::erase_if(publicMisses_, [](const auto& entry) { return entry.second >= 2; });

    std::vector<SocketAddress> publicAddresses;
    for (const auto& [address, misses] : publicMisses_) publicAddresses.push_back(address);
    std::sort(publicAddresses.begin(), publicAddresses.end(), candidateOrder);
    std::vector<SocketAddress> others;
    for (const auto& a : gathered.addresses) {
        if (isUsableCandidate(a) && !publicMisses_.contains(a) &&
            std::find(others.begin(), others.end(), a) == others.end()) {
            others.push_back(a);
        }
    }
    std::sort(others.begin(), others.end(), candidateOrder);
    publicAddresses.insert(publicAddresses.end(), others.begin(), others.end());
    // Public addresses come first, so the cut takes the others before them: 3 public and 11 others
    // make 14, and the last two others go.
    if (publicAddresses.size() > maxPublished) publicAddresses.erase(publicAddresses.begin() + maxPublished, publicAddresses.end());
    return publicAddresses;
}

// --- connect requests ---

void RemoteAccessResponder::requestCheck() {
    if (!isAvailable_) return;
    if (isChecking_) {
        // The running check may have fetched its list already, so runChecks goes round once more;
        // several calls add up to one round.
        needsAnotherCheck_ = true;
        return;
    }
    // Set before the task is queued, so calls made until it runs only raise the flag, which the
    // task then clears because its fetch is still to come.
    isChecking_ = true;
    std::weak_ptr<RemoteAccessResponder> weak = weak_from_this();
    queue_->post([weak] {
        if (auto self = weak.lock()) {
            self->needsAnotherCheck_ = false;
            self->runChecks();
        }
    });
}

void RemoteAccessResponder::runChecks() {
    std::weak_ptr<RemoteAccessResponder> weak = weak_from_this();
    // The done callback has to run on each path of checkRequests: isChecking_ is cleared only
    // here, and while it stays true no new check starts.
    checkRequests([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->needsAnotherCheck_ && !self->stopped_) {
            self->needsAnotherCheck_ = false;
            return self->runChecks();
        }
        self->isChecking_ = false;
    });
}

void RemoteAccessResponder::checkRequests(std::function<void()> done) {
    std::weak_ptr<RemoteAccessResponder> weak = weak_from_this();
    signaling_->requests(macID_, [weak, done = std::move(done)](RemoteSignaling::Outcome<std::vector<ConnectRequest>> r) {
        auto self = weak.lock();
        if (!self) return;
        // A failed fetch ends this check quietly; the next poll, push or punch brings another.
        auto* requests = std::get_if<std::vector<ConnectRequest>>(&r);
        if (!requests) return done();
        const WallTime now = self->uptime_.wallNow();
        // Once an entry's time has passed, the expiry test below refuses the same request, so the
        // entry is no longer needed.
        std::erase_if(self->handled_, [&](const auto& entry) { return entry.second <= now; });

        std::vector<std::string> refused;
        std::vector<ConnectRequest> accepted;
        bool left = false;
        for (const auto& request : *requests) {
            // A request already handled can be listed again when its delete failed; it is refused
            // and deleted once more.
            const bool refuse = now >= request.effectiveExpiry() || !request.isWellFormed(now) ||
                                self->handled_.contains(request.id);
            if (refuse) {
                refused.push_back(request.id);
            } else if (self->activePunches_ + static_cast<int>(accepted.size()) < self->timing_.maxConcurrentPunches) {
                // Those accepted in this round count too, because punch raises activePunches_ only
                // later. With a limit of 4 and 3 running, the first fresh request passes at 3 + 0
                // and the second, at 3 + 1, is left.
                accepted.push_back(request);
            } else {
                left = true;
            }
        }
        // Requests left over are neither deleted nor remembered, so the check after a finished
        // punch can find them again.
        if (left) self->needsCheckAfterPunch_ = true;
        for (const auto& request : accepted) {
            // Remembered until the later of the phone's expiry and the one the store's time gives,
            // so a request still acceptable by either is never answered twice.
            self->handled_[request.id] = std::max(request.expiresAt, request.effectiveExpiry());
            self->punch(request, now);
        }
        // Accepted requests are deleted as soon as their punches start, not when they end; done
        // waits for the answer but ignores an error.
        std::vector<std::string> deletions = refused;
        for (const auto& request : accepted) deletions.push_back(request.id);
        if (deletions.empty()) return done();
        self->signaling_->deleteRequests(std::move(deletions), [done](std::optional<RemoteSignalingError>) { done(); });
    });
}

void RemoteAccessResponder::punch(const ConnectRequest& request, WallTime now) {
    const double left = std::chrono::duration<double>(request.effectiveExpiry() - now).count();
    // At least one second and at most punchTimeout. With the default of 20, 8 seconds left give 8,
    // 0.3 gives 1 and 90 give 20; NaN counts as 1.
    const double duration = std::min(timing_.punchTimeout, std::isnan(left) ? 1.0 : std::max(1.0, left));
    ++activePunches_;
    std::weak_ptr<RemoteAccessResponder> weak = weak_from_this();
    endpoint_->connect(request.connectionID, request.token, RemoteRole::responder, request.candidates, duration, queue_,
                       [weak, request, queue = queue_](RemotePunchingEndpoint::Result result) {
                           // The counters and maps have no lock and rely on this queue. It is
                           // captured on its own because the responder may be gone by now.
                           precondition(queue->isCurrent(), "punch completion off the responder's queue");
                           if (auto self = weak.lock()) self->punchFinished(std::move(result), request);
                       });
}

void RemoteAccessResponder::punchFinished(RemotePunchingEndpoint::Result result, const ConnectRequest& request) {
    // Lowered before requestCheck, so the next check sees the free slot.
    --activePunches_;
    if (needsCheckAfterPunch_) {
        needsCheckAfterPunch_ = false;
        requestCheck();
    }
    if (auto* stream = std::get_if<std::shared_ptr<RemoteStream>>(&result)) {
        if (onStream) onStream(*stream, request);
    }
}

} // namespace ombrel
