#pragma once

#include "Ombrel/remote/RecordDatabase.hpp"
#include "Ombrel/remote/RemoteSignaling.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ombrel {

// The rendezvous kept in the user's private record database: one zone holds the hosts' presence
// records and the phones' connect requests; a zone subscription pushes new requests to the host;
// requests are listed incrementally through the zone's change history and a local cache; a gate
// honours the store's requests to come back later.
//
// Lives on one queue (the database answers there too); operations may be called from any thread.
// The gate counts on `gateClock`, which must neither jump with the calendar nor stop in sleep.
class RendezvousSignaling final : public RemoteSignaling, public std::enable_shared_from_this<RendezvousSignaling> {
public:
    static constexpr const char* zoneName = "Quorin";
    static constexpr const char* subscriptionID = "quorin-connect-requests";
    static constexpr Duration retryAfterCeiling = std::chrono::seconds(3600);
    // Pushes of this store arrive on channels named with this prefix.
    static constexpr std::string_view pushChannelPrefix = "quorin_push";

    using Failure = std::variant<RecordDatabaseError, RemoteSignalingError>;

    static std::shared_ptr<RendezvousSignaling> make(std::shared_ptr<RecordDatabase> database, QueuePtr queue,
                                                     const Clock& gateClock);

    // A push of the connect-request subscription (the only one this program makes).
    static bool isConnectRequestNotification(const RecordPush& push);
    // The store's error in this program's vocabulary (no gate involved).
    static RemoteSignalingError mapError(const Failure& failure);
    static bool isZoneMissing(const RecordDatabaseError& error);

    void checkAccount(Done done) override;
    void publish(MacPresence presence, Done done) override;
    void fetchPresence(std::string macID, std::function<void(Outcome<std::optional<MacPresence>>)> done) override;
    void post(ConnectRequest request, Done done) override;
    void requests(std::string macID, std::function<void(Outcome<std::vector<ConnectRequest>>)> done) override;
    void deleteRequests(std::vector<std::string> requestIDs, Done done) override;
    void subscribe(std::string macID, Done done) override;

    // For tests and the status of the store: read on the queue.
    std::optional<TimePoint> retryNotBefore() const { return retryNotBefore_; }
    bool zoneExists() const { return zoneExists_; }
    std::size_t knownRequestCount() const { return knownRequests_.size(); }

private:
    RendezvousSignaling(std::shared_ptr<RecordDatabase> database, QueuePtr queue, const Clock& gateClock);

    using Step = std::function<void(std::optional<RecordDatabaseError>)>;

    std::optional<RemoteSignalingError> passRetryGate();
    RemoteSignalingError signalingError(const Failure& failure);
    void ensureZone(Done done);
    void modifyRecords(std::vector<StoredRecord> records, Step done);
    void saveRecords(std::vector<StoredRecord> records, Done done);
    void fetchChanges(Step done);
    std::vector<ConnectRequest> requestsOf(const std::string& macID) const;
    // Runs `work` on the queue with this object held weakly.
    void enter(std::function<void(RendezvousSignaling&)> work);

    std::shared_ptr<RecordDatabase> database_;
    QueuePtr queue_;
    const Clock& gateClock_;
    bool zoneExists_ = false;
    std::optional<RecordChangeToken> changeToken_;
    std::map<std::string, ConnectRequest> knownRequests_;
    std::optional<TimePoint> retryNotBefore_;
};

} // namespace ombrel
