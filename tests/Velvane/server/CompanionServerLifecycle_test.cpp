/*
 * Takes a CompanionServer through start, restart, failure and sleep, with the tests playing the
 * network: in a server that was merely built, no listener or media server is ready until a test
 * reports it. A report can lead to queued work, such as replacing a failed listener, so the
 * harness must run before the replacement is looked at. The later tests rely on the server's 2 s
 * tick, on which it notices silent phones and changed permissions.
 */
#include "support/ServerHarness.hpp"

#include <gtest/gtest.h>

using namespace velvane;
using ombrel::ControlMessage;
using namespace std::chrono_literals;
using Status = CompanionServer::Status;

namespace {

// The control listener and the media server report independently, and one status has to cover
// both. A port already in use is answered with one retry on another port and isn't shown; other
// failures are shown as they are.
TEST(CompanionServerLifecycle, StatusFollowsTheListenerAndTheMediaServer) {
    using ombrel::ControlListener;
    using ombrel::MediaListener;
    struct Case {
        const char* name;
        std::function<void(ServerHarness&)> events;
        Status expected;
        // Stays empty when the media server hasn't become ready, whatever the status says.
        std::optional<std::uint16_t> mediaPort;
    };
    const std::vector<Case> cases = {
        {"both ready", [](ServerHarness& h) {
             h.network->mediaServers.back().report(MediaListener::Ready{47470});
             h.listener().report(ControlListener::Ready{47470});
         }, CompanionServer::Advertising{47470}, 47470},
        {"control port taken: another port, no failure shown", [](ServerHarness& h) {
             h.network->mediaServers.back().report(MediaListener::Ready{47470});
             h.listener().report(ControlListener::Failed{"Address already in use", true});
             // The replacement is made in queued work. Before this call, h.listener() would still
             // be the failed one.
             h.run();
             EXPECT_TRUE(h.network->listeners.front()->stopped) << "the failed listener is stopped";
             // Port 0 asks the system to choose any free port, so the number is known once the
             // listener reports it.
             EXPECT_EQ(h.listener().requestedPort, 0);
             h.listener().report(ControlListener::Ready{50123});
         }, CompanionServer::Advertising{50123}, 47470},
        {"media port taken: another port, status unchanged", [](ServerHarness& h) {
             h.network->mediaServers.back().report(MediaListener::Failed{"Address already in use", true});
             h.run();
             EXPECT_EQ(h.network->mediaServers.back().requestedPort, 0);
             EXPECT_TRUE(h.network->mediaServers.front().listener->cancelled) << "stopped, not just dropped";
             h.network->mediaServers.back().report(MediaListener::Ready{50124});
             h.listener().report(ControlListener::Ready{47470});
         }, CompanionServer::Advertising{47470}, 50124},
        {"media failure stays shown once the listener is ready", [](ServerHarness& h) {
             // With the flag false there is no retry. The text gets the prefix "Video: " and must
             // survive the listener's later Ready, which would otherwise hide the failure behind
             // Advertising.
             h.network->mediaServers.back().report(MediaListener::Failed{"Permission denied", false});
             h.run();
             h.listener().report(ControlListener::Ready{47470});
         }, CompanionServer::Failed{"Video: Permission denied"}, std::nullopt},
        {"listener fails for another reason", [](ServerHarness& h) {
             h.network->mediaServers.back().report(MediaListener::Ready{47470});
             h.listener().report(ControlListener::Failed{"Network is down", false});
         }, CompanionServer::Failed{"Network is down"}, 47470},
        {"the any-port listener fails too", [](ServerHarness& h) {
             // The first failure leads to the any-port attempt; the second, though reported the
             // same way, is final, so the server can't retry forever.
             h.listener().report(ControlListener::Failed{"Address already in use", true});
             h.run();
             h.listener().report(ControlListener::Failed{"Address already in use", true});
         }, CompanionServer::Failed{"Address already in use"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerHarness h;
        h.build();
        EXPECT_EQ(h.server->status(), Status(CompanionServer::Stopped{}));
        h.server->start();
        // Starting is set within start() itself, before anything is reported or run.
        EXPECT_EQ(h.server->status(), Status(CompanionServer::Starting{}));
        c.events(h);
        h.run();
        EXPECT_EQ(h.server->status(), c.expected);
        EXPECT_EQ(h.server->mediaPort(), c.mediaPort);
    }
}

// Until the listener reports a port, an invite carries 47470. After the move to 50200, a newly
// opened one must carry that, or a phone would call a port where nothing listens.
TEST(CompanionServerLifecycle, InviteCarriesThePortTheListenerMovedTo) {
    ServerHarness h;
    h.build();
    h.server->start();
    h.server->beginPairing();
    EXPECT_EQ(h.server->pairingInvite()->port, 47470) << "before the listener reported a port";
    // Closing drops the first invite, so the next beginPairing() has to build a new one.
    h.server->endPairing();
    h.listener().report(ombrel::ControlListener::Failed{"Address already in use", true});
    h.run();
    h.listener().report(ombrel::ControlListener::Ready{50200});
    h.run();
    h.server->beginPairing();
    EXPECT_EQ(h.server->pairingInvite()->port, 50200);
    EXPECT_EQ(h.server->pairingInvite()->hosts, h.hosts);
}

// A repeated start() must not open a second listener on the same port. A restart does replace both
// listener and media server, and closes the sessions that depended on the old ones.
TEST(CompanionServerLifecycle, SecondStartChangesNothingAndRestartClosesLocalSessions) {
    ServerHarness h;
    auto& phone = h.preparePhone("Pocket");
    h.buildAndStart();
    h.server->start();
    EXPECT_EQ(h.network->listeners.size(), 1u);
    EXPECT_EQ(h.server->status(), Status(CompanionServer::Advertising{47470}));
    h.connectAndRun(phone);
    // Asks for a lock on disconnect, so that the check at the end means something: a close caused
    // by the restart must not count as the phone leaving, even after 120 s, twice the usual delay.
    phone.send(ControlMessage::Preferences{{false, ombrel::DisconnectAction::lock, std::nullopt}});
    h.run();

    h.server->restart();
    EXPECT_EQ(h.server->status(), Status(CompanionServer::Starting{}));
    EXPECT_TRUE(h.network->listeners.front()->stopped);
    h.run();
    EXPECT_TRUE(h.network->mediaServers.front().listener->cancelled);
    // The stopped pair stays at the front of the fake network's lists, so reports for the new pair
    // go to the back.
    h.network->mediaServers.back().report(ombrel::MediaListener::Ready{47470});
    h.listener().report(ombrel::ControlListener::Ready{47470});
    h.run();
    EXPECT_EQ(h.server->status(), Status(CompanionServer::Advertising{47470}));
    EXPECT_TRUE(phone.isClosed()) << "a session on the stopped media server is closed, the phone reconnects";
    // One request comes from the first start and one from the restart; the repeated start() made
    // none.
    EXPECT_EQ(h.remote->starts, 2) << "remote access is asked again and ignores it while running";
    h.clock.advance(120s);
    EXPECT_EQ(h.power->lockCalls, 0);
    h.connectAndRun(phone);
    EXPECT_TRUE(phone.sessionInfo());
}

// The failure is set before the server is built. Nothing may listen without an identity, and the
// status shows the reason word for word.
TEST(CompanionServerLifecycle, UnreadableIdentityIsShownAndNothingListens) {
    ServerHarness h;
    h.identityFailure = "The identity key file can be read by other users.";
    h.build();
    h.server->start();
    h.run();
    EXPECT_EQ(h.server->status(), Status(CompanionServer::Failed{*h.identityFailure}));
    EXPECT_TRUE(h.network->listeners.empty());
    EXPECT_TRUE(h.network->mediaServers.empty());
    h.server->beginPairing();
    EXPECT_FALSE(h.server->pairingInvite()) << "no invite without the key phones would pin";
}

// Counting from the last input, ticks fall at 2 s and 4 s; 4 s is the first silence above 3 s, so
// the release comes there and isn't repeated up to 17 s. The ping then starts a new silence: the
// ticks at 18 s and 20 s see 1 s and 3 s, not yet more than 3, and the one at 22 s sees 5 s and
// releases again.
TEST(CompanionServerLifecycle, SilentInputOwnerIsReleasedOncePerSilence) {
    ServerHarness h;
    auto& owner = h.preparePhone("Owner");
    auto& other = h.preparePhone("Other");
    h.buildAndStart();
    h.connectAndRun(owner);
    h.connectAndRun(other);
    // Clears the record before moving the clock, so each result covers its own span.
    auto releasesAfter = [&](ombrel::Duration d) {
        h.injector->calls.clear();
        h.clock.advance(d);
        return std::count(h.injector->calls.begin(), h.injector->calls.end(), "releaseAll");
    };
    owner.send(ControlMessage::Input{ombrel::InputEvent::Key{}});
    h.run();
    // Ticks come every 2 s from the start; the last message was just now.
    EXPECT_EQ(releasesAfter(3s), 0);
    EXPECT_EQ(releasesAfter(4s), 1) << "more than 3 s of silence";
    EXPECT_EQ(releasesAfter(10s), 0) << "once per silence";
    owner.send(ControlMessage::Ping{1, 1});
    h.run();
    EXPECT_EQ(releasesAfter(6s), 1) << "a new silence after a message";
    EXPECT_EQ(*h.server->inputOwner(), h.client(owner)->id) << "ownership stays";
}

TEST(CompanionServerLifecycle, PermissionChangesReachSignedInPhonesOnTheTick) {
    ServerHarness h;
    auto& phone = h.preparePhone("Pocket");
    h.buildAndStart();
    h.connectAndRun(phone);
    phone.takeMessages();
    h.clock.advance(2s);
    EXPECT_TRUE(phone.takeMessages().empty()) << "nothing changed, nothing sent";
    // The permission is changed behind the server's back; the tick compares it with what was last
    // known and sends a message just for a difference. In the expected message the second value is
    // accessibility.
    h.probe.accessibility = false;
    h.clock.advance(2s);
    auto messages = phone.takeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], ControlMessage(ControlMessage::Permissions{{true, false}}));
}

// An announced sleep has to do two things: cancel the action already waiting, and keep a phone
// that drops because of the sleep from scheduling another. Otherwise the lock would run late,
// after the Mac wakes.
TEST(CompanionServerLifecycle, WillSleepCancelsThePendingActionAndSuppressesTheNext) {
    ServerHarness h;
    auto& leaving = h.preparePhone("Leaving");
    auto& staying = h.preparePhone("Staying");
    h.buildAndStart();
    h.connectAndRun(leaving);
    h.connectAndRun(staying);
    // Both phones ask for a lock, so either drop could cause one and a count of 0 speaks for both.
    for (auto* p : {&leaving, &staying}) {
        p->send(ControlMessage::Preferences{{false, ombrel::DisconnectAction::lock, std::nullopt}});
    }
    h.run();
    leaving.connection->close();
    h.run();
    EXPECT_TRUE(h.server->hasPendingDisconnectAction());
    h.power->announceSleep();
    h.run();
    EXPECT_FALSE(h.server->hasPendingDisconnectAction());
    staying.connection->close();
    h.run();
    // Twice the 60 s delay, so an action scheduled by either drop would have run by now.
    h.clock.advance(120s);
    EXPECT_EQ(h.power->lockCalls, 0);
}

} // namespace
