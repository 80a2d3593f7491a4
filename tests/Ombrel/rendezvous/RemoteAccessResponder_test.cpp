/*
 * Drives the Mac's side of remote access: it checks the account, subscribes, publishes its
 * presence, lists stored requests and punches towards the phones that sent them. Two loops run on
 * simulated time, a poll every 30 s and a refresh of the presence every 25 s, and requestCheck()
 * asks for a listing in between. The fixture puts the real signalling over an in-memory store
 * behind a counting wrapper, so a test can compare the calls made, the records left, the punches
 * started and the statuses reported. Clock, store and responder share one queue, so nothing
 * happens until the clock is run or advanced.
 */
#include "Ombrel/remote/RemoteAccessResponder.hpp"
#include "Ombrel/remote/RendezvousRecords.hpp"
#include "Ombrel/remote/RendezvousSignaling.hpp"

#include "support/FakePunchingEndpoint.hpp"
#include "support/InMemoryRecordDatabase.hpp"
#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

using namespace ombrel;
using namespace std::chrono_literals;
using Op = InMemoryRecordDatabase::Operation;
using Code = RecordDatabaseError::Code;
using R = RemoteAccessResponder;

namespace {

// Builds a store failure that differs only in its code, which is what the tests expect to be
// mapped to a signalling error.
RecordDatabaseError dbError(Code code) {
    RecordDatabaseError e;
    e.code = code;
    e.description = "store said no";
    return e;
}

SocketAddress addr(const char* text) { return *SocketAddress::parse(text); }

// Counts the calls the responder makes, passing them on to the real signalling.
class CountingSignaling final : public RemoteSignaling {
public:
    explicit CountingSignaling(std::shared_ptr<RemoteSignaling> inner) : inner_(std::move(inner)) {}
    int checks = 0, publishes = 0, lists = 0, deletions = 0, subscriptions = 0;
    // The arguments are kept as well as the counts, so tests can look at what was published or
    // deleted and not only how often.
    std::vector<MacPresence> published;
    std::vector<std::vector<std::string>> deleted;

    void checkAccount(Done d) override { ++checks; inner_->checkAccount(std::move(d)); }
    void publish(MacPresence p, Done d) override {
        ++publishes;
        // The copy must be taken before the presence is moved into the inner call.
        published.push_back(p);
        inner_->publish(std::move(p), std::move(d));
    }
    void fetchPresence(std::string m, std::function<void(Outcome<std::optional<MacPresence>>)> d) override {
        inner_->fetchPresence(std::move(m), std::move(d));
    }
    // Passed on without counting, like fetchPresence: reading a presence and posting a request are
    // the phone's steps.
    void post(ConnectRequest r, Done d) override { inner_->post(std::move(r), std::move(d)); }
    void requests(std::string m, std::function<void(Outcome<std::vector<ConnectRequest>>)> d) override {
        ++lists;
        inner_->requests(std::move(m), std::move(d));
    }
    void deleteRequests(std::vector<std::string> ids, Done d) override {
        ++deletions;
        // Recorded before the move and before the outcome is known, so a deletion that fails is
        // listed here too.
        deleted.push_back(ids);
        inner_->deleteRequests(std::move(ids), std::move(d));
    }
    void subscribe(std::string m, Done d) override { ++subscriptions; inner_->subscribe(std::move(m), std::move(d)); }

private:
    std::shared_ptr<RemoteSignaling> inner_;
};

// Holds one responder with its surroundings. Tests set up the store, the account and the gathered
// addresses first, then call make() and start(), or startAvailable() for both.
class Responder : public ::testing::Test {
protected:
    SimulatedClock clock;
    QueuePtr main = clock.makeQueue("main");
    std::shared_ptr<InMemoryRecordDatabase> db = std::make_shared<InMemoryRecordDatabase>(main);
    std::shared_ptr<CountingSignaling> signaling =
        std::make_shared<CountingSignaling>(RendezvousSignaling::make(db, main, clock));
    std::shared_ptr<FakePunchingEndpoint> endpoint = std::make_shared<FakePunchingEndpoint>();
    // The public address is in both lists, the local one only in the first. Each pass reads this
    // member afresh, so a test can change it between two passes.
    RemoteCandidates gathered{{addr("203.0.113.5:4000"), addr("192.168.1.5:4000")}, {addr("203.0.113.5:4000")}};
    std::vector<R::Status> statuses;
    std::vector<ConnectRequest> streamed;
    std::shared_ptr<R> responder;
    const char* zone = RendezvousSignaling::zoneName;

