// Disconnect actions, larger text and pairing invites: the server's delayed work, in virtual time.

#include "support/ServerHarness.hpp"

#include "Ombrel/control/Pairing.hpp"

#include <gtest/gtest.h>

using namespace velvane;
using ombrel::ControlMessage;
using ombrel::DisconnectAction;
using namespace std::chrono_literals;

namespace {

// Leaving out live sends no value for it, which is different from sending false. The first
// preference stays false throughout.
ControlMessage prefs(DisconnectAction action, std::optional<bool> live = std::nullopt) {
    return ControlMessage::Preferences{{false, action, live}};
}

// Each scenario starts with two signed-in phones and must move the clock past the delay itself;
// the totals of lock and sleep calls are compared once it returns. A phone that said Leaving has
// its action run 3 s after it goes, one that merely dropped 60 s after.
TEST(DisconnectActions, DelaysSkipsAndCancellations) {
    struct Case {
        const char* name;
        std::function<void(ServerHarness&, ServerHarness::Phone& a, ServerHarness::Phone& b)> scenario;
        int locks, sleeps;
    };
    // Running the harness after each message makes the server handle it before the scenario's next
    // step, so the order written is the order seen.
    auto send = [](ServerHarness& h, ServerHarness::Phone& p, ControlMessage m) {
        p.send(std::move(m));
        h.run();
    };
    // Closes without a Leaving message. Unless the scenario sent one before, the server treats
    // this as a lost connection and uses the long delay.
    auto drop = [](ServerHarness& h, ServerHarness::Phone& p) {
        p.connection->close();
        h.run();
    };
    const std::vector<Case> cases = {
        {"leaving: lock 3 s later", [&](auto& h, auto& a, auto&) {
             send(h, a, prefs(DisconnectAction::lock));
             send(h, a, ControlMessage::Leaving{});
             drop(h, a);
             // Checks both sides of the limit: at 2999 ms nothing has happened, and the next
             // millisecond makes 3000.
             h.clock.advance(2999ms);
             EXPECT_EQ(h.power->lockCalls, 0);
             h.clock.advance(1ms);
         }, 1, 0},
        {"dropped: lock 60 s later", [&](auto& h, auto& a, auto&) {
             send(h, a, prefs(DisconnectAction::lock));
             drop(h, a);
             h.clock.advance(59s);
             EXPECT_EQ(h.power->lockCalls, 0);
             h.clock.advance(1s);
         }, 1, 0},
        {"nothing leaves an earlier pending action as it is", [&](auto& h, auto& a, auto& b) {
             // B has sent no preferences, so its drop brings no action of its own. It must neither
             // cancel nor replace A's, which still runs 60 s after A dropped.
             send(h, a, prefs(DisconnectAction::sleep));
             drop(h, a);
             drop(h, b);
             h.clock.advance(60s);
         }, 0, 1},
        {"another phone's startVideo cancels", [&](auto& h, auto& a, auto& b) {
             send(h, a, prefs(DisconnectAction::sleep));
             drop(h, a);
             // The video starts 30 s into A's 60 s delay. The clock then goes on to 90 s, well
             // past the old deadline, so an action that was merely postponed to 60 s would show
             // up.
             h.clock.advance(30s);
             send(h, b, ControlMessage::StartVideo{{1280, 30, 1'000'000}});
             h.clock.advance(60s);
         }, 0, 0},
        {"skipped while another phone has started video in its session", [&](auto& h, auto& a, auto& b) {
             // B's stream has already stopped when A drops. Having started video once during the
             // session is enough to hold the action back.
             send(h, b, ControlMessage::StartVideo{{1280, 30, 1'000'000}});
             send(h, b, ControlMessage::StopVideo{});
             send(h, a, prefs(DisconnectAction::lock));
             drop(h, a);
             h.clock.advance(60s);
         }, 0, 0},
        {"a live session cancels and skips", [&](auto& h, auto& a, auto& b) {
             send(h, a, prefs(DisconnectAction::lock));
             drop(h, a);
             // The live flag arrives after the action was scheduled, so it has to clear it at
             // once; the check comes before the clock moves. The remaining 60 s show that nothing
             // fires later.
             send(h, b, prefs(DisconnectAction::nothing, true));
             EXPECT_FALSE(h.server->hasPendingDisconnectAction());
             h.clock.advance(60s);
         }, 0, 0},
        {"the newest wins", [&](auto& h, auto& a, auto& b) {
             // A's lock would be due at 60 s. B drops at 10 s and puts its sleep in that place,
             // due at 70 s. After 59 more seconds the clock shows 69 s: the lock's time has passed
             // without a lock, and the sleep is one second away.
             send(h, a, prefs(DisconnectAction::lock));
             send(h, b, prefs(DisconnectAction::sleep));
             drop(h, a);
             h.clock.advance(10s);
             drop(h, b);
             h.clock.advance(59s);
             EXPECT_EQ(h.power->suspendCalls, 0);
             h.clock.advance(1s);
         }, 0, 1},
        {"the sleep command: no action when its connection drops", [&](auto& h, auto& a, auto&) {
             // The one sleep counted is the command itself. The drop that follows must not add the
             // lock the phone had asked for, even after 120 s.
             send(h, a, prefs(DisconnectAction::lock));
             send(h, a, ControlMessage::Command{ombrel::MacCommand::sleep});
             drop(h, a);
             h.clock.advance(120s);
         }, 0, 1},
        {"a refused lock is logged, nothing breaks", [&](auto& h, auto& a, auto&) {
             // The expected count is still 1, because the fake counts the attempt even though it
             // refuses it.
             h.power->refuseLock = true;
             send(h, a, prefs(DisconnectAction::lock));
             send(h, a, ControlMessage::Leaving{});
             drop(h, a);
             h.clock.advance(3s);
         }, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case keeps call counts and pending actions from reaching the next
        // one.
        ServerHarness h;
        auto& a = h.preparePhone("A");
        auto& b = h.preparePhone("B");
        h.buildAndStart();
        h.connectAndRun(a);
        h.connectAndRun(b);
        c.scenario(h, a, b);
        EXPECT_EQ(h.power->lockCalls, c.locks);
        EXPECT_EQ(h.power->suspendCalls, c.sleeps);
    }
}

// A connection that hasn't finished its handshake appears among the clients but must not count as
// a phone in use. Otherwise anyone able to connect could keep the lock from happening.
TEST(DisconnectActions, AConnectedButNotSignedInPhoneDoesNotSkip) {
    ServerHarness h;
    auto& a = h.preparePhone("A");
    auto& stranger = h.preparePhone("Stranger", false);
    h.buildAndStart();
    h.connectAndRun(a);
    a.send(prefs(DisconnectAction::lock));
    a.send(ControlMessage::Leaving{});
    h.run();
    a.connection->close();
    h.run();
    h.connect(stranger);
    // Held back before the clock runs again; connect() alone doesn't complete the handshake, so
    // the phone can't sign in first.
    stranger.transport->holdSends(true); // stays in its handshake
    h.clock.advance(3s);
    // A has gone, so the one client left is the stranger. The lock runs although the list isn't
    // empty.
    EXPECT_EQ(h.server->clients().size(), 1u);
    EXPECT_EQ(h.power->lockCalls, 1);
}

// Kept apart from the GoogleTest fixture so that a table test can build a fresh world for each
// case. The phones are references obtained from h, so h has to be declared before them.
struct LargerTextWorld {
    ServerHarness h;
    ServerHarness::Phone& a = h.preparePhone("A");
    ServerHarness::Phone& b = h.preparePhone("B");
    void setUp() {
        h.useTwoDisplays();
        // Both displays offer a larger mode, which matters when a phone moves from one to the
        // other.
        h.scaler->withLargerMode = {1, 2};
        h.buildAndStart();
        h.connectAndRun(a);
        h.connectAndRun(b);
        // Throws away what A received while signing in, so later checks see just what the video
        // caused.
        a.takeMessages();
    }
    void send(ServerHarness::Phone& p, ControlMessage m) {
        p.send(std::move(m));
        h.run();
    }
    ControlMessage video() { return ControlMessage::StartVideo{{1280, 30, 4'000'000}}; }
};

struct LargerText : ::testing::Test, LargerTextWorld {
    void SetUp() override { setUp(); }
};

// The display is switched before the stream is made, so a single stream is created and it already
// has the new size. After the stop the mode is kept for 15 s: still there at 14 s, given back one
// second later.
TEST_F(LargerText, WatchedDisplaySwitchesAndLingersFifteenSecondsAfterStop) {
    send(a, video());
    EXPECT_EQ(h.scaler->switched, (DisplayScaling::DisplaySet{1}));
    auto messages = a.takeMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(std::holds_alternative<ControlMessage::DisplayChanged>(messages[0]))
        << "displayChanged, then a stream of the new size";
    EXPECT_EQ(h.screens->made.size(), 1u) << "no separate stream start before the switch";

    send(a, ControlMessage::StopVideo{});
    EXPECT_EQ(h.server->lingeringDisplays(), (std::set<std::uint32_t>{1}));
    h.clock.advance(14s);
    EXPECT_EQ(h.scaler->switched, (DisplayScaling::DisplaySet{1}));
    h.clock.advance(1s);
    EXPECT_TRUE(h.scaler->switched.empty());
    EXPECT_TRUE(h.server->lingeringDisplays().empty());
}

// Video returns 10 s into the 15 s grace period. The further 30 s run far beyond the old deadline,
// so a timer left behind would be noticed, and the equal apply count shows that the mode wasn't
// even set again.
TEST_F(LargerText, RestartWithinTheGracePeriodChangesNothing) {
    send(a, video());
    const auto applies = h.scaler->applied.size();
    send(a, ControlMessage::StopVideo{});
    h.clock.advance(10s);
    send(a, video());
    h.clock.advance(30s);
    EXPECT_EQ(h.scaler->applied.size(), applies);
    EXPECT_EQ(h.scaler->switched, (DisplayScaling::DisplaySet{1}));
}

// In these cases the mode goes back without the 15 s grace period. The clock isn't moved that far,
// so a display that lingered would still be switched when checked.
TEST_F(LargerText, RestoredAtOnceInTheRestoreNowCases) {
    struct Case {
        const char* name;
        std::function<void(LargerTextWorld&)> end;
    };
    const std::vector<Case> cases = {
        {"leaving", [](LargerTextWorld& t) {
             t.send(t.a, ControlMessage::Leaving{});
             t.a.connection->close();
         }},
        {"the setting turned off", [](LargerTextWorld& t) { t.h.server->setLargerTextWhileConnected(false); }},
        {"screen capture revoked", [](LargerTextWorld& t) {
             t.h.probe.screenCapture = false;
             // Permissions are read on a 2 s tick, so this is the least wait that makes the server
             // notice, and it is well short of the grace period.
             t.h.clock.advance(2s);
         }},
        {"switched to another display", [](LargerTextWorld& t) { t.send(t.a, ControlMessage::SelectDisplay{2}); }},
        {"disconnected from the menu", [](LargerTextWorld& t) { t.h.server->disconnect(t.h.client(t.a)->id); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The setting, permissions and connections changed by one case would spoil the next, so
        // each gets a world of its own and the fixture's stays unused.
        LargerTextWorld t;
        t.setUp();
        t.send(t.a, t.video());
        ASSERT_TRUE(t.h.scaler->switched.count(1));
        c.end(t);
        t.h.run();
        // Asks about display 1 alone: after moving to display 2, which has a larger mode as well,
        // the set needn't be empty.
        EXPECT_FALSE(t.h.scaler->switched.count(1));
        EXPECT_FALSE(t.h.server->lingeringDisplays().count(1));
    }
}

// The grace period belongs to the display, not the phone: it begins when the last watcher stops.
// A's stop therefore starts nothing while B still watches. A stream that fails to start gets no
// grace period.
TEST_F(LargerText, TwoWatchersKeepTheModeAndAFailedStartGivesItBack) {
    send(a, video());
    send(b, video());
    send(a, ControlMessage::StopVideo{});
    EXPECT_TRUE(h.server->lingeringDisplays().empty());
    send(b, ControlMessage::StopVideo{});
    EXPECT_EQ(h.server->lingeringDisplays(), (std::set<std::uint32_t>{1}));

    send(a, video());
    h.screens->made.back()->finishStart(StreamStartFailure::failed("The display to stream wasn't found."));
    h.run();
    EXPECT_TRUE(h.scaler->switched.empty()) << "given back at once after a failed start";
}

// A display that refused the switch is remembered, so a second start makes no further attempt.
// Setting the same value leaves that memory alone; a real change clears it once and stores the new
// setting.
TEST_F(LargerText, FailedSwitchIsNotRetriedUntilTheSettingChanges) {
    h.scaler->failing = {1};
    send(a, video());
    EXPECT_TRUE(h.scaler->switched.empty());
    const auto applies = h.scaler->applied.size();
    send(a, video());
    EXPECT_EQ(h.scaler->applied.size(), applies);
    h.server->setLargerTextWhileConnected(true); // same value: nothing
    EXPECT_EQ(h.scaler->clearedFailures, 0);
    h.server->setLargerTextWhileConnected(false);
    EXPECT_EQ(h.defaults->boolean("largerTextWhileConnected"), false);
    EXPECT_EQ(h.scaler->clearedFailures, 1);
}

// Open views are counted: two begins and two ends go 1, 2, 1, 0, and the invite goes when the
// count reaches 0. A further end must not take it below 0, or the next begin would fail to open
// pairing.
TEST(PairingInvites, ShareReplaceAndRenew) {
    ServerHarness h;
    h.buildAndStart();
    h.server->beginPairing();
    auto first = *h.server->pairingInvite();
    EXPECT_EQ(first.port, 47470);
    EXPECT_EQ(first.hosts, h.hosts);
    EXPECT_EQ(first.name, "Studio");
    h.server->beginPairing();
    EXPECT_EQ(*h.server->pairingInvite(), first) << "a second view shares the invite";
    h.server->endPairing();
    EXPECT_TRUE(h.trust->isPairingOpen()) << "one view still open";
    h.server->endPairing();
    EXPECT_FALSE(h.trust->isPairingOpen());
    EXPECT_FALSE(h.server->pairingInvite());
    h.server->endPairing(); // unmatched: nothing
    h.server->beginPairing();
    EXPECT_NE(h.server->pairingInvite()->secret, first.secret) << "closing dropped the invite";

    // Left open past its lifetime, the invite is renewed rather than left to expire on screen.
    auto shown = *h.server->pairingInvite();
    // The view remains open here, with no begin or end in between; time alone brings the new
    // secret.
    h.clock.advance(CompanionServer::inviteLifetime);
    EXPECT_NE(h.server->pairingInvite()->secret, shown.secret);
    EXPECT_TRUE(h.trust->isPairingOpen());
}

// An invite's secret works once. When the first phone has paired, the shown invite is replaced at
// once, the old secret is refused as expired, and the second phone gets in with the current one.
TEST(PairingInvites, APhonePairsWithTheShownInviteAndAFreshOneReplacesIt) {
    ServerHarness h;
    auto& phone = h.preparePhone("New", false);
    auto& second = h.preparePhone("Second", false);
    h.buildAndStart();
    h.server->beginPairing();
    auto invite = *h.server->pairingInvite();
    h.connect(phone, invite.secret);
    h.run();
    ASSERT_TRUE(phone.sessionInfo());
    ASSERT_TRUE(h.server->justPaired());
    EXPECT_EQ(h.server->justPaired()->name, "New");
    EXPECT_EQ(h.server->trustedDevices().size(), 1u);
    EXPECT_NE(h.server->pairingInvite()->secret, invite.secret);

    h.connect(second, invite.secret);
    h.run();
    ASSERT_TRUE(second.isClosed());
    // The refusal has to be the last event received; std::get throws if it holds another kind.
    EXPECT_EQ(std::get<ombrel::ControlConnection::Rejected>(second.events.back()).reason, TrustStore::expiredText);
    h.connect(second, h.server->pairingInvite()->secret);
    h.run();
    EXPECT_TRUE(second.sessionInfo());
    EXPECT_EQ(h.server->justPaired()->name, "Second");
}

} // namespace
