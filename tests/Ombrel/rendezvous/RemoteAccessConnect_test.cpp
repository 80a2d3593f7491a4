/*
 * Runs the phone's side of a remote connect against an in-memory store, a fake punching endpoint
 * and a simulated clock. A connect reads the Mac's presence, gathers the phone's own addresses,
 * stores a request and then punches; the tests stop it at each stage and check the result and what
 * is left in the store. Nothing moves until the clock runs its queue, so each step that starts or
 * finishes something is followed by a run until idle.
 */
#include "Ombrel/remote/RemoteAccessConnect.hpp"
#include "Ombrel/remote/RendezvousRecords.hpp"
#include "Ombrel/remote/RendezvousSignaling.hpp"

#include "support/FakePunchingEndpoint.hpp"
#include "support/InMemoryRecordDatabase.hpp"
#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

using namespace ombrel;
using namespace std::chrono_literals;
using Op = InMemoryRecordDatabase::Operation;
using Kind = RemoteAccessError::Kind;

namespace {

// Dereferences the parse result unchecked, so the text must be a valid address.
SocketAddress addr(const char* text) { return *SocketAddress::parse(text); }

// One phone with its own store and clock. The members are initialised in the order declared, and
// the queue, store and signalling are built from those above them, so the order must stay.
struct Phone {
    SimulatedClock clock;
    QueuePtr queue = clock.makeQueue("phone");
    std::shared_ptr<InMemoryRecordDatabase> db = std::make_shared<InMemoryRecordDatabase>(queue);
    std::shared_ptr<RendezvousSignaling> signaling = RendezvousSignaling::make(db, queue, clock);
    std::shared_ptr<FakePunchingEndpoint> endpoint = std::make_shared<FakePunchingEndpoint>();
    RemoteCandidates own{{addr("198.51.100.20:6000")}, {addr("198.51.100.20:6000")}};
    std::optional<RemoteAccessConnect::Result> result;
    // Taken inside the result callback, so it shows whether the request was deleted before or
    // after the caller got its answer.
    std::optional<std::size_t> storedAtResult;
    std::shared_ptr<RemoteAccessConnect> connect;
    const char* zone = RendezvousSignaling::zoneName;

    // A punch left pending holds the connect, which holds the endpoint.
    ~Phone() { endpoint->forgetPending(); }

    // Writes the presence straight into the store, with no signalling call. The defaults describe
    // a Mac that can be reached: version 5 and one public address.
    void publish(std::int64_t version = 5, std::vector<std::string> candidates = {"203.0.113.5:4000"}) {
        StoredRecord r;
        r.type = RendezvousRecords::presenceType;
        r.name = "mac";
        r.fields["candidates"] = candidates;
        r.fields["protocolVersion"] = version;
        db->putRecord(zone, r);
    }
    void run() {
        RemoteAccessConnect::Options o;
        o.macID = "mac";
        o.signaling = signaling;
        o.endpoint = endpoint;
        // Answers through the queue and not within the call, and reads the addresses only then, so
        // a test may change them up to the run.
        o.candidates = [this](QueuePtr q, std::function<void(RemoteCandidates)> done) {
            q->post([this, done] { done(own); });
        };
        o.timeout = 12;
        o.now = [this] { return clock.wallNow(); };
        connect = RemoteAccessConnect::start(o, queue, [this](RemoteAccessConnect::Result r) {
            result = r;
            storedAtResult = storedRequests();
        });
        // Comes back with either a result or a punch that waits for the test to call finish().
        clock.runUntilIdle();
    }
    // Presence and requests share one zone, so the presence named "mac" is taken off the count
    // when it exists. With one presence and one request the zone holds 2 records and this gives 1.
    std::size_t storedRequests() const { return db->recordCount(zone) - (db->record(zone, "mac") ? 1 : 0); }
    RemoteAccessError error() const { return std::get<RemoteAccessError>(*result); }
};

} // namespace

TEST(PhoneConnect, RefusalsBeforeAnyRequest) {
    struct Case {
        const char* name;
        std::function<void(Phone&)> setUp;
        RemoteAccessError expected;
    };
    // Where two reasons apply, the order of the checks shows: version 4 that is also 1201 s old is
    // reported as incompatible, not offline. Unusable addresses, such as the wildcard and
    // multicast ones here, count the same as none.
    const std::vector<Case> cases = {
        {"never published", [](Phone&) {}, Kind::macNotPublished},
        {"older protocol, fresh", [](Phone& t) { t.publish(4); }, Kind::incompatibleMac},
        {"older protocol, stale: version first", [](Phone& t) { t.publish(4); t.clock.advance(1201s); },
         Kind::incompatibleMac},
        {"stale", [](Phone& t) { t.publish(); t.clock.advance(1201s); }, Kind::macOffline},
        {"no published addresses", [](Phone& t) { t.publish(5, {}); }, Kind::noPath},
        {"only unusable addresses", [](Phone& t) { t.publish(5, {"0.0.0.0:1", "224.0.0.1:5"}); }, Kind::noPath},
        {"phone found none", [](Phone& t) { t.publish(); t.own = {}; }, Kind::noPath},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh phone, so no record or clock advance carries over to the next
        // one.
        Phone t;
        c.setUp(t);
        t.run();
        ASSERT_TRUE(t.result) << c.name;
        EXPECT_EQ(t.error(), c.expected) << c.name;
        // These refusals must come before anything is written, so there is no request to clean up
        // and no punch to close.
        EXPECT_EQ(t.storedRequests(), 0u) << c.name;
        EXPECT_TRUE(t.endpoint->punches.empty()) << c.name;
    }
}