    // Builds the responder without starting it. The callbacks are set here, before start(), so
    // that the first status change is recorded too.
    void make(R::Timing timing = {}) {
        auto candidates = [this](QueuePtr q, std::function<void(RemoteCandidates)> done) {
            q->post([this, done] { done(gathered); });
        };
        responder = R::make("mac", endpoint, signaling, candidates, timing, main, clock);
        responder->onStatusChange = [this](const R::Status& s) { statuses.push_back(s); };
        responder->onStream = [this](std::shared_ptr<RemoteStream>, const ConnectRequest& r) { streamed.push_back(r); };
    }
    // Leaves the responder ready with its first listing already done, so tests that count calls
    // compare with the counts taken after this.
    void startAvailable(R::Timing timing = {}) {
        make(timing);
        responder->start();
        clock.runUntilIdle();
        ASSERT_TRUE(responder->isAvailable());
    }
    // Puts a request straight into the store, as if a phone had posted it. The defaults are well
    // formed: 60 s to live, one candidate and a 16-byte token. The connection ID stays the one
    // drawn by make(), so requests can be told apart by it.
    ConnectRequest store(std::string id, Duration expiresIn = 60s, std::size_t candidates = 1, std::size_t token = 16) {
        auto r = ConnectRequest::make("mac", {}, clock.wallNow());
        r.id = std::move(id);
        // The expiry counts from simulated time, and the cast fits the duration to the clock's own
        // tick.
        r.expiresAt = clock.wallNow() + std::chrono::duration_cast<WallTime::duration>(expiresIn);
        r.candidates.assign(candidates, addr("198.51.100.9:5000"));
        r.token.resize(token);
        db->putRecord(zone, RendezvousRecords::requestRecord(r));
        return r;
    }
    // The presence lives in the same zone under the name "mac" and is not a request, so it is left
    // out.
    std::size_t storedRequests() const { return db->recordCount(zone) - (db->record(zone, "mac") ? 1 : 0); }
};

} // namespace

TEST_F(Responder, StartsOnceAndBecomesReady) {
    make();
    responder->start();
    // The second call must change nothing. A second pair of loops would show up as extra calls
    // here and as extra polls below.
    responder->start();
    clock.runUntilIdle();
    EXPECT_EQ(signaling->checks, 1);
    EXPECT_EQ(signaling->subscriptions, 1);
    EXPECT_EQ(signaling->publishes, 1);
    EXPECT_EQ(signaling->lists, 1); // the first check follows the first subscription
    ASSERT_EQ(statuses.size(), 1u);
    // The status names only the public address, while the published presence also carries the
    // local one.
    EXPECT_EQ(statuses[0], R::Status(R::Ready{{addr("203.0.113.5:4000")}}));
    EXPECT_EQ(signaling->published[0].candidates,
              (std::vector<SocketAddress>{addr("203.0.113.5:4000"), addr("192.168.1.5:4000")}));
    EXPECT_EQ(signaling->published[0].protocolVersion, 5);
    // One pair of loops: one poll every 30 s, one refresh every 25 s.
    clock.advance(60s);
    // One listing at the start and one poll each at 30 s and 60 s make 3.
    EXPECT_EQ(signaling->lists, 3);
}

TEST_F(Responder, SetupIssuesAndTheirWaits) {
    // A build the store refuses: final for the run, nothing polled or retried.
    db->failNext(Op::accountStatus, dbError(Code::missingEntitlement));
    make();
    responder->start();
    // Long enough for ten of the one-minute waits that follow a missing account, yet the check
    // count stays at 1.
    clock.advance(600s);
    EXPECT_EQ(responder->status(), R::Status(R::Unavailable{RemoteSignalingError::entitlementMissing()}));
    EXPECT_EQ(signaling->checks, 1);
    EXPECT_EQ(signaling->lists, 0);
    // A push must not wake a responder that has given up for this run.
    responder->requestCheck();
    clock.runUntilIdle();
    EXPECT_EQ(signaling->lists, 0);
}

TEST_F(Responder, NoAccountIsCheckedAgainAfterAMinute) {
    db->account = RecordAccountStatus::noAccount;
    make();
    responder->start();
    clock.runUntilIdle();
    EXPECT_EQ(responder->status(), R::Status(R::Unavailable{RemoteSignalingError::noAccount()}));
    EXPECT_FALSE(responder->isAvailable());
    // One millisecond short of the minute nothing has been asked again and no second status has
    // been reported.
    clock.advance(60s - 1ms);
    EXPECT_EQ(signaling->checks, 1);
    EXPECT_EQ(statuses.size(), 1u);
    db->account = RecordAccountStatus::available;
    clock.advance(1ms);
    EXPECT_EQ(signaling->checks, 2);
    // The subscription is made only once the account is there, so the failed first check has not
    // used one up.
    EXPECT_EQ(signaling->subscriptions, 1);
    EXPECT_TRUE(responder->isAvailable());
    EXPECT_EQ(statuses.size(), 2u);
}

