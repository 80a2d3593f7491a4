/*
 * Runs RendezvousSignaling against an in-memory record store, with a virtual clock and one queue
 * shared by both, so an asynchronous call is finished by running that queue until it is idle. The
 * fixture turns the callbacks into plain return values. The tests make the store's next operation
 * fail, delete its zone or cut its change history, and then look at the mapped error, the retry
 * gate, the cache of requests and the number of store calls. GoogleTest builds a new fixture for
 * each test, so gate, cache and counts start afresh.
 */
#include "Ombrel/remote/RendezvousRecords.hpp"
#include "Ombrel/remote/RendezvousSignaling.hpp"

#include "support/InMemoryRecordDatabase.hpp"
#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

using namespace ombrel;
using namespace std::chrono_literals;
using Op = InMemoryRecordDatabase::Operation;
using Code = RecordDatabaseError::Code;

namespace {

// The fixed description comes back in the expectations as other("store said no"), which shows that
// a code without a mapping of its own keeps the store's text. Without retryAfter the error carries
// no delay at all, which is different from a delay of 0.
RecordDatabaseError dbError(Code code, std::optional<double> retryAfter = std::nullopt) {
    RecordDatabaseError e;
    e.code = code;
    e.description = "store said no";
    e.retryAfterSeconds = retryAfter;
    return e;
}

// The order of the members matters: they are initialised from top to bottom, and the queue needs
// the clock, the store needs the queue, and the signaling object needs all three.
class Signaling : public ::testing::Test {
protected:
    SimulatedClock clock;
    QueuePtr queue = clock.makeQueue("main");
    std::shared_ptr<InMemoryRecordDatabase> db = std::make_shared<InMemoryRecordDatabase>(queue);
    std::shared_ptr<RendezvousSignaling> signaling = RendezvousSignaling::make(db, queue, clock);
    const char* zone = RendezvousSignaling::zoneName;

    // The outer optional says whether the callback came, the inner one is its answer, where
    // nullopt means success. The callback writes to a local by reference, so it has to come before
    // run() returns. runUntilIdle does not move time, so a call that waited for a timer would
    // count as unanswered.
    std::optional<RemoteSignalingError> run(std::function<void(RemoteSignaling::Done)> call) {
        std::optional<std::optional<RemoteSignalingError>> result;
        call([&](std::optional<RemoteSignalingError> e) { result = e; });
        clock.runUntilIdle();
        EXPECT_TRUE(result) << "no answer";
        return result ? *result : RemoteSignalingError::other("no answer");
    }
    RemoteSignaling::Outcome<std::vector<ConnectRequest>> list(const std::string& macID) {
        std::optional<RemoteSignaling::Outcome<std::vector<ConnectRequest>>> result;
        signaling->requests(macID, [&](auto r) { result = std::move(r); });
        clock.runUntilIdle();
        EXPECT_TRUE(result);
        return result ? *result : RemoteSignalingError::other("no answer");
    }
    // The ids are sorted so that expectations do not depend on the order of the listing. An error
    // gives an empty vector too, so a test that is after the error itself calls list().
    std::vector<std::string> listedIDs(const std::string& macID) {
        auto r = list(macID);
        std::vector<std::string> ids;
        if (auto* requests = std::get_if<std::vector<ConnectRequest>>(&r)) {
            for (const auto& q : *requests) ids.push_back(q.id);
            std::sort(ids.begin(), ids.end());
        }
        return ids;
    }
    // Three answers stay distinct here: an error, a success without a record (the inner nullopt)
    // and a success with one.
    RemoteSignaling::Outcome<std::optional<MacPresence>> presence(const std::string& macID) {
        std::optional<RemoteSignaling::Outcome<std::optional<MacPresence>>> result;
        signaling->fetchPresence(macID, [&](auto r) { result = std::move(r); });
        clock.runUntilIdle();
        return result ? *result : RemoteSignalingError::other("no answer");
    }
    // The id set here replaces the one from make(), so that a test can find, break or remove the
    // stored record under a name it knows.
    ConnectRequest request(std::string id, std::string macID = "mac") {
        auto r = ConnectRequest::make(std::move(macID), {SocketAddress::ipv4(192, 0, 2, 9, 4000)}, clock.wallNow());
        r.id = std::move(id);
        return r;
    }
    // Posting is mostly preparation for something else, so success is expected here and the tests
    // need not repeat it.
    void post(const ConnectRequest& r) { EXPECT_EQ(run([&](auto d) { signaling->post(r, d); }), std::nullopt); }
};

} // namespace