TEST(PhoneConnect, PresenceExactlyTwentyMinutesOldIsAccepted) {
    Phone p;
    p.publish();
    // The limit is inclusive: 1200 s still connects, while 1201 s is refused as offline in the
    // cases above.
    p.clock.advance(1200s);
    p.run();
    ASSERT_EQ(p.endpoint->punches.size(), 1u);
    const auto& punch = p.endpoint->punches[0];
    EXPECT_EQ(punch.role, RemoteRole::initiator);
    EXPECT_EQ(punch.candidates, std::vector<SocketAddress>{addr("203.0.113.5:4000")});
    // The timeout set in run() reaches the punch as its duration.
    EXPECT_DOUBLE_EQ(punch.duration, 12);
    EXPECT_EQ(p.storedRequests(), 1u);
    EXPECT_FALSE(p.result);
}

TEST(PhoneConnect, SuccessReturnsBeforeTheRequestIsDeleted) {
    Phone p;
    p.publish();
    p.run();
    ASSERT_EQ(p.endpoint->punches.size(), 1u);
    const auto connectionID = p.endpoint->punches[0].connectionID;
    // A null stream is enough here, since only the connection ID and the endpoint of the session
    // are looked at.
    p.endpoint->finish(0, std::shared_ptr<RemoteStream>());
    p.clock.runUntilIdle();
    ASSERT_TRUE(p.result);
    auto session = std::get<RemoteAccessSession>(*p.result);
    EXPECT_EQ(session.connectionID, connectionID);
    EXPECT_EQ(session.endpoint, p.endpoint);
    // Still stored when the session was handed over; deleted in the background right after.
    EXPECT_EQ(p.storedAtResult, 1u);
    EXPECT_EQ(p.storedRequests(), 0u);
}

TEST(PhoneConnect, PunchFailuresDeleteTheRequestFirst) {
    // Here the deletion comes before the answer, so the count inside the callback is 0, where
    // success above sees 1. Both outcomes keep their meaning on the way to the caller.
    for (auto outcome : {RemoteConnectError::noPath, RemoteConnectError::cancelled}) {
        Phone t;
        t.publish();
        t.run();
        ASSERT_EQ(t.storedRequests(), 1u);
        t.endpoint->finish(0, outcome);
        t.clock.runUntilIdle();
        ASSERT_TRUE(t.result);
        EXPECT_EQ(t.error(), outcome == RemoteConnectError::noPath ? Kind::noPath : Kind::cancelled);
        EXPECT_EQ(t.storedAtResult, 0u);
    }
}

TEST(PhoneConnect, CancellingDuringThePunchClosesItAndReportsCancelled) {
    Phone p;
    p.publish();
    p.run();
    ASSERT_EQ(p.endpoint->punches.size(), 1u);
    // The test never calls finish(), so the result and the deletion must follow from cancel()
    // alone.
    p.connect->cancel();
    p.clock.runUntilIdle();
    EXPECT_EQ(p.endpoint->closed, std::vector<std::uint64_t>{p.endpoint->punches[0].connectionID});
    ASSERT_TRUE(p.result);
    EXPECT_EQ(p.error(), Kind::cancelled);
    EXPECT_EQ(p.storedRequests(), 0u);
}

TEST(PhoneConnect, StoreFailures) {
    Phone p;
    p.publish();
    // Set after the presence is in place, so the failure hits the write of the request. putRecord
    // is not counted as a modifyRecords call, which is why exactly 1 is expected below.
    p.db->failNext(Op::modifyRecords, RecordDatabaseError{RecordDatabaseError::Code::networkFailure, "down", {}, {}});
    p.run();
    EXPECT_EQ(p.error(), RemoteAccessError(RemoteSignalingError::network()));
    EXPECT_EQ(p.db->calls(Op::modifyRecords), 1); // no deletion attempted

    Phone t;
    // No presence is needed, because reading it is the step that fails. The store's "not
    // authenticated" reaches the caller as a missing account, which the user has to set up.
    t.db->failNext(Op::fetchRecord, RecordDatabaseError{RecordDatabaseError::Code::notAuthenticated, "no", {}, {}});
    t.run();
    EXPECT_EQ(t.error(), RemoteAccessError(RemoteSignalingError::noAccount()));
    EXPECT_TRUE(t.error().isSetupIssue());
}

// An error wrapped from signalling is a setup issue exactly when the wrapped kind is one:
// restricted is, network is not. The text of other() takes part in equality.
TEST(RemoteAccessError, SetupIssues) {
    EXPECT_TRUE(RemoteAccessError(Kind::macNotPublished).isSetupIssue());
    EXPECT_TRUE(RemoteAccessError(RemoteSignalingError::restricted()).isSetupIssue());
    EXPECT_FALSE(RemoteAccessError(RemoteSignalingError::network()).isSetupIssue());
    EXPECT_FALSE(RemoteAccessError(Kind::macOffline).isSetupIssue());
    EXPECT_EQ(RemoteAccessError(RemoteSignalingError::other("a")), RemoteAccessError(RemoteSignalingError::other("a")));
    EXPECT_NE(RemoteAccessError(RemoteSignalingError::other("a")), RemoteAccessError(RemoteSignalingError::other("b")));
}
