/*
 * Keeps zones of records in maps and answers each database operation through the queue. An
 * operation first takes an injected failure, then reads or changes the zone during the call
 * itself, and only the answer is delayed. Saves and deletions add numbered entries to the zone's
 * history, and fetchZoneChanges compares these with the number in the caller's token. The sequence
 * counter is shared by the zones, while an epoch tells one life of a zone from the next. The test
 * controls change the same zones without counting a call or taking a failure.
 */
#include "InMemoryRecordDatabase.hpp"

#include "Ombrel/remote/RendezvousSignaling.hpp"

namespace ombrel {
namespace {

using Code = RecordDatabaseError::Code;

RecordDatabaseError error(Code code, std::string text) {
    RecordDatabaseError e;
    e.code = code;
    e.description = std::move(text);
    return e;
}

} // namespace

// Counts the call whether or not it fails, then removes the oldest queued error for this
// operation. Callers run it once, at the start, so two queued errors fail the next two calls.
std::optional<RecordDatabaseError> InMemoryRecordDatabase::takeFailure(Operation op) {
    ++calls_[op];
    auto& queue = failures_[op];
    if (queue.empty()) return std::nullopt;
    auto e = std::move(queue.front());
    queue.pop_front();
    return e;
}

int InMemoryRecordDatabase::calls(Operation op) const {
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
}

// The work carries results already settled by the caller, so latency delays when they are seen,
// not when the change takes effect. The latency is read here; changing it later does not move
// answers under way.
void InMemoryRecordDatabase::answer(std::function<void()> work) {
    if (latency > Duration::zero()) {
        queue_->postAfter(latency, std::move(work));
    } else {
        queue_->post(std::move(work));
    }
}

void InMemoryRecordDatabase::accountStatus(std::function<void(Outcome<RecordAccountStatus>)> done) {
    auto failure = takeFailure(Operation::accountStatus);
    // Copied now, so a change to account while the answer is pending is not reported.
    auto status = account;
    answer([done = std::move(done), failure, status] {
        if (failure) return done(*failure);
        done(status);
    });
}

void InMemoryRecordDatabase::saveZone(const std::string& name, Done done) {
    auto failure = takeFailure(Operation::saveZone);
    // Saving an existing zone succeeds and leaves its contents and epoch alone. A zone deleted and
    // made again gets a higher epoch, which is how tokens from its earlier life are recognised.
    if (!failure && !zones_.contains(name)) zones_[name].epoch = ++epochs_;
    answer([done = std::move(done), failure] { done(failure); });
}

void InMemoryRecordDatabase::store(Zone& zone, StoredRecord record) {
    const auto now = queue_->clock().wallNow();
    auto it = zone.records.find(record.name);
    // Overwriting keeps the first creation time. The times the caller put in the record are
    // replaced in either case.
    record.creationTime = it == zone.records.end() ? now : it->second.creationTime;
    if (!keepsCreationTimes) record.creationTime.reset();
    record.modificationTime = now;
    zone.history.push_back({++sequence_, record.name});
    // Copied because the record is moved into the map before the subscriptions are compared.
    const std::string type = record.type;
    zone.records[record.name] = std::move(record);
    for (const auto& [id, subscribedType] : zone.subscriptions) {
        if (subscribedType != type || !pushHandler_) continue;
        RecordPush push{std::string(RendezvousSignaling::pushChannelPrefix) + "_test", id};
        // Pushes skip the latency, and from modifyRecords they are posted before the answer. The
        // handler is checked again inside because it may have been cleared by then.
        queue_->post([this, push] {
            if (pushHandler_) pushHandler_(push);
        });
    }
}

// The save policy is not consulted: a save replaces whatever is stored. Saves run before
// deletions, so a name in both lists ends up deleted. A failing item does not fail the batch:
// saving A and B with a failure set for B stores A, and done receives results with an error for B
// alone.
void InMemoryRecordDatabase::modifyRecords(const std::string& zoneName, std::vector<StoredRecord> save,
                                           std::vector<std::string> deleteNames, RecordSavePolicy,
                                           std::function<void(Outcome<RecordModifyResults>)> done) {
    auto failure = takeFailure(Operation::modifyRecords);
    auto zone = zones_.find(zoneName);
    if (!failure && zone == zones_.end()) failure = error(Code::zoneNotFound, "Zone not found");
    RecordModifyResults results;
    if (!failure) {
        for (auto& record : save) {
            auto item = itemFailures_.find(record.name);
            if (item != itemFailures_.end()) {
                results.saved.emplace_back(record.name, item->second);
                continue;
            }
            results.saved.emplace_back(record.name, std::nullopt);
            store(zone->second, std::move(record));
        }
        for (const auto& name : deleteNames) {
            auto item = itemFailures_.find(name);
            if (item != itemFailures_.end()) {
                results.deleted.emplace_back(name, item->second);
            } else if (zone->second.records.erase(name) == 0) {
                // Nothing was removed, so no history entry is added. A name listed twice succeeds
                // the first time and gets this error the second.
                results.deleted.emplace_back(name, error(Code::unknownItem, "Record not found"));
            } else {
                // The entry outlives the record; a name in the history but not in records is what
                // fetchZoneChanges reports as deleted.
                zone->second.history.push_back({++sequence_, name});
                results.deleted.emplace_back(name, std::nullopt);
            }
        }
    }
    answer([done = std::move(done), failure, results = std::move(results)] {
        if (failure) return done(*failure);
        done(results);
    });
}

void InMemoryRecordDatabase::fetchRecord(const std::string& zoneName, const std::string& name,
                                         std::function<void(Outcome<StoredRecord>)> done) {
    auto failure = takeFailure(Operation::fetchRecord);
    std::optional<StoredRecord> found;
    if (!failure) {
        auto zone = zones_.find(zoneName);
        if (zone == zones_.end()) {
            failure = error(Code::zoneNotFound, "Zone not found");
        } else if (auto it = zone->second.records.find(name); it != zone->second.records.end()) {
            // A copy, so saves made before the answer arrives do not alter it.
            found = it->second;
        } else {
            failure = error(Code::unknownItem, "Record not found");
        }
    }
    answer([done = std::move(done), failure, found] {
        if (failure) return done(*failure);
        done(*found);
    });
}

void InMemoryRecordDatabase::saveSubscription(const std::string& zoneName, const std::string& subscriptionID,
                                              const std::string& recordType, Done done) {
    auto failure = takeFailure(Operation::saveSubscription);
    auto zone = zones_.find(zoneName);
    if (!failure && zone == zones_.end()) failure = error(Code::zoneNotFound, "Zone not found");
    // The set holds pairs, so repeating the same id and type changes nothing, while the same id
    // with another type adds a second subscription.
    if (!failure) zone->second.subscriptions.insert({subscriptionID, recordType});
    answer([done = std::move(done), failure] { done(failure); });
}

void InMemoryRecordDatabase::fetchZoneChanges(const std::string& zoneName, std::optional<RecordChangeToken> since,
                                              std::function<void(Outcome<RecordZoneChanges>)> done) {
    auto failure = takeFailure(Operation::fetchZoneChanges);
    RecordZoneChanges changes;
    auto zone = zones_.find(zoneName);
    if (!failure && zone == zones_.end()) failure = error(Code::zoneNotFound, "Zone not found");
    if (!failure) {
        std::uint64_t from = 0;
        if (since) {
            // A token is the epoch and the sequence joined by a colon, as built below; "1:5" means
            // epoch 1, seen up to change 5.
            auto colon = since->find(':');
            const std::uint64_t epoch = std::stoull(since->substr(0, colon));
            from = std::stoull(since->substr(colon + 1));
            // A different epoch means the zone was made anew, and a sequence below keptFrom means
            // that some of the changes since then may be forgotten.
            if (epoch != zone->second.epoch || from < zone->second.keptFrom) {
                failure = error(Code::changeTokenExpired, "Change token expired");
            }
        }
        if (!failure) {
            std::set<std::string> seen;
            if (!since) {
                // From the beginning: the history's net effect is what the zone holds now.
                for (const auto& [name, record] : zone->second.records) seen.insert(name);
            }
            // Names are collected once each, however often they changed. Given token "1:5", a save
            // of A as 6, of B as 7 and a deletion of A as 8, the answer has B changed, A deleted
            // and the token "1:8". Without a token this loop adds nothing, so a first fetch
            // reports no deletions.
            for (const auto& change : zone->second.history) {
                if (since && change.sequence > from) seen.insert(change.name);
            }
            for (const auto& name : seen) {
                auto it = zone->second.records.find(name);
                if (it != zone->second.records.end()) {
                    changes.changed.push_back(it->second);
                } else {
                    changes.deleted.push_back(name);
                }
            }
            changes.token = std::to_string(zone->second.epoch) + ":" + std::to_string(sequence_);
        }
    }
    answer([done = std::move(done), failure, changes = std::move(changes)] {
        if (failure) return done(*failure);
        done(changes);
    });
}

void InMemoryRecordDatabase::forgetHistory(const std::string& zoneName) {
    auto& zone = zones_.at(zoneName);
    zone.history.clear();
    // The counter moves on so that earlier tokens fall below keptFrom. With the last change at 8,
    // keptFrom becomes 9: a token naming 8 expires, while one handed out afterwards names 9 and
    // stays valid. The zone must exist, or at() throws.
    zone.keptFrom = ++sequence_;
}

void InMemoryRecordDatabase::putRecord(const std::string& zoneName, StoredRecord record) {
    auto& zone = zones_[zoneName];
    // Epochs given out start at 1, so 0 marks a zone that the line above has just created.
    if (zone.epoch == 0) zone.epoch = ++epochs_;
    store(zone, std::move(record));
}

void InMemoryRecordDatabase::removeRecord(const std::string& zoneName, const std::string& name) {
    auto& zone = zones_.at(zoneName);
    // Only a record that was there leaves a history entry. Unlike a store, a removal sends no
    // push.
    if (zone.records.erase(name)) zone.history.push_back({++sequence_, name});
}

// The pointer refers to the stored record itself: a later save under the same name shows through
// it, and it dangles once the record or its zone is deleted.
const StoredRecord* InMemoryRecordDatabase::record(const std::string& zoneName, const std::string& name) const {
    auto zone = zones_.find(zoneName);
    if (zone == zones_.end()) return nullptr;
    auto it = zone->second.records.find(name);
    return it == zone->second.records.end() ? nullptr : &it->second;
}

std::size_t InMemoryRecordDatabase::recordCount(const std::string& zoneName) const {
    auto zone = zones_.find(zoneName);
    return zone == zones_.end() ? 0 : zone->second.records.size();
}

} // namespace ombrel
