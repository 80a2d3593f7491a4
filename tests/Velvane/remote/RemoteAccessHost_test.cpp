/*
 * Runs a RemoteAccessHost against an in-memory record database, a fake punching endpoint and a
 * simulated clock. A stored connect request travels as a push from the database to the host, which
 * checks for requests and starts a punch; when that punch finishes, the handler given to start()
 * receives a session. Work posted to the queue waits for the clock, so tests act first, then call
 * runUntilIdle, then look at the result. Two table tests need no host: they check how responder
 * states become host statuses and how those become the line shown to the user.
 */
#include "Velvane/remote/RemoteAccessHost.hpp"
#include "Velvane/remote/RemoteAccessStatusLine.hpp"

#include "Ombrel/remote/RendezvousRecords.hpp"
#include "Ombrel/remote/RendezvousSignaling.hpp"

#include "support/FakePunchingEndpoint.hpp"
#include "support/InMemoryRecordDatabase.hpp"
#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

using namespace velvane;
using namespace ombrel;
using namespace std::chrono_literals;
using Status = RemoteAccessHosting::Status;
using R = RemoteAccessResponder;
using Op = InMemoryRecordDatabase::Operation;

namespace {

// Drops whatever it is given. The tests need it for its address alone, to tell which endpoint a
// session carries.
class NullMedia final : public RemoteMediaEndpoint {
public:
    void setMediaHandler(std::uint64_t, QueuePtr, std::function<void(std::span<const std::uint8_t>)>) override {}
    void sendMediaBatch(std::vector<Bytes>, std::uint64_t) override {}
};

// The factories built in make() capture this fixture and read its flags when they are called, not
// when they are built. A test can therefore change hasBackend or endpointFails after make(), even
// between two calls of start(). GoogleTest builds a new fixture for each test, so the counter and
// the recorded statuses begin empty.
class RemoteHost : public ::testing::Test {
protected:
    SimulatedClock clock;
    // Members are initialized in declaration order, so the clock has to come before this queue,
    // and the queue before the database that takes it.
    QueuePtr main = clock.makeQueue("main");
    std::shared_ptr<InMemoryRecordDatabase> db = std::make_shared<InMemoryRecordDatabase>(main);
    std::shared_ptr<FakePunchingEndpoint> punching = std::make_shared<FakePunchingEndpoint>();
    std::shared_ptr<NullMedia> media = std::make_shared<NullMedia>();
    bool hasBackend = true;
    bool endpointFails = false;
    // Counts endpoints that were really built: the factory throws before it reaches the increment.
    int endpointsMade = 0;
    std::function<void(RecordPush)> pushes;
    std::vector<Status> observed;

    std::shared_ptr<RemoteAccessHost> make() {
        RemoteAccessHost::Factories f;
        f.backend = [this](std::function<void(RecordPush)> onPush) -> std::shared_ptr<RemoteSignaling> {
            if (!hasBackend) return nullptr;
            pushes = onPush;
            // The database gets the host's own push callback, so storing a record is enough to
            // wake the host and a test needn't call it directly.
            db->setPushHandler(onPush);
            return RendezvousSignaling::make(db, main, clock);
        };
        f.endpoint = [this] {
            if (endpointFails) throw std::runtime_error("no socket");
            ++endpointsMade;
            RemoteAccessHost::Endpoint e;
            e.punching = punching;
            e.media = media;
            e.candidates = [](QueuePtr q, std::function<void(RemoteCandidates)> done) {
                // Posting the answer keeps it out of the factory call, so candidates arrive once
                // the clock has run. Tests that expect ready must run the clock first.
                q->post([done] {
                    done(RemoteCandidates{{*SocketAddress::parse("203.0.113.5:4000")},
                                          {*SocketAddress::parse("203.0.113.5:4000")}});
                });
            };
            return e;
        };
        auto host = RemoteAccessHost::make("mac", f, main, clock);
        // Set before the host is handed out, so the statuses that start() causes are recorded too.
        host->setStatusObserver([this](Status s) { observed.push_back(s); });
        return host;
    }
    // Plays the calling side. The request is addressed to "mac", the name make() gives the host,
    // and is stamped with the simulated wall time that the signaling also uses. The id is replaced
    // with a fixed one so that two requests stay distinct records.
    void storeRequest(const std::string& id) {
        auto r = ConnectRequest::make("mac", {*SocketAddress::parse("198.51.100.9:5000")}, clock.wallNow());
        r.id = id;
        db->putRecord(RendezvousSignaling::zoneName, RendezvousRecords::requestRecord(r));
    }
};

} // namespace

// Only a missing entitlement and a missing account have statuses of their own; the other five
// signaling errors all become error. Ready stays ready even with an empty address list.
TEST(RemoteAccessStatus, ResponderStatusMapping) {
    const std::vector<std::pair<R::Status, Status>> table = {
        {R::Starting{}, Status::starting},
        {R::Ready{{}}, Status::ready},
        {R::Ready{{*SocketAddress::parse("203.0.113.1:1")}}, Status::ready},
        {R::NoPublicAddress{}, Status::noPublicAddress},
        {R::Unavailable{RemoteSignalingError::entitlementMissing()}, Status::unavailableInThisBuild},
        {R::Unavailable{RemoteSignalingError::noAccount()}, Status::signInToICloud},
        {R::Unavailable{RemoteSignalingError::restricted()}, Status::error},
        {R::Unavailable{RemoteSignalingError::temporarilyUnavailable()}, Status::error},
        {R::Unavailable{RemoteSignalingError::network()}, Status::error},
        {R::Unavailable{RemoteSignalingError::quotaExceeded()}, Status::error},
        {R::Unavailable{RemoteSignalingError::other("x")}, Status::error},
    };
    for (const auto& [responder, host] : table) EXPECT_EQ(RemoteAccessHost::applyResponderStatus(responder), host);
}