TEST_F(Responder, PublishFailureWaitsAndRetriesWithoutCheckingTheAccount) {
    make();
    // Two failures are queued: the first publish takes one and the retry at 25 s the other, so the
    // third publish at 50 s succeeds.
    db->failNext(Op::modifyRecords, dbError(Code::serviceUnavailable));
    db->failNext(Op::modifyRecords, dbError(Code::serviceUnavailable));
    responder->start();
    clock.runUntilIdle();
    EXPECT_EQ(responder->status(), R::Status(R::Unavailable{RemoteSignalingError::temporarilyUnavailable()}));
    clock.advance(25s); // the same error again: no new report
    EXPECT_EQ(signaling->publishes, 2);
    EXPECT_EQ(statuses.size(), 1u);
    clock.advance(25s);
    EXPECT_EQ(signaling->publishes, 3);
    // The account passed its check at the start, so a failing publish does not lead back to it.
    EXPECT_EQ(signaling->checks, 1);
    EXPECT_EQ(responder->status(), R::Status(R::Ready{{addr("203.0.113.5:4000")}}));
}

TEST_F(Responder, StatusFollowsWhatWasGathered) {
    // With only a local address the presence is still published, since a phone on the same network
    // may use it, but the status says that no public address was found.
    gathered = {{addr("192.168.1.5:4000")}, {}};
    make();
    responder->start();
    clock.runUntilIdle();
    EXPECT_EQ(responder->status(), R::Status(R::NoPublicAddress{}));
    EXPECT_EQ(signaling->publishes, 1);
    // Nothing at all, or nothing usable: nothing published, and no network.
    gathered = {{addr("0.0.0.0:4000"), addr("224.0.0.251:5353"), addr("192.168.1.9:0")}, {addr("[::]:4000")}};
    // The next pass finds a wildcard, a multicast and a port 0 address, and drops them all. With
    // nothing left the publish is skipped, so the count stays at 1.
    clock.advance(25s);
    EXPECT_EQ(responder->status(), R::Status(R::Unavailable{RemoteSignalingError::network()}));
    EXPECT_EQ(signaling->publishes, 1);
}

// publishedCandidates() remembers the public addresses and their misses from call to call, so the
// steps below form one sequence and cannot be reordered. It is called directly, with no loop
// running.
TEST_F(Responder, PublicAddressSurvivesOneMissedRefresh) {
    make();
    const auto pub = addr("203.0.113.5:4000");
    const auto local = addr("192.168.1.5:4000");
    struct Step {
        RemoteCandidates seen;
        std::vector<SocketAddress> published;
    };
    const std::vector<Step> steps = {
        {{{pub, local}, {pub}}, {pub, local}},
        {{{local}, {}}, {pub, local}}, // first miss: still there
        {{{local}, {}}, {local}},      // second miss: dropped
        {{{pub, local}, {pub}}, {pub, local}},
        {{{local}, {}}, {pub, local}}, // count started again at 0
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(responder->publishedCandidates(steps[i].seen), steps[i].published) << i;
    }
}

TEST_F(Responder, PublishedListOrderAndLimit) {
    make();
    // Ten public addresses fill places 0 to 9 of a list limited to 12, which leaves two places for
    // the five others.
    RemoteCandidates many;
    for (int i = 0; i < 10; ++i) {
        many.publicAddresses.push_back(addr(("203.0.113." + std::to_string(10 + i) + ":4000").c_str()));
    }
    many.addresses = many.publicAddresses;
    for (const char* o : {"[2001:db8::1]:4000", "192.168.1.7:4000", "10.0.0.2:9", "9.9.9.9:1", "172.16.0.1:4000"}) {
        many.addresses.push_back(addr(o));
    }
    auto list = responder->publishedCandidates(many);
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(list[10], addr("10.0.0.2:9")); // text order: "10.0.0.2:9" < "172..." < "192..." < "9.9.9.9:1"
    EXPECT_EQ(list[11], addr("172.16.0.1:4000"));
    // Ports are compared as text too: "10000" comes before "9000" because "1" sorts before "9".
    // IPv4 comes before IPv6.
    EXPECT_TRUE(R::candidateOrder(addr("1.2.3.4:10000"), addr("1.2.3.4:9000")));
    EXPECT_TRUE(R::candidateOrder(addr("9.9.9.9:1"), addr("[::1]:1")));
    EXPECT_FALSE(R::candidateOrder(addr("[::1]:1"), addr("9.9.9.9:1")));
}