TEST_F(Signaling, AccountStatusMapping) {
    const std::vector<std::pair<RecordAccountStatus, std::optional<RemoteSignalingError>>> table = {
        {RecordAccountStatus::available, std::nullopt},
        {RecordAccountStatus::noAccount, RemoteSignalingError::noAccount()},
        {RecordAccountStatus::restricted, RemoteSignalingError::restricted()},
        {RecordAccountStatus::couldNotDetermine, RemoteSignalingError::temporarilyUnavailable()},
        {RecordAccountStatus::temporarilyUnavailable, RemoteSignalingError::temporarilyUnavailable()},
    };
    for (const auto& [status, expected] : table) {
        // The status changes between calls on the same object, so an answer remembered from the
        // row before would fail the next one.
        db->account = status;
        EXPECT_EQ(run([&](auto d) { signaling->checkAccount(d); }), expected);
    }
}

TEST_F(Signaling, ErrorMapping) {
    const std::vector<std::pair<std::vector<Code>, RemoteSignalingError>> table = {
        {{Code::networkUnavailable, Code::networkFailure}, RemoteSignalingError::network()},
        {{Code::badContainer, Code::missingEntitlement, Code::permissionFailure}, RemoteSignalingError::entitlementMissing()},
        {{Code::serviceUnavailable, Code::requestRateLimited, Code::zoneBusy, Code::accountTemporarilyUnavailable},
         RemoteSignalingError::temporarilyUnavailable()},
        {{Code::notAuthenticated}, RemoteSignalingError::noAccount()},
        {{Code::quotaExceeded}, RemoteSignalingError::quotaExceeded()},
        {{Code::managedAccountRestricted}, RemoteSignalingError::restricted()},
        {{Code::internalError, Code::serverRecordChanged}, RemoteSignalingError::other("store said no")},
    };
    for (const auto& [codes, expected] : table) {
        for (auto code : codes) EXPECT_EQ(RendezvousSignaling::mapError(dbError(code)), expected) << int(code);
    }
    // Without item errors a partial failure has nothing to look into and is mapped by its own
    // description; once items are set, their errors decide.
    auto partial = dbError(Code::partialFailure);
    EXPECT_EQ(RendezvousSignaling::mapError(partial), RemoteSignalingError::other("store said no"));
    partial.partialErrors = {{"a", dbError(Code::quotaExceeded)}, {"b", dbError(Code::networkFailure)}};
    EXPECT_EQ(RendezvousSignaling::mapError(partial), RemoteSignalingError::quotaExceeded());
    // An error that is already a RemoteSignalingError passes through unchanged.
    EXPECT_EQ(RendezvousSignaling::mapError(RemoteSignalingError::restricted()), RemoteSignalingError::restricted());

    EXPECT_TRUE(RendezvousSignaling::isZoneMissing(dbError(Code::zoneNotFound)));
    EXPECT_TRUE(RendezvousSignaling::isZoneMissing(dbError(Code::userDeletedZone)));
    // The missing zone sits two levels down and behind an item that does not match: y is an
    // unknown item, z is a partial failure whose item x has the deleted zone. The search has to go
    // on past y and descend into z.
    auto nested = dbError(Code::partialFailure);
    auto inner = dbError(Code::partialFailure);
    inner.partialErrors = {{"x", dbError(Code::userDeletedZone)}};
    nested.partialErrors = {{"y", dbError(Code::unknownItem)}, {"z", inner}};
    EXPECT_TRUE(RendezvousSignaling::isZoneMissing(nested));
    EXPECT_FALSE(RendezvousSignaling::isZoneMissing(dbError(Code::unknownItem)));
}

