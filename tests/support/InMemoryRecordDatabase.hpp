#pragma once

#include "Ombrel/remote/RecordDatabase.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <deque>
#include <map>
#include <set>
#include <string>

namespace ombrel {

// The user's record database held in memory, for tests in virtual time: server-kept times from the
// queue's clock, a change history with tombstones that can be cut short, zones the user can delete,
// pushes for subscribed record types, and injected failures per operation or per item.
class InMemoryRecordDatabase final : public RecordDatabase {
public:
    enum class Operation { accountStatus, saveZone, modifyRecords, fetchRecord, saveSubscription, fetchZoneChanges };

    explicit InMemoryRecordDatabase(QueuePtr queue) : queue_(std::move(queue)) {}

    void accountStatus(std::function<void(Outcome<RecordAccountStatus>)> done) override;
    void saveZone(const std::string& zone, Done done) override;
    void modifyRecords(const std::string& zone, std::vector<StoredRecord> save, std::vector<std::string> deleteNames,
                       RecordSavePolicy policy, std::function<void(Outcome<RecordModifyResults>)> done) override;
    void fetchRecord(const std::string& zone, const std::string& name,
                     std::function<void(Outcome<StoredRecord>)> done) override;
    void saveSubscription(const std::string& zone, const std::string& subscriptionID, const std::string& recordType,
                          Done done) override;
    void fetchZoneChanges(const std::string& zone, std::optional<RecordChangeToken> since,
                          std::function<void(Outcome<RecordZoneChanges>)> done) override;
    void setPushHandler(std::function<void(RecordPush)> handler) override { pushHandler_ = std::move(handler); }

    // --- test controls ---
    RecordAccountStatus account = RecordAccountStatus::available;
    // A store that keeps no creation times (readers then fall back on the writer's dates).
    bool keepsCreationTimes = true;
    // Answers come this long after the call (0: on the next turn of the queue).
    Duration latency{0};
    // The next call of `op` fails with `error` (queued: one error per call).
    void failNext(Operation op, RecordDatabaseError error) { failures_[op].push_back(std::move(error)); }
    // Every save or deletion of `name` fails with `error` until cleared.
    void failItem(const std::string& name, RecordDatabaseError error) { itemFailures_[name] = std::move(error); }
    void clearItemFailure(const std::string& name) { itemFailures_.erase(name); }
    // The user deletes the zone: its records, history and subscriptions are gone.
    void deleteZone(const std::string& zone) { zones_.erase(zone); }
    // Forgets the history up to now: tokens handed out so far have expired.
    void forgetHistory(const std::string& zone);
    // Stores a record as another writer would (raw fields, with server times), pushing as usual.
    void putRecord(const std::string& zone, StoredRecord record);
    void removeRecord(const std::string& zone, const std::string& name);

    int calls(Operation op) const;
    bool hasZone(const std::string& zone) const { return zones_.contains(zone); }
    const StoredRecord* record(const std::string& zone, const std::string& name) const;
    std::size_t recordCount(const std::string& zone) const;

private:
    struct Change {
        std::uint64_t sequence;
        std::string name;
    };
    struct Zone {
        std::uint64_t epoch = 0;
        std::map<std::string, StoredRecord> records;
        std::vector<Change> history;
        std::uint64_t keptFrom = 0; // the oldest sequence a token may name
        std::set<std::pair<std::string, std::string>> subscriptions; // (id, record type)
    };

    std::optional<RecordDatabaseError> takeFailure(Operation op);
    void answer(std::function<void()> work);
    void store(Zone& zone, StoredRecord record);

    QueuePtr queue_;
    std::map<std::string, Zone> zones_;
    std::uint64_t sequence_ = 0;
    std::uint64_t epochs_ = 0;
    std::map<Operation, std::deque<RecordDatabaseError>> failures_;
    std::map<std::string, RecordDatabaseError> itemFailures_;
    std::map<Operation, int> calls_;
    std::function<void(RecordPush)> pushHandler_;
};

} // namespace ombrel