// An unchanged set is published again only when 600 s have passed since the last publish, which is
// the 24th pass of 25 s. The last step shows that a changed set does not wait for that.
TEST_F(Responder, HeartbeatRepublishesAnUnchangedPresence) {
    make();
    responder->start();
    clock.runUntilIdle();
    EXPECT_EQ(signaling->publishes, 1);
    // The same set in another order is no change.
    std::swap(gathered.addresses[0], gathered.addresses[1]);
    clock.advance(575s); // passes at 25, 50, ... 575 s: none is 600 s after the publish
    EXPECT_EQ(signaling->publishes, 1);
    clock.advance(25s); // the pass at 600 s
    EXPECT_EQ(signaling->publishes, 2);
    // A changed set is published at the pass that sees it.
    gathered.addresses.push_back(addr("192.168.1.6:4000"));
    clock.advance(25s);
    EXPECT_EQ(signaling->publishes, 3);
}

TEST_F(Responder, ChecksAreCoalesced) {
    startAvailable();
    const int before = signaling->lists;
    // With this delay the listing is still under way 100 ms later, so the next two requests arrive
    // while it runs.
    db->latency = 1s;
    responder->requestCheck();
    clock.advance(100ms);
    EXPECT_TRUE(responder->isChecking());
    responder->requestCheck(); // two pushes while it runs
    responder->requestCheck();
    clock.advance(10s);
    // The two requests made during the run are merged into one more listing, so 2 are added and
    // not 3. The 10.1 s that pass stay short of the 30 s poll, which would add another.
    EXPECT_EQ(signaling->lists, before + 2);
    EXPECT_FALSE(responder->isChecking());
}

TEST_F(Responder, PushWhileUnavailableDoesNothing) {
    db->account = RecordAccountStatus::noAccount;
    make();
    // Asked once before the start and once after the failed account check; neither may list
    // anything.
    responder->requestCheck();
    responder->start();
    clock.runUntilIdle();
    responder->requestCheck();
    clock.runUntilIdle();
    EXPECT_EQ(signaling->lists, 0);
}

TEST_F(Responder, AtMostFourPunchesAndTheRestWait) {
    startAvailable();
    // Six requests compete for four places. Those taken up are deleted from the store, and the two
    // left stay there until a place is free.
    for (int i = 0; i < 6; ++i) store("r" + std::to_string(i));
    responder->requestCheck();
    clock.runUntilIdle();
    ASSERT_EQ(endpoint->punches.size(), 4u);
    EXPECT_EQ(storedRequests(), 2u);
    EXPECT_TRUE(responder->needsCheckAfterPunch());
    for (const auto& p : endpoint->punches) {
        EXPECT_EQ(p.role, RemoteRole::responder);
        // The requests have 60 s left, but a punch lasts 20 s at most.
        EXPECT_DOUBLE_EQ(p.duration, 20);
    }
    // No requestCheck() follows: the end of a punch starts the waiting check by itself, which
    // takes one more request and leaves the last one stored.
    endpoint->finish(0, RemoteConnectError::noPath);
    clock.runUntilIdle();
    EXPECT_EQ(endpoint->punches.size(), 5u); // one place was free
    EXPECT_EQ(storedRequests(), 1u);
    EXPECT_TRUE(streamed.empty());
}

TEST_F(Responder, RefusedRequestsAreDeletedAndNeverPunched) {
    db->keepsCreationTimes = false; // so the phone's own expiry decides
    startAvailable();
    struct Case {
        const char* id;
        Duration expiresIn;
        std::size_t candidates;
        std::size_t token;
        bool punched;
        double duration;
    };
    // The punch lasts as long as the request has left, held between 1 s and 20 s: 5 s stays 5, 500
    // ms becomes 1 and 50 s becomes 20. Exactly four cases are punched, which matches the limit on
    // punches at once; a fifth would wait in the store and break the count of 0 below.
    const std::vector<Case> cases = {
        {"expired", 0s, 1, 16, false, 0},
        {"seventeen", 30s, 17, 16, false, 0},
        {"none", 30s, 0, 16, false, 0},
        {"short-token", 30s, 1, 15, false, 0},
        {"far", 121s, 1, 16, false, 0},
        {"near-limit", 119s, 1, 16, true, 20},
        {"five", 5s, 1, 16, true, 5},
        {"half", 500ms, 1, 16, true, 1},
        {"fifty", 50s, 1, 16, true, 20},
    };
    for (const auto& c : cases) store(c.id, c.expiresIn, c.candidates, c.token);
    responder->requestCheck();
    clock.runUntilIdle();
    EXPECT_EQ(storedRequests(), 0u);
    std::size_t punched = 0;
    // The punched cases are matched with the punches by position, so this relies on requests being
    // taken in the order they were stored.
    for (const auto& c : cases) {
        if (!c.punched) continue;
        ASSERT_LT(punched, endpoint->punches.size());
        EXPECT_DOUBLE_EQ(endpoint->punches[punched].duration, c.duration) << c.id;
        ++punched;
    }
    EXPECT_EQ(endpoint->punches.size(), 4u);
}

