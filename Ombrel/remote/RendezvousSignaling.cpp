/*
 * Carries presences and connect requests through the record database, running each public
 * operation on one queue and translating the store's errors. Operations other than checkAccount()
 * first ask the retry gate; saves and the subscription then make sure of the zone, while fetches
 * and deletions go straight to the store. Store errors that reach the caller pass through
 * signalingError(), which may also move the gate. Listing answers from a cache that matches the
 * change token, so the two are reset together. When the object is gone before an answer arrives,
 * the completion is not called.
 */
#include "Ombrel/remote/RendezvousSignaling.hpp"

#include "Ombrel/remote/RendezvousRecords.hpp"

#include <algorithm>

namespace ombrel {
namespace {

using Code = RecordDatabaseError::Code;

// The store's own delay, else the longest delay among the items of a partial failure.
std::optional<double> retryDelay(const RecordDatabaseError& error) {
    // A delay on the error itself ends the search, even if an item asks for a longer one.
    // Otherwise items are searched recursively: delays of 5 and 30 seconds give 30, and items
    // without a delay are passed over.
    if (error.retryAfterSeconds) return error.retryAfterSeconds;
    std::optional<double> longest;
    for (const auto& [name, item] : error.partialErrors) {
        auto d = retryDelay(item);
        if (d && (!longest || *d > *longest)) longest = d;
    }
    return longest;
}

RemoteSignalingError mapDatabaseError(const RecordDatabaseError& error) {
    switch (error.code) {
    // A partial failure takes the meaning of its first item, which may itself be partial and is
    // unwrapped the same way. Only an empty list falls back to the description.
    case Code::partialFailure:
        if (error.partialErrors.empty()) return RemoteSignalingError::other(error.description);
        return mapDatabaseError(error.partialErrors.front().second);
    case Code::networkUnavailable:
    case Code::networkFailure:
        return RemoteSignalingError::network();
    case Code::badContainer:
    case Code::missingEntitlement:
    case Code::permissionFailure:
        return RemoteSignalingError::entitlementMissing();
    case Code::serviceUnavailable:
    case Code::requestRateLimited:
    case Code::zoneBusy:
    case Code::accountTemporarilyUnavailable:
        return RemoteSignalingError::temporarilyUnavailable();
    case Code::notAuthenticated:
        return RemoteSignalingError::noAccount();
    case Code::quotaExceeded:
        return RemoteSignalingError::quotaExceeded();
    case Code::managedAccountRestricted:
        return RemoteSignalingError::restricted();
    // Missing zones and expired change tokens have no case of their own and would end here as
    // plain text errors, so callers that can recover test the raw code before mapping.
    default:
        return RemoteSignalingError::other(error.description);
    }
}

} // namespace

std::shared_ptr<RendezvousSignaling> RendezvousSignaling::make(std::shared_ptr<RecordDatabase> database,
                                                               QueuePtr queue, const Clock& gateClock) {
    // The constructor is private, which std::make_shared could not reach. The object must be owned
    // by a shared_ptr because weak_from_this() is used throughout, and the clock is kept by
    // reference, so it must outlive the object.
    return std::shared_ptr<RendezvousSignaling>(
        new RendezvousSignaling(std::move(database), std::move(queue), gateClock));
}

RendezvousSignaling::RendezvousSignaling(std::shared_ptr<RecordDatabase> database, QueuePtr queue,
                                         const Clock& gateClock)
    : database_(std::move(database)), queue_(std::move(queue)), gateClock_(gateClock) {}

bool RendezvousSignaling::isConnectRequestNotification(const RecordPush& push) {
    // Both tests must hold: the channel needs only the prefix, while the payload must equal the
    // subscription identifier exactly.
    return push.channel.starts_with(pushChannelPrefix) && push.payload == subscriptionID;
}

RemoteSignalingError RendezvousSignaling::mapError(const Failure& failure) {
    if (const auto* e = std::get_if<RemoteSignalingError>(&failure)) return *e;
    return mapDatabaseError(std::get<RecordDatabaseError>(failure));
}

// A single item with a missing zone, at any depth, marks the whole partial failure as a missing
// zone. Errors with other codes are not searched, even if they carry items.
bool RendezvousSignaling::isZoneMissing(const RecordDatabaseError& error) {
    if (error.code == Code::zoneNotFound || error.code == Code::userDeletedZone) return true;
    if (error.code != Code::partialFailure) return false;
    return std::any_of(error.partialErrors.begin(), error.partialErrors.end(),
                       [](const auto& item) { return isZoneMissing(item.second); });
}

void RendezvousSignaling::enter(std::function<void(RendezvousSignaling&)> work) {
    std::weak_ptr<RendezvousSignaling> weak = weak_from_this();
    // Only a weak reference waits in the queue, so pending work does not keep the object alive.
    // The lock then holds it for the length of the call.
    queue_->dispatch([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

std::optional<RemoteSignalingError> RendezvousSignaling::passRetryGate() {
    if (!retryNotBefore_) return std::nullopt;
    // The gate opens at the exact moment it names, since only an earlier time is refused. A
    // refused call gets its answer without reaching the store.
    if (gateClock_.now() < *retryNotBefore_) return RemoteSignalingError::temporarilyUnavailable();
    retryNotBefore_.reset();
    return std::nullopt;
}

// Use this instead of mapError() for errors of live operations: it records the store's delay
// before translating. Call it on the queue, as it writes the gate. A failure that is already a
// signaling error leaves the gate alone.
RemoteSignalingError RendezvousSignaling::signalingError(const Failure& failure) {
    if (const auto* error = std::get_if<RecordDatabaseError>(&failure)) {
        auto delay = retryDelay(*error);
        if (delay && *delay > 0) {
            // The ceiling keeps one answer from closing the gate for too long: a delay of 7200
            // seconds counts as 3600. With the gate 60 seconds away, a new delay of 10 seconds
            // changes nothing, while 90 moves it.
            const Duration wait = std::min(seconds(*delay), retryAfterCeiling);
            const TimePoint until = gateClock_.now() + wait;
            // A later, shorter delay never brings the gate forward.
            if (!retryNotBefore_ || until > *retryNotBefore_) retryNotBefore_ = until;
        }
    }
    return mapError(failure);
}

// Does not ask the gate, so the account can be checked while other operations are refused. A
// failed check can still push the gate later, but a good one does not open it.
void RendezvousSignaling::checkAccount(Done done) {
    enter([done = std::move(done)](RendezvousSignaling& self) mutable {
        std::weak_ptr<RendezvousSignaling> weak = self.weak_from_this();
        self.database_->accountStatus([weak, done = std::move(done)](RecordDatabase::Outcome<RecordAccountStatus> r) {
            auto self = weak.lock();
            if (!self) return;
            if (auto* e = std::get_if<RecordDatabaseError>(&r)) return done(self->signalingError(*e));
            switch (std::get<RecordAccountStatus>(r)) {
            case RecordAccountStatus::available:
                return done(std::nullopt);
            case RecordAccountStatus::noAccount:
                return done(RemoteSignalingError::noAccount());
            case RecordAccountStatus::restricted:
                return done(RemoteSignalingError::restricted());
            default:
                return done(RemoteSignalingError::temporarilyUnavailable());
            }
        });
    });
}

void RendezvousSignaling::ensureZone(Done done) {
    // Once the zone is known, `done` runs at once, before this call returns; otherwise it runs
    // from the database's answer. Callers must be ready for both.
    if (zoneExists_) return done(std::nullopt);
    std::weak_ptr<RendezvousSignaling> weak = weak_from_this();
    database_->saveZone(zoneName, [weak, done = std::move(done)](std::optional<RecordDatabaseError> e) {
        auto self = weak.lock();
        if (!self) return;
        if (e) return done(self->signalingError(*e));
        // Set only on success, so after a failure the next call tries to save the zone again.
        self->zoneExists_ = true;
        done(std::nullopt);
    });
}

// Hands on the raw store error, neither mapped nor counted at the gate, so that saveRecords() can
// still recognise a missing zone and recover from it.
void RendezvousSignaling::modifyRecords(std::vector<StoredRecord> records, Step done) {
    database_->modifyRecords(zoneName, std::move(records), {}, RecordSavePolicy::allKeys,
                             [done = std::move(done)](RecordDatabase::Outcome<RecordModifyResults> r) {
                                 if (auto* e = std::get_if<RecordDatabaseError>(&r)) return done(*e);
                                 // The request as a whole can succeed while single records fail,
                                 // so each result is checked. The first failed record ends the
                                 // loop and stands for the rest.
                                 for (const auto& [name, error] : std::get<RecordModifyResults>(r).saved) {
                                     if (error) return done(*error);
                                 }
                                 done(std::nullopt);
                             });
}

void RendezvousSignaling::saveRecords(std::vector<StoredRecord> records, Done done) {
    std::weak_ptr<RendezvousSignaling> weak = weak_from_this();
    ensureZone([weak, records = std::move(records), done = std::move(done)](std::optional<RemoteSignalingError> e) mutable {
        auto self = weak.lock();
        if (!self) return;
        if (e) return done(e);
        // The copy must be taken before the records are moved into the first save, because a
        // second save may need them.
        auto again = records;
        self->modifyRecords(std::move(records), [weak, again = std::move(again), done = std::move(done)](
                                                    std::optional<RecordDatabaseError> first) mutable {
            auto self = weak.lock();
            if (!self) return;
            if (!first) return done(std::nullopt);
            // A missing zone is tested for before signalingError() is called, so a failure that is
            // about to be repaired does not touch the gate. The flag below must be cleared first,
            // or ensureZone() would answer from it without making the zone.
            if (!isZoneMissing(*first)) return done(self->signalingError(*first));
            // The zone went away (deleted by the user): make it again and save once more.
            self->zoneExists_ = false;
            self->ensureZone([weak, again = std::move(again), done = std::move(done)](
                                 std::optional<RemoteSignalingError> e) mutable {
                auto self = weak.lock();
                if (!self) return;
                if (e) return done(e);
                self->modifyRecords(std::move(again), [weak, done = std::move(done)](std::optional<RecordDatabaseError> second) {
                    auto self = weak.lock();
                    if (!self) return;
                    // There is no third attempt: whatever the second save reports goes to the
                    // caller, even another missing zone.
                    done(second ? std::optional(self->signalingError(*second)) : std::nullopt);
                });
            });
        });
    });
}

void RendezvousSignaling::publish(MacPresence presence, Done done) {
    enter([presence = std::move(presence), done = std::move(done)](RendezvousSignaling& self) mutable {
        // The gate is asked once, before the zone and save steps. A delay learned during those
        // steps affects later operations, not the rest of this one.
        if (auto closed = self.passRetryGate()) return done(closed);
        self.saveRecords({RendezvousRecords::presenceRecord(presence)}, std::move(done));
    });
}

void RendezvousSignaling::post(ConnectRequest request, Done done) {
    enter([request = std::move(request), done = std::move(done)](RendezvousSignaling& self) mutable {
        if (auto closed = self.passRetryGate()) return done(closed);
        self.saveRecords({RendezvousRecords::requestRecord(request)}, std::move(done));
    });
}

void RendezvousSignaling::fetchPresence(std::string macID,
                                        std::function<void(Outcome<std::optional<MacPresence>>)> done) {
    enter([macID = std::move(macID), done = std::move(done)](RendezvousSignaling& self) mutable {
        if (auto closed = self.passRetryGate()) return done(*closed);
        std::weak_ptr<RendezvousSignaling> weak = self.weak_from_this();
        self.database_->fetchRecord(zoneName, macID, [weak, macID, done = std::move(done)](
                                                         RecordDatabase::Outcome<StoredRecord> r) {
            auto self = weak.lock();
            if (!self) return;
            if (auto* record = std::get_if<StoredRecord>(&r)) {
                return done(RendezvousRecords::readPresence(*record, macID));
            }
            const auto& error = std::get<RecordDatabaseError>(r);
            // No record and no zone both mean that the host has published nothing, which is a
            // successful empty answer and not an error. A record that readPresence() refuses gives
            // the same empty answer.
            if (error.code == Code::unknownItem || isZoneMissing(error)) return done(std::optional<MacPresence>());
            done(self->signalingError(error));
        });
    });
}

// Applies the changes since the stored token to the cache. On an error neither cache nor token
// changes here, so the caller can decide whether to start over or to ask again from the same
// point.
void RendezvousSignaling::fetchChanges(Step done) {
    std::weak_ptr<RendezvousSignaling> weak = weak_from_this();
    database_->fetchZoneChanges(zoneName, changeToken_, [weak, done = std::move(done)](
                                                            RecordDatabase::Outcome<RecordZoneChanges> r) {
        auto self = weak.lock();
        if (!self) return;
        if (auto* e = std::get_if<RecordDatabaseError>(&r)) return done(*e);
        auto& changes = std::get<RecordZoneChanges>(r);
        for (const auto& record : changes.changed) {
            if (record.type != RendezvousRecords::requestType) continue;
            // A version that does not read leaves the older cached version in place.
            if (auto request = RendezvousRecords::readRequest(record)) self->knownRequests_[request->id] = *request;
        }
        // Cache keys are record names, since readRequest() takes the id from the name, so
        // deletions match directly. Running after the changes, a deletion wins if a name is in
        // both lists.
        for (const auto& name : changes.deleted) self->knownRequests_.erase(name);
        // The token moves only after the cache has taken in the changes it stands for. Moving it
        // without them would leave those requests out of later listings.
        self->changeToken_ = changes.token;
        done(std::nullopt);
    });
}

// The cache holds requests for all hosts, because the change history is read for the whole zone,
// so the filter is applied here. Results come in order of id, and expired requests are not
// removed.
std::vector<ConnectRequest> RendezvousSignaling::requestsOf(const std::string& macID) const {
    std::vector<ConnectRequest> out;
    for (const auto& [id, request] : knownRequests_) {
        if (request.macID == macID) out.push_back(request);
    }
    return out;
}

void RendezvousSignaling::requests(std::string macID, std::function<void(Outcome<std::vector<ConnectRequest>>)> done) {
    enter([macID = std::move(macID), done = std::move(done)](RendezvousSignaling& self) mutable {
        if (auto closed = self.passRetryGate()) return done(*closed);
        std::weak_ptr<RendezvousSignaling> weak = self.weak_from_this();
        self.fetchChanges([weak, macID, done = std::move(done)](std::optional<RecordDatabaseError> e) mutable {
            auto self = weak.lock();
            if (!self) return;
            if (!e) return done(self->requestsOf(macID));
            if (e->code == Code::changeTokenExpired) {
                // The history no longer reaches back to our token: rebuild the cache from the start.
                self->changeToken_.reset();
                self->knownRequests_.clear();
                // The fetch now runs without a token. If it fails as well, token and cache stay
                // empty and the next listing starts from the beginning again.
                self->fetchChanges([weak, macID, done = std::move(done)](std::optional<RecordDatabaseError> e2) {
                    auto self = weak.lock();
                    if (!self) return;
                    if (e2) return done(self->signalingError(*e2));
                    done(self->requestsOf(macID));
                });
                return;
            }
            // Without a zone there are no requests, so the caller gets an empty list. The old
            // token and cache belonged to the lost zone, and clearing the flag makes the next save
            // create a new one.
            if (isZoneMissing(*e)) {
                self->zoneExists_ = false;
                self->changeToken_.reset();
                self->knownRequests_.clear();
                return done(std::vector<ConnectRequest>());
            }
            done(self->signalingError(*e));
        });
    });
}

void RendezvousSignaling::deleteRequests(std::vector<std::string> requestIDs, Done done) {
    enter([ids = std::move(requestIDs), done = std::move(done)](RendezvousSignaling& self) mutable {
        if (auto closed = self.passRetryGate()) return done(closed);
        // The gate comes first, so even an empty list is refused while it is closed. With the gate
        // open, an empty list succeeds without a call to the store.
        if (ids.empty()) return done(std::nullopt);
        std::weak_ptr<RendezvousSignaling> weak = self.weak_from_this();
        self.database_->modifyRecords(
            zoneName, {}, ids, RecordSavePolicy::ifUnchanged,
            [weak, ids, done = std::move(done)](RecordDatabase::Outcome<RecordModifyResults> r) {
                auto self = weak.lock();
                if (!self) return;
                if (auto* e = std::get_if<RecordDatabaseError>(&r)) {
                    if (!isZoneMissing(*e)) return done(self->signalingError(*e));
                    // No zone holds nothing: every request is gone.
                    self->zoneExists_ = false;
                    for (const auto& id : ids) self->knownRequests_.erase(id);
                    return done(std::nullopt);
                }
                // Every result is gone through even after a failure, so the cache follows each
                // deletion. If a is deleted, b is unknown to the store and c fails, then a and b
                // leave the cache, c stays, and c's error is reported.
                std::optional<RecordDatabaseError> failure;
                for (const auto& [name, error] : std::get<RecordModifyResults>(r).deleted) {
                    // A request leaves the cache only once the store no longer holds it, so one
                    // whose deletion failed is still listed (and refused) at the next check.
                    if (!error || error->code == Code::unknownItem) {
                        self->knownRequests_.erase(name);
                    } else if (!failure) {
                        failure = *error;
                    }
                }
                // Only the first failure is translated, so only its delay can move the gate.
                done(failure ? std::optional(self->signalingError(*failure)) : std::nullopt);
            });
    });
}

// The host's identifier is not used: the subscription names just the zone and the record type, so
// it is not limited to one host. Sorting requests by host is left to requests().
void RendezvousSignaling::subscribe(std::string, Done done) {
    enter([done = std::move(done)](RendezvousSignaling& self) mutable {
        if (auto closed = self.passRetryGate()) return done(closed);
        std::weak_ptr<RendezvousSignaling> weak = self.weak_from_this();
        // The zone is made sure of first because the subscription is saved against it; an error
        // there ends the call before any subscription is saved.
        self.ensureZone([weak, done = std::move(done)](std::optional<RemoteSignalingError> e) mutable {
            auto self = weak.lock();
            if (!self) return;
            if (e) return done(e);
            self->database_->saveSubscription(zoneName, subscriptionID, RendezvousRecords::requestType,
                                              [weak, done = std::move(done)](std::optional<RecordDatabaseError> e) {
                                                  auto self = weak.lock();
                                                  if (!self) return;
                                                  done(e ? std::optional(self->signalingError(*e)) : std::nullopt);
                                              });
        });
    });
}

} // namespace ombrel
