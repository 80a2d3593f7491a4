/*
 * Takes phones through sign-in, refusal, forgetting and disconnecting against a server built on
 * fakes, and checks what a session holds while it lives and what is let go when it ends. Each test
 * prepares its phones before the server is built, then starts the server and connects them. After
 * a send or a close the tests call run() before they check anything. The fakes for power,
 * clipboard and injector keep a record of what the server asked of them, and the tests read that
 * record.
 */
#include "support/ServerHarness.hpp"

#include <gtest/gtest.h>

using namespace velvane;
using ombrel::ControlMessage;
using namespace std::chrono_literals;

namespace {

// Picks one kind of message out of a mixed list and keeps the order, so a test can ignore whatever
// else the server sent. get_if gives null for the other kinds, and a list without a match gives an
// empty vector.
template <class T>
std::vector<T> only(const std::vector<ControlMessage>& messages) {
    std::vector<T> result;
    for (const auto& m : messages) {
        if (auto* t = std::get_if<T>(&m)) result.push_back(*t);
    }
    return result;
}

TEST(CompanionServerSessions, TrustedPhoneSignsInWithSessionReadyAndGetsPong) {
    ServerHarness h;
    h.useTwoDisplays();
    h.displayList->outputs[0].isPrimary = false; // the second display is the main one
    h.displayList->outputs[1].isPrimary = true;
    auto& phone = h.preparePhone("Pocket");
    h.buildAndStart();
    h.connectAndRun(phone);

    auto info = phone.sessionInfo();
    ASSERT_TRUE(info) << "no sessionReady";
    EXPECT_NE(info->sessionID, 0u);
    EXPECT_EQ(info->mediaPort, 47470);
    ASSERT_TRUE(info->display);
    // The second output was made primary above, so a server that simply took the first entry of
    // the list would fail here.
    EXPECT_EQ(info->display->id, 2u);
    EXPECT_EQ(info->displays.size(), 2u);
    EXPECT_EQ(info->permissions, (ombrel::MacPermissions{true, true}));
    EXPECT_EQ(info->wakeAddresses, h.wakeAddresses);
    EXPECT_EQ(h.injector->displayID(), 2u);
    EXPECT_TRUE(h.power->held.size() == 1) << "the display is kept awake while a phone is signed in";
    EXPECT_EQ(h.server->trustedDevices().front().name, "Pocket") << "renamed from its hello at sign-in";

    phone.takeMessages();
    phone.send(ControlMessage::Ping{7, 42});
    h.run();
    EXPECT_EQ(only<ControlMessage::Pong>(phone.takeMessages()), (std::vector{ControlMessage::Pong{7, 42}}));
    ASSERT_EQ(h.server->clients().size(), 1u);
    // The expected time is the harness clock's, not the 42 carried by the ping.
    EXPECT_EQ(h.server->lastPing(h.server->clients()[0].id), h.clock.now());

    phone.connection->close();
    h.run();
    EXPECT_TRUE(h.server->clients().empty());
    EXPECT_TRUE(h.power->held.empty()) << "keep-awake released with the last phone";
}

TEST(CompanionServerSessions, UntrustedPhoneIsRefusedWithTheNotPairedText) {
    ServerHarness h;
    auto& stranger = h.preparePhone("Stranger", false);
    h.buildAndStart();
    h.connectAndRun(stranger);
    ASSERT_TRUE(stranger.isClosed());
    // This has to be an ASSERT, because std::get below throws if the last event is of another
    // kind.
    ASSERT_TRUE(std::holds_alternative<ombrel::ControlConnection::Rejected>(stranger.events.back()));
    EXPECT_EQ(std::get<ombrel::ControlConnection::Rejected>(stranger.events.back()).reason,
              TrustStore::notPairedText);
    EXPECT_TRUE(h.server->clients().empty());
    EXPECT_FALSE(h.power->held.size());
}

TEST(CompanionServerSessions, PhoneForgottenDuringItsHandshakeGetsNoSession) {
    ServerHarness h;
    auto& phone = h.preparePhone("Pocket");
    h.buildAndStart();
    // Only connect() is used here, since connectAndRun() would finish the sign-in before the sends
    // could be held.
    h.connect(phone);
    // The hello is accepted on the connection's queue; the user forgets the phone before ready.
    phone.transport->holdSends(true);
    h.run();
    // With its sends held the phone cannot finish the handshake, so trust is withdrawn between the
    // accepted hello and the ready state.
    h.server->forget(h.server->trustedDevices().front());
    phone.transport->holdSends(false);
    phone.transport->releaseHeldSends();
    h.run();
    EXPECT_FALSE(phone.sessionInfo());
    EXPECT_TRUE(phone.isClosed());
    EXPECT_TRUE(h.server->clients().empty());
}

TEST(CompanionServerSessions, LocalPhoneIsClosedWhenTheMediaServerHasFailed) {
    ServerHarness h;
    auto& phone = h.preparePhone("Pocket");
    h.build();
    // Started by hand instead of with buildAndStart(), so that the media failure is reported
    // before the control listener is ready and the phone connects.
    h.server->start();
    h.network->mediaServers.back().report(ombrel::MediaListener::Failed{"Permission denied", false});
    h.listener().report(ombrel::ControlListener::Ready{47470});
    h.run();
    h.connectAndRun(phone);
    EXPECT_FALSE(phone.sessionInfo());
    EXPECT_TRUE(phone.isClosed());
    EXPECT_TRUE(h.server->clients().empty());
}

TEST(CompanionServerSessions, SessionIdentifiersAreUniqueAmongLiveSessions) {
    ServerHarness h;
    std::vector<ServerHarness::Phone*> phones;
    for (int i = 0; i < 8; ++i) phones.push_back(&h.preparePhone("P" + std::to_string(i)));
    h.buildAndStart();
    // Duplicates collapse in a set, so eight phones must leave eight entries. All of them stay
    // connected until the end.
    std::set<std::uint32_t> ids;
    for (auto* p : phones) h.connectAndRun(*p);
    for (auto* p : phones) {
        ASSERT_TRUE(p->sessionInfo());
        ids.insert(p->sessionInfo()->sessionID);
    }
    EXPECT_EQ(ids.size(), phones.size());
    EXPECT_FALSE(ids.count(0));
}

TEST(CompanionServerSessions, ForgetClosesEveryConnectionOfThatPhoneWithoutDisconnectAction) {
    ServerHarness h;
    auto& first = h.preparePhone("Pocket");
    auto& other = h.preparePhone("Other");
    h.buildAndStart();
    h.connectAndRun(first);
    h.connectAndRun(other);
    // The phone asks for a lock on disconnect, so that a lock skipped by forget() can be told from
    // one never wanted.
    first.send(ControlMessage::Preferences{{false, ombrel::DisconnectAction::lock, std::nullopt}});
    h.run();
    const auto device = h.server->trustedDevices().front();
    h.server->forget(device);
    h.run();
    EXPECT_TRUE(first.isClosed());
    EXPECT_FALSE(other.isClosed());
    EXPECT_EQ(h.server->trustedDevices().size(), 1u);
    // Two simulated minutes give a delayed lock the time to fire, if one had been scheduled.
    h.clock.advance(120s);
    EXPECT_EQ(h.power->lockCalls, 0);
}

TEST(CompanionServerSessions, DisconnectSendsLeavingAndSchedulesNothing) {
    ServerHarness h;
    auto& phone = h.preparePhone("Pocket");
    h.buildAndStart();
    h.connectAndRun(phone);
    // Same preference as in the forget test: a disconnect made by the server must not lead to the
    // lock either.
    phone.send(ControlMessage::Preferences{{false, ombrel::DisconnectAction::lock, std::nullopt}});
    h.run();
    h.server->disconnect(h.server->clients()[0].id);
    h.run();
    EXPECT_EQ(only<ControlMessage::Leaving>(phone.messages()).size(), 1u);
    EXPECT_TRUE(phone.isClosed());
    h.clock.advance(120s);
    EXPECT_EQ(h.power->lockCalls, 0);
    h.server->disconnect("no such client"); // nothing happens
}

TEST(CompanionServerSessions, ClipboardGoesOnlyToSignedInPhonesWithSyncOn) {
    ServerHarness h;
    auto& syncing = h.preparePhone("Sync");
    auto& quiet = h.preparePhone("Quiet");
    h.buildAndStart();
    h.connectAndRun(syncing);
    h.connectAndRun(quiet);
    EXPECT_FALSE(h.clipboard->running);
    syncing.send(ControlMessage::Preferences{{true, ombrel::DisconnectAction::nothing, std::nullopt}});
    h.run();
    EXPECT_TRUE(h.clipboard->running);
    // Both logs are emptied first, so the counts below cover only what the change causes.
    syncing.takeMessages();
    quiet.takeMessages();
    h.clipboard->onChange(ombrel::ClipboardContent::Text{"copied"});
    h.run();
    EXPECT_EQ(only<ControlMessage::Clipboard>(syncing.takeMessages()).size(), 1u);
    EXPECT_TRUE(only<ControlMessage::Clipboard>(quiet.takeMessages()).empty());
    syncing.connection->close();
    h.run();
    EXPECT_FALSE(h.clipboard->running) << "polling stops with the last syncing phone";
}

TEST(CompanionServerSessions, TearDownReleasesInputOnlyOfTheOwner) {
    ServerHarness h;
    auto& owner = h.preparePhone("Owner");
    auto& other = h.preparePhone("Other");
    h.buildAndStart();
    h.connectAndRun(owner);
    h.connectAndRun(other);
    // Pressing a button makes this phone the input owner, and the button is still down when the
    // phone closes.
    owner.send(ControlMessage::Input{ombrel::InputEvent::Button{ombrel::MouseButton::left, true}});
    h.run();
    // Forgets the press itself, so that only calls caused by the two closings are left to compare.
    h.injector->calls.clear();
    other.connection->close();
    h.run();
    EXPECT_TRUE(h.injector->calls.empty());
    owner.connection->close();
    h.run();
    // Without this release the button would stay pressed with no phone left to lift it.
    EXPECT_EQ(h.injector->calls, (std::vector<std::string>{"releaseAll"}));
    EXPECT_FALSE(h.server->inputOwner());
}

} // namespace