TEST_F(Responder, HandledRequestComingBackIsRefusedAgain) {
    startAvailable();
    auto r = store("again", 60s);
    // Deleting this one record fails until the failure is cleared, so the request is seen again
    // after it was punched.
    db->failItem("again", dbError(Code::serverRecordChanged));
    responder->requestCheck();
    clock.runUntilIdle();
    ASSERT_EQ(endpoint->punches.size(), 1u);
    EXPECT_EQ(storedRequests(), 1u); // the deletion failed
    db->clearItemFailure("again");
    // The request is now known by its ID, so it gets no second punch, only another attempt at
    // deletion, which succeeds.
    responder->requestCheck();
    clock.runUntilIdle();
    EXPECT_EQ(endpoint->punches.size(), 1u);
    EXPECT_EQ(storedRequests(), 0u);
    EXPECT_EQ(signaling->deleted.back(), std::vector<std::string>{"again"});
}

TEST_F(Responder, HandledLastsUntilTheLaterExpiry) {
    startAvailable();
    // The store's time gives 60 s; the phone claimed 100 s: remembered for 100 s.
    auto r = store("later", 100s);
    responder->requestCheck();
    clock.runUntilIdle();
    // Handled requests are kept by ID with the time until which they are remembered.
    ASSERT_EQ(responder->handled().count("later"), 1u);
    EXPECT_EQ(responder->handled().at("later"), r.expiresAt);
}

TEST_F(Responder, FailedFetchChangesNothing) {
    startAvailable();
    store("r1");
    // The listing reads the zone's changes, so this makes the check itself fail.
    db->failNext(Op::fetchZoneChanges, dbError(Code::networkFailure));
    const auto status = responder->status();
    responder->requestCheck();
    clock.runUntilIdle();
    EXPECT_TRUE(endpoint->punches.empty());
    // The request must not be marked as handled, or a later check would refuse it. Unlike a failed
    // publish, a failed listing leaves the status alone.
    EXPECT_TRUE(responder->handled().empty());
    EXPECT_EQ(responder->status(), status);
    EXPECT_FALSE(responder->isChecking());
}

TEST_F(Responder, StreamsGoToTheOwnerOnce) {
    startAvailable();
    auto a = store("ok");
    auto b = store("fails");
    responder->requestCheck();
    clock.runUntilIdle();
    ASSERT_EQ(endpoint->punches.size(), 2u);
    // Finds the punch by connection ID and so does not depend on the order in which the two were
    // started. The other one is then 1 - okIndex.
    const std::size_t okIndex = endpoint->punches[0].connectionID == a.connectionID ? 0 : 1;
    endpoint->finish(okIndex, std::shared_ptr<RemoteStream>());
    endpoint->finish(1 - okIndex, RemoteConnectError::noPath);
    clock.runUntilIdle();
    ASSERT_EQ(streamed.size(), 1u);
    EXPECT_EQ(streamed[0].id, "ok");
    EXPECT_EQ(streamed[0].connectionID, a.connectionID);
    EXPECT_NE(b.connectionID, a.connectionID);
    // Both endings, with a stream and without, must give their place back.
    EXPECT_EQ(responder->activePunches(), 0);
}

TEST_F(Responder, StopEndsTheLoopsButNotTheChecks) {
    startAvailable();
    responder->stop();
    // Counted after stop(), so only later calls matter. The 120 s would otherwise hold four polls
    // and four refreshes.
    const int lists = signaling->lists;
    const int publishes = signaling->publishes;
    clock.advance(120s);
    EXPECT_EQ(signaling->lists, lists);
    EXPECT_EQ(signaling->publishes, publishes);
    EXPECT_FALSE(responder->isAvailable());
}