TEST_F(Signaling, RetryGate) {
    MacPresence p{"mac", {SocketAddress::ipv4(192, 0, 2, 1, 1)}, 5, clock.wallNow()};
    auto publish = [&] { return run([&](auto d) { signaling->publish(p, d); }); };
    ASSERT_EQ(publish(), std::nullopt);

    // 5000 s asked: the gate closes for the ceiling of 3600 s.
    db->failNext(Op::modifyRecords, dbError(Code::requestRateLimited, 5000));
    EXPECT_EQ(publish(), RemoteSignalingError::temporarilyUnavailable());
    EXPECT_EQ(signaling->retryNotBefore(), clock.now() + 3600s);

    // While closed: gated calls fail without a store call; the account is still asked.
    const int modifies = db->calls(Op::modifyRecords);
    EXPECT_EQ(publish(), RemoteSignalingError::temporarilyUnavailable());
    // The gate is looked at before the list of ids: with an open gate an empty list succeeds
    // without asking the store, here it fails.
    EXPECT_EQ(run([&](auto d) { signaling->deleteRequests({}, d); }), RemoteSignalingError::temporarilyUnavailable());
    EXPECT_EQ(db->calls(Op::modifyRecords), modifies);
    EXPECT_EQ(run([&](auto d) { signaling->checkAccount(d); }), std::nullopt);
    EXPECT_EQ(db->calls(Op::accountStatus), 1);

    // A moment before the gate it stays closed; exactly at it the call passes and clears it.
    clock.advance(3600s - 1ns);
    EXPECT_EQ(publish(), RemoteSignalingError::temporarilyUnavailable());
    clock.advance(1ns);
    EXPECT_EQ(publish(), std::nullopt);
    EXPECT_FALSE(signaling->retryNotBefore());

    // 0 s asked leaves the gate alone; a later shorter delay never brings it forward.
    db->failNext(Op::modifyRecords, dbError(Code::serviceUnavailable, 0));
    publish();
    EXPECT_FALSE(signaling->retryNotBefore());
    db->failNext(Op::modifyRecords, dbError(Code::serviceUnavailable, 300));
    publish();
    clock.advance(1s);
    // The account check is not held back by the gate, yet the delay in its failure is still
    // considered. That makes it the way to report a second delay while the gate is closed. The 10
    // s would end 11 s after the first failure, but the gate stands at 300 s, so 299 s are left
    // after the advance of 1 s.
    db->failNext(Op::accountStatus, dbError(Code::serviceUnavailable, 10));
    EXPECT_EQ(run([&](auto d) { signaling->checkAccount(d); }), RemoteSignalingError::temporarilyUnavailable());
    EXPECT_EQ(signaling->retryNotBefore(), clock.now() + 299s);
}

TEST_F(Signaling, PartialFailureTakesTheLongestItemDelay) {
    auto partial = dbError(Code::partialFailure);
    // The outer error has no delay of its own, so the gate can take it only from the items: the
    // longer of 5 s and 30 s. Both codes map to temporarilyUnavailable, so the expected error does
    // not depend on which item is taken.
    partial.partialErrors = {{"a", dbError(Code::zoneBusy, 5)}, {"b", dbError(Code::requestRateLimited, 30)}};
    db->failNext(Op::modifyRecords, partial);
    MacPresence p{"mac", {}, 5, clock.wallNow()};
    EXPECT_EQ(run([&](auto d) { signaling->publish(p, d); }), RemoteSignalingError::temporarilyUnavailable());
    EXPECT_EQ(signaling->retryNotBefore(), clock.now() + 30s);
}