TEST(RemoteAccessStatus, StatusLineCaptionsAndIcons) {
    using Icon = RemoteAccessStatusLine::Icon;
    struct Row {
        Status status;
        Icon icon;
        bool green;
        std::string_view caption;
    };
    const std::vector<Row> rows = {
        {Status::starting, Icon::globe, false, "Away from home: starting…"},
        {Status::ready, Icon::globe, true, "Away from home: ready (iCloud)"},
        {Status::noPublicAddress, Icon::warning, false, "Away from home: couldn't find this Mac's public address"},
        {Status::signInToICloud, Icon::warning, false, "Away from home: sign in to the rendezvous database on this Mac"},
        {Status::unavailableInThisBuild, Icon::warning, false, "Away from home: unavailable in this build"},
        {Status::error, Icon::warning, false, "Away from home: iCloud isn't responding"},
    };
    // The caption is streamed into the failure text to show which row went wrong. The comment's
    // wording is left open; it just has to be there.
    for (const auto& row : rows) {
        auto line = RemoteAccessStatusLine::of(row.status);
        EXPECT_EQ(line.icon, row.icon) << row.caption;
        EXPECT_EQ(line.green, row.green) << row.caption;
        EXPECT_EQ(line.caption, row.caption);
        EXPECT_FALSE(line.comment.empty());
    }
}

// A null back end settles the status inside start(), before the clock runs, and the endpoint
// factory isn't called at all.
TEST_F(RemoteHost, WithoutABackEndRemoteAccessIsUnavailableInThisBuild) {
    hasBackend = false;
    auto host = make();
    EXPECT_EQ(host->status(), Status::starting);
    host->start([](RemoteAccessHosting::Session) {});
    EXPECT_EQ(host->status(), Status::unavailableInThisBuild);
    EXPECT_FALSE(host->responder());
    EXPECT_EQ(endpointsMade, 0);
    EXPECT_EQ(RemoteAccessStatusLine::of(host->status()).caption, "Away from home: unavailable in this build");
}

// The exception from the factory must not escape start(). Since the failed attempt leaves no
// responder behind, the second call isn't taken for a repeated start and builds everything anew.
TEST_F(RemoteHost, AFailedEndpointShowsAnErrorAndTheNextStartTriesAgain) {
    endpointFails = true;
    auto host = make();
    host->start([](RemoteAccessHosting::Session) {});
    EXPECT_EQ(host->status(), Status::error);
    EXPECT_FALSE(host->responder());
    endpointFails = false;
    host->start([](RemoteAccessHosting::Session) {});
    EXPECT_TRUE(host->responder());
    clock.runUntilIdle();
    EXPECT_EQ(host->status(), Status::ready);
}

// While a responder exists, another start() changes nothing: no second endpoint is made, and its
// handler is dropped, so both sessions go to the first handler.
TEST_F(RemoteHost, StartsOnceAndEverySessionGetsTheSameEndpoint) {
    auto host = make();
    std::vector<RemoteAccessHosting::Session> first;
    int second = 0;
    host->start([&](RemoteAccessHosting::Session s) { first.push_back(s); });
    host->start([&](RemoteAccessHosting::Session) { ++second; });
    EXPECT_EQ(endpointsMade, 1);
    clock.runUntilIdle();
    EXPECT_EQ(observed.back(), Status::ready);

    storeRequest("r1");
    storeRequest("r2");
    clock.runUntilIdle(); // the subscription's pushes ask for a check
    ASSERT_EQ(punching->punches.size(), 2u);
    // Null streams will do, because the checks below look at a session's endpoint and connection
    // ID and don't use the stream.
    punching->finish(0, std::shared_ptr<RemoteStream>());
    punching->finish(1, std::shared_ptr<RemoteStream>());
    clock.runUntilIdle();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(first[0].endpoint, first[1].endpoint);
    EXPECT_EQ(first[0].endpoint.get(), media.get());
    EXPECT_EQ(first[0].connectionID, punching->punches[0].connectionID);
}

// A push causes a fetch when three things hold: its channel carries the store's prefix, its
// subscription is the one for connect requests, and a responder exists. Each refused case breaks
// exactly one of them.
TEST_F(RemoteHost, PushRouting) {
    struct Case {
        const char* name;
        RecordPush push;
        bool started;
        bool checks;
    };
    const std::string channel = std::string(RendezvousSignaling::pushChannelPrefix) + "_0123";
    const std::vector<Case> cases = {
        {"connect request", {channel, RendezvousSignaling::subscriptionID}, true, true},
        {"other subscription", {channel, "another-subscription"}, true, false},
        {"not from the store", {"something_else", RendezvousSignaling::subscriptionID}, true, false},
        {"connect request before any responder", {channel, RendezvousSignaling::subscriptionID}, false, false},
    };
    for (const auto& c : cases) {
        // start() is called in every case, so "before any responder" is reached by withholding the
        // back end, which leaves the host without one.
        hasBackend = c.started;
        auto host = make();
        host->start([](RemoteAccessHosting::Session) {});
        clock.runUntilIdle();
        // Read after the start's own work has settled, so fetches made while starting don't count.
        // The database is shared by all cases and its counter keeps growing, hence the comparison
        // with an earlier value.
        const int before = db->calls(Op::fetchZoneChanges);
        host->handleRemoteNotification(c.push);
        clock.runUntilIdle();
        EXPECT_EQ(db->calls(Op::fetchZoneChanges) > before, c.checks) << c.name;
    }
}
