#pragma once

#include "Ombrel/remote/RecordDatabase.hpp"
#include "Ombrel/rendezvous/PostgresConnection.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <memory>

namespace ombrel {

// The user's rendezvous database kept in PostgreSQL. The store keeps the records' times (now()),
// a change history with tombstones per zone, and pushes new requests by NOTIFY on the user's own
// channel. libpq's calls block, so they run on the database's own queue; answers and pushes go to
// the owner's queue. The connection's socket is watched through Asio while idle, so a NOTIFY is
// read as soon as it arrives.
class PostgresRecordDatabase final : public RecordDatabase,
                                     public std::enable_shared_from_this<PostgresRecordDatabase> {
public:
    struct Settings {
        RendezvousServiceEntry service;
        // Connect as this role instead of the entry's (tests use several users of one server).
        std::optional<std::string> user;
        // Changes older than this leave the history; a token from before them has expired.
        Duration historyKept = std::chrono::hours(24);
    };

    // `workQueue` runs the blocking calls; `replyQueue` receives every answer and push.
    static std::shared_ptr<PostgresRecordDatabase> make(Settings settings, asio::io_context& context,
                                                        QueuePtr workQueue, QueuePtr replyQueue);
    ~PostgresRecordDatabase() override;

    // Record names and zone names: letters, digits and hyphens, 1 to 64 characters (UUID texts,
    // device identifiers, the zone's name). Anything else is refused before it reaches SQL.
    static bool isValidName(const std::string& name);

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
    void setPushHandler(std::function<void(RecordPush)> handler) override;

private:
    PostgresRecordDatabase(Settings settings, asio::io_context& context, QueuePtr workQueue, QueuePtr replyQueue);

    // Runs `work` on the work queue with a ready connection (schema made, listening when
    // subscribed); its answer goes to the reply queue.
    template <class T>
    void run(std::function<Outcome<T>(PostgresConnection&)> work, std::function<void(Outcome<T>)> done);
    std::optional<RecordDatabaseError> prepare();
    void watchSocket();
    void deliverNotifications();

    Outcome<RecordModifyResults> modify(const std::string& zone, std::vector<StoredRecord>& save,
                                        const std::vector<std::string>& deleteNames);
    Outcome<RecordZoneChanges> changes(const std::string& zone, const std::optional<RecordChangeToken>& since);

    Settings settings_;
    asio::io_context& context_;
    QueuePtr workQueue_;
    QueuePtr replyQueue_;
    PostgresConnection connection_;
    bool schemaReady_ = false;
    bool wantsPushes_ = false;
    bool listening_ = false;
    std::unique_ptr<asio::posix::stream_descriptor> watch_;
    int watchedSocket_ = -1;
    std::shared_ptr<std::function<void(RecordPush)>> pushHandler_;
};

} // namespace ombrel