TEST_F(Signaling, PresenceRoundTripWithServerTimes) {
    EXPECT_EQ(std::get<std::optional<MacPresence>>(presence("mac")), std::nullopt); // nothing stored yet
    clock.advance(10s);
    // The date lies 500 s before the store's clock, so the writer's time and the store's time
    // cannot be mixed up in the check below.
    MacPresence p{"mac", {SocketAddress::ipv4(192, 0, 2, 1, 1)}, 5, clock.wallNow() - 500s};
    ASSERT_EQ(run([&](auto d) { signaling->publish(p, d); }), std::nullopt);
    auto back = std::get<std::optional<MacPresence>>(presence("mac"));
    ASSERT_TRUE(back);
    // The writer's date does not count: the store kept its own.
    EXPECT_EQ(back->updatedAt, clock.wallNow());
    EXPECT_EQ(back->candidates, p.candidates);
    EXPECT_EQ(std::get<std::optional<MacPresence>>(presence("other")), std::nullopt);
    db->failNext(Op::fetchRecord, dbError(Code::networkFailure));
    EXPECT_EQ(std::get<RemoteSignalingError>(presence("mac")), RemoteSignalingError::network());
}

TEST_F(Signaling, ListingFollowsTheChangeHistory) {
    post(request("r1"));
    post(request("r2"));
    // Requests for all hosts share one zone, and the listing picks those of the Mac asked for. x1
    // is fetched and cached but must not show up for "mac".
    post(request("x1", "other-mac"));
    EXPECT_EQ(listedIDs("mac"), (std::vector<std::string>{"r1", "r2"}));
    auto listed = std::get<std::vector<ConnectRequest>>(list("mac"));
    for (const auto& r : listed) EXPECT_EQ(r.createdAt, clock.wallNow());

    // Someone else deletes r1: the tombstone removes it from the cache.
    db->removeRecord(zone, "r1");
    EXPECT_EQ(listedIDs("mac"), (std::vector<std::string>{"r2"}));

    // A version of r2 that does not read leaves the cached version listed.
    auto broken = *db->record(zone, "r2");
    broken.fields.erase("token");
    db->putRecord(zone, broken);
    EXPECT_EQ(listedIDs("mac"), (std::vector<std::string>{"r2"}));

    // The history was cut short: one full refetch rebuilds the cache, other hosts' requests too.
    post(request("r3"));
    // Listing now brings r3 into the cache and the change token up to date before the history is
    // dropped.
    listedIDs("mac");
    db->forgetHistory(zone);
    // Removed after the history was forgotten, x1 can leave the cache only through a rebuild from
    // nothing.
    db->removeRecord(zone, "x1");
    const int fetches = db->calls(Op::fetchZoneChanges);
    EXPECT_EQ(listedIDs("mac"), (std::vector<std::string>{"r3"})); // r2 no longer reads
    // Two fetches: the first is refused because its token has expired, the second starts without a
    // token and reads the whole zone.
    EXPECT_EQ(db->calls(Op::fetchZoneChanges), fetches + 2);
    // The count covers the cache for all hosts: x1 is deleted and r2 unreadable, which leaves r3.
    EXPECT_EQ(signaling->knownRequestCount(), 1u);

    // A second failure after an expired token is reported.
    db->forgetHistory(zone);
    // The two failures are used up in order: the expired token starts the full refetch, and the
    // network error then hits that refetch, which is not tried again.
    db->failNext(Op::fetchZoneChanges, dbError(Code::changeTokenExpired));
    db->failNext(Op::fetchZoneChanges, dbError(Code::networkFailure));
    EXPECT_EQ(std::get<RemoteSignalingError>(list("mac")), RemoteSignalingError::network());
}

