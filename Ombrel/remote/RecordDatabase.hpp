#pragma once

#include "Ombrel/coding/Bytes.hpp"
#include "Ombrel/runtime/Clock.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ombrel {

// One stored value of a record's field.
using RecordValue = std::variant<std::string, std::int64_t, double, WallTime, Bytes, std::vector<std::string>>;

// A record of the user's private rendezvous database: typed fields under a type and a name, with
// the creation and modification times the store itself keeps (a writer never sets them).
struct StoredRecord {
    std::string type;
    std::string name;
    std::map<std::string, RecordValue> fields;
    std::optional<WallTime> creationTime;
    std::optional<WallTime> modificationTime;

    const RecordValue* field(const std::string& key) const {
        auto it = fields.find(key);
        return it == fields.end() ? nullptr : &it->second;
    }
    bool operator==(const StoredRecord&) const = default;
};

// A failure of the record database, in the store's own vocabulary: a numeric code, an optional
// delay the store asks for, and per-item errors of a partial failure.
struct RecordDatabaseError {
    enum class Code : int {
        internalError = 1,
        partialFailure = 2,
        networkUnavailable = 3,
        networkFailure = 4,
        badContainer = 5,
        serviceUnavailable = 6,
        requestRateLimited = 7,
        missingEntitlement = 8,
        notAuthenticated = 9,
        permissionFailure = 10,
        unknownItem = 11,
        invalidArguments = 12,
        serverRecordChanged = 14,
        changeTokenExpired = 21,
        zoneBusy = 23,
        quotaExceeded = 25,
        zoneNotFound = 26,
        userDeletedZone = 28,
        managedAccountRestricted = 32,
        accountTemporarilyUnavailable = 36,
    };

    Code code = Code::internalError;
    std::string description;
    std::optional<double> retryAfterSeconds;
    // For a partial failure: the error of each item (record name) that failed.
    std::vector<std::pair<std::string, RecordDatabaseError>> partialErrors;

    bool operator==(const RecordDatabaseError&) const = default;
};

// The account's standing with the store.
enum class RecordAccountStatus { couldNotDetermine = 0, available = 1, restricted = 2, noAccount = 3, temporarilyUnavailable = 4 };

// How a save treats what the store already holds.
enum class RecordSavePolicy {
    allKeys,      // overwrite the stored record whatever it holds
    ifUnchanged,  // act only when the stored record is the version this caller read
};

// One result per saved record and per deleted name, or the error of that item.
struct RecordModifyResults {
    std::vector<std::pair<std::string, std::optional<RecordDatabaseError>>> saved;
    std::vector<std::pair<std::string, std::optional<RecordDatabaseError>>> deleted;
};

// A position in a zone's change history.
using RecordChangeToken = std::string;

// What changed in a zone since a token: records changed (latest version each), names deleted, and
// the token to ask from next time.
struct RecordZoneChanges {
    std::vector<StoredRecord> changed;
    std::vector<std::string> deleted;
    std::optional<RecordChangeToken> token;
};

// A push the store sent to this device: the channel it arrived on and its payload.
struct RecordPush {
    std::string channel;
    std::string payload;
    bool operator==(const RecordPush&) const = default;
};

// The user's private rendezvous database. Every operation is asynchronous and answers exactly once
// on the queue the database was given by its owner; a database may also deliver pushes there.
class RecordDatabase {
public:
    template <class T>
    using Outcome = std::variant<T, RecordDatabaseError>;
    using Done = std::function<void(std::optional<RecordDatabaseError>)>;

    virtual ~RecordDatabase() = default;

    virtual void accountStatus(std::function<void(Outcome<RecordAccountStatus>)> done) = 0;
    // Creates the zone; saving a zone that exists succeeds too.
    virtual void saveZone(const std::string& zone, Done done) = 0;
    // Fails as a whole, or answers one result per record saved and per name deleted.
    virtual void modifyRecords(const std::string& zone, std::vector<StoredRecord> save,
                               std::vector<std::string> deleteNames, RecordSavePolicy policy,
                               std::function<void(Outcome<RecordModifyResults>)> done) = 0;
    // The record of that name; `unknownItem` when there is none.
    virtual void fetchRecord(const std::string& zone, const std::string& name,
                             std::function<void(Outcome<StoredRecord>)> done) = 0;
    // Arranges a push to this device whenever a record of `recordType` in the zone is created or
    // changed; saving one that exists succeeds too.
    virtual void saveSubscription(const std::string& zone, const std::string& subscriptionID,
                                  const std::string& recordType, Done done) = 0;
    // Every change after `since` (all of them when absent), then a new token; `changeTokenExpired`
    // when the history no longer reaches back to `since`.
    virtual void fetchZoneChanges(const std::string& zone, std::optional<RecordChangeToken> since,
                                  std::function<void(Outcome<RecordZoneChanges>)> done) = 0;
    // Pushes go to `handler` on the database's queue from now on.
    virtual void setPushHandler(std::function<void(RecordPush)> handler) = 0;
};

} // namespace ombrel