TEST_F(Signaling, DeletedZoneIsEmptyAndRecreatedBySave) {
    post(request("r1"));
    EXPECT_EQ(listedIDs("mac").size(), 1u);
    db->deleteZone(zone);
    // A missing zone reads as an empty list rather than an error, and the cached r1 has to go with
    // it.
    EXPECT_TRUE(listedIDs("mac").empty());
    EXPECT_FALSE(signaling->zoneExists());
    EXPECT_EQ(std::get<std::optional<MacPresence>>(presence("mac")), std::nullopt);
    // With the zone gone there is nothing left to delete, so the deletion counts as done.
    EXPECT_EQ(run([&](auto d) { signaling->deleteRequests({"r1"}, d); }), std::nullopt);

    MacPresence p{"mac", {SocketAddress::ipv4(192, 0, 2, 1, 1)}, 5, clock.wallNow()};
    EXPECT_EQ(run([&](auto d) { signaling->publish(p, d); }), std::nullopt);
    EXPECT_TRUE(db->hasZone(zone));
    EXPECT_TRUE(db->record(zone, "mac"));

    // Deleted again behind the object's back (it still believes in the zone): the save makes it
    // once more and succeeds; a token of the old zone is treated as expired.
    post(request("r2"));
    EXPECT_EQ(listedIDs("mac"), std::vector<std::string>{"r2"});
    db->deleteZone(zone);
    const int zoneSaves = db->calls(Op::saveZone);
    // Only r3 may be listed afterwards: r2 was in the cache, but it went with the old zone, and
    // the refetch after the expired token drops it.
    post(request("r3"));
    EXPECT_EQ(db->calls(Op::saveZone), zoneSaves + 1);
    EXPECT_EQ(listedIDs("mac"), std::vector<std::string>{"r3"});
}

TEST_F(Signaling, DeletionKeepsFailedRequestsInTheCache) {
    // With an open gate an empty list is answered at once, without a call to the store.
    EXPECT_EQ(run([&](auto d) { signaling->deleteRequests({}, d); }), std::nullopt);
    EXPECT_EQ(db->calls(Op::modifyRecords), 0);
    post(request("r1"));
    post(request("r2"));
    listedIDs("mac");
    // Unlike failNext, this failure belongs to one record and lasts until it is cleared, so the
    // other items of the same call can still succeed.
    db->failItem("r2", dbError(Code::serverRecordChanged));
    EXPECT_EQ(run([&](auto d) { signaling->deleteRequests({"r1", "r2", "gone"}, d); }),
              RemoteSignalingError::other("store said no"));
    // r1 went and "gone" was already gone; r2 is still stored, so it stays listed from the cache.
    EXPECT_EQ(signaling->knownRequestCount(), 1u);
    // Cleared before the second deletion, which would otherwise fail for r2 again.
    db->clearItemFailure("r2");
    EXPECT_EQ(listedIDs("mac"), std::vector<std::string>{"r2"});
    EXPECT_EQ(run([&](auto d) { signaling->deleteRequests({"r2"}, d); }), std::nullopt);
    EXPECT_TRUE(listedIDs("mac").empty());
}

TEST_F(Signaling, SubscriptionPushesConnectRequestsOnly) {
    std::vector<RecordPush> pushes;
    db->setPushHandler([&](RecordPush p) { pushes.push_back(p); });
    EXPECT_EQ(run([&](auto d) { signaling->subscribe("mac", d); }), std::nullopt);
    EXPECT_EQ(run([&](auto d) { signaling->subscribe("mac", d); }), std::nullopt); // saved again: fine
    MacPresence p{"mac", {}, 5, clock.wallNow()};
    run([&](auto d) { signaling->publish(p, d); });
    // Presence is saved to the store as well, but the subscription does not cover it, so hosts are
    // not woken by their own publishing.
    EXPECT_TRUE(pushes.empty());
    post(request("r1"));
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_TRUE(RendezvousSignaling::isConnectRequestNotification(pushes[0]));
    // Channel and subscription both have to match: first the channel is right and the subscription
    // is not, then the channel is a foreign one.
    EXPECT_FALSE(RendezvousSignaling::isConnectRequestNotification({pushes[0].channel, "another-subscription"}));
    EXPECT_FALSE(RendezvousSignaling::isConnectRequestNotification({"elsewhere", "quorin-connect-requests"}));
}
