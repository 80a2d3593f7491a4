/*
 * Sends control messages from two signed-in phones to one server and checks what the fakes behind
 * it recorded. Every send also runs the harness, so its effects are there by the next line.
 * Display, video request, file receivers and launchable apps are kept for each phone, while input
 * has a single owner across both. Taking a phone's messages empties its list, so a test does that
 * before a step whose replies it wants to see alone.
 */
#include "support/ServerHarness.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

using namespace velvane;
using ombrel::ControlMessage;
using ombrel::InputEvent;
using namespace std::chrono_literals;

namespace {

// Keeps the messages of one kind in the order they arrived. When the argument comes straight from
// takeMessages, the other kinds are lost for later checks.
template <class T>
std::vector<T> only(const std::vector<ControlMessage>& messages) {
    std::vector<T> result;
    for (const auto& m : messages) {
        if (auto* t = std::get_if<T>(&m)) result.push_back(*t);
    }
    return result;
}

// The phones are references obtained from h, so h must be declared first. Both are signed in
// before each test, and what they received by then is still waiting in their lists.
struct TwoPhones : ::testing::Test {
    ServerHarness h;
    ServerHarness::Phone& a = h.preparePhone("A");
    ServerHarness::Phone& b = h.preparePhone("B");
    void SetUp() override {
        h.buildAndStart();
        h.connectAndRun(a);
        h.connectAndRun(b);
    }
    void send(ServerHarness::Phone& p, ControlMessage m) {
        p.send(std::move(m));
        h.run();
    }
};

// Input from a phone that isn't the owner first releases everything held, then takes ownership,
// then is injected. Without the release, a key the previous owner held down would stay down.
TEST_F(TwoPhones, InputOwnershipPassesWithEverythingReleasedFirst) {
    const ControlMessage keyDown = ControlMessage::Input{InputEvent::KeyChange{0, true}};
    const ControlMessage move = ControlMessage::Input{InputEvent::MoveBy{1, 2}};
    struct Step {
        ServerHarness::Phone* from;
        ControlMessage message;
        std::vector<std::string> calls;
    };
    // The steps share one server and build on each other, so their order matters. The owner after
    // each step is A, A, B, B, B, B, B, A.
    const std::vector<Step> steps = {
        {&a, keyDown, {"releaseAll", "event"}},                 // none -> A
        {&a, move, {"event"}},                                   // the owner again: nothing released
        {&b, move, {"releaseAll", "event"}},                     // A's key released before B's move
        {&a, ControlMessage::StopVideo{}, {}},                   // not the owner: nothing released
        {&b, ControlMessage::StopVideo{}, {"releaseAll"}},       // the owner's stopVideo releases, keeps ownership
        {&b, move, {"event"}},
        {&a, ControlMessage::Command{ombrel::MacCommand::lockScreen}, {}}, // lock changes no ownership
        {&a, move, {"releaseAll", "event"}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        // Cleared so that each comparison covers its own step.
        h.injector->calls.clear();
        send(*steps[i].from, steps[i].message);
        EXPECT_EQ(h.injector->calls, steps[i].calls);
    }
    EXPECT_EQ(h.power->lockCalls, 1) << "through the desktop's lock, not a key chord";
    EXPECT_EQ(*h.server->inputOwner(), h.client(a)->id);
}

// The three fields are held to 320 to 6144, 1 to 120 and 500,000 to 100,000,000, each on its own,
// and negative values end at the lower limit. The stream and the client's record must both carry
// the clamped request, not the one asked for.
TEST_F(TwoPhones, VideoRequestsAreClamped) {
    struct Case {
        ombrel::VideoRequest asked, started;
    };
    const std::vector<Case> cases = {
        {{100, 0, 1'000}, {320, 1, 500'000}},
        {{10'000, 240, 200'000'000}, {6144, 120, 100'000'000}},
        {{-5, -1, -7}, {320, 1, 500'000}},
        {{1280, 60, 8'000'000}, {1280, 60, 8'000'000}},
    };
    for (const auto& c : cases) {
        send(a, ControlMessage::StartVideo{c.asked});
        // Calling back() on an empty vector is undefined, so the test has to stop here if no
        // stream was made.
        ASSERT_FALSE(h.screens->made.empty());
        EXPECT_EQ(h.screens->made.back()->request, c.started);
        EXPECT_EQ(h.client(a)->videoRequest, c.started);
    }
}

// Offers are refused for a missing folder, for an ID already in use and for a third transfer at
// once. A refused offer takes no slot: ID 1 is turned down for want of a folder and accepted once
// there is one, and the duplicate offer leaves the running a.txt untouched.
TEST_F(TwoPhones, FileOffersAreRefusedInOrderAndSlotsFreeWhenATransferEnds) {
    ombrel::testing::TemporaryFolder downloads{"server-files"};
    auto failures = [&] { return only<ControlMessage::FileFailed>(a.takeMessages()); };

    send(a, ControlMessage::FileOffer{{1, "a.txt", 4}});
    EXPECT_EQ(failures(), (std::vector<ControlMessage::FileFailed>{{1, "The Mac has no Downloads folder."}}));

    h.downloads = downloads.path();
    send(a, ControlMessage::FileOffer{{1, "a.txt", 4}});
    send(a, ControlMessage::FileOffer{{1, "again.txt", 4}});
    EXPECT_EQ(failures(),
              (std::vector<ControlMessage::FileFailed>{{1, "A transfer with this ID is already running."}}));
    send(a, ControlMessage::FileOffer{{2, "b.txt", 4}});
    send(a, ControlMessage::FileOffer{{3, "c.txt", 4}});
    EXPECT_EQ(failures(), (std::vector<ControlMessage::FileFailed>{{3, "The Mac is already receiving 2 files."}}));
    EXPECT_EQ(h.defaults->boolean("usedFileStaging"), true);

    send(a, ControlMessage::FileChunk{1, 0, {'d', 'a', 't', 'a'}});
    send(a, ControlMessage::FileEnd{1});
    send(a, ControlMessage::FileCancel{2});
    send(a, ControlMessage::FileCancel{99}); // unknown: nothing sent
    EXPECT_EQ(ombrel::testing::readFile(downloads / "a.txt"), "data");
    // Both slots are free by now, ID 1 through its end and ID 2 through its cancellation.
    EXPECT_TRUE(h.client(a)->receivers.empty());
    auto done = only<ControlMessage::FileDone>(a.takeMessages());
    EXPECT_EQ(done, (std::vector<ControlMessage::FileDone>{{1, "a.txt"}}));
    // Even an empty file remains a running transfer until FileEnd, so this one is still open when
    // the connection closes below.
    send(a, ControlMessage::FileOffer{{1, "a2.txt", 0}});
    EXPECT_TRUE(failures().empty()) << "the identifier is free again once its transfer ended";

    // Closing the session cancels what is still running.
    a.connection->close();
    h.run();
    EXPECT_FALSE(std::filesystem::exists(downloads / "a2.txt"));
}

// A phone may launch just the apps in a list sent to that phone. An empty list is still answered,
// with one page marked as the last, so the phone isn't left waiting.
TEST_F(TwoPhones, AppsAreListedInPagesAndOnlyListedAppsLaunch) {
    send(a, ControlMessage::LaunchApp{"org.example.Editor"});
    EXPECT_TRUE(h.apps->launched.empty()) << "nothing launches before a list was sent";

    send(a, ControlMessage::ListApps{});
    // The fake completes a load when told to, and the harness must then run to deliver the result.
    h.apps->finishLoads();
    h.run();
    auto pages = only<ControlMessage::Apps>(a.takeMessages());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].page.apps.empty());
    EXPECT_TRUE(pages[0].page.isLast);

    // Two entries share an identifier. The first one wins, so a launch goes to editor.desktop.
    h.apps->entries = {{{"org.example.Editor", "Editor", std::nullopt}, "editor.desktop"},
                       {{"org.example.Editor", "Editor copy", std::nullopt}, "copy.desktop"}};
    send(a, ControlMessage::ListApps{});
    h.apps->finishLoads();
    h.run();
    send(a, ControlMessage::LaunchApp{"org.example.Editor"});
    send(b, ControlMessage::LaunchApp{"org.example.Editor"});
    EXPECT_EQ(h.apps->launched, (std::vector<std::string>{"org.example.Editor"})) << "B was never shown the list";
    EXPECT_EQ(h.client(a)->launchableApps.at("org.example.Editor").launchTarget, "editor.desktop");
}

// A message meant for the other direction is tolerated: it draws no reply, and the session goes on
// to handle the clipboard message after it.
TEST_F(TwoPhones, EveryMessageIsASignOfLifeAndClipboardIsWrittenWhateverTheSyncSetting) {
    h.clock.advance(10s);
    send(a, ControlMessage::Apps{}); // the host's own message, sent wrongly
    EXPECT_EQ(h.server->lastPing(h.client(a)->id), std::nullopt);
    send(a, ControlMessage::Clipboard{ombrel::ClipboardContent::Text{"from the phone"}});
    EXPECT_EQ(h.clipboard->written.size(), 1u);
    EXPECT_TRUE(a.takeMessages().size() == 1) << "only sessionReady was ever sent: nothing answers these";
}

TEST_F(TwoPhones, SelectDisplayMovesInputAndRestartsTheStream) {
    h.displayList->outputs.push_back(DisplayOutput{2, "External", 1920, 0, 2560, 1440, 2, false});
    h.clock.advance(2s); // the tick reads the new list
    a.takeMessages();
    // An unknown display is ignored without a reply.
    send(a, ControlMessage::SelectDisplay{99});
    EXPECT_TRUE(a.takeMessages().empty());

    send(a, ControlMessage::StartVideo{{1280, 30, 4'000'000}});
    // Held separately because back() refers to the new stream after the switch, while the old one
    // must be seen to stop.
    auto first = h.screens->made.back();
    send(a, ControlMessage::SelectDisplay{2});
    EXPECT_TRUE(first->stopped);
    EXPECT_EQ(h.screens->made.back()->displayID, 2u);
    EXPECT_EQ(h.injector->displayID(), 2u);
    auto changed = only<ControlMessage::DisplayChanged>(a.takeMessages());
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].display.id, 2u);
}

// The watcher of a vanished display gets the new list first and then the change to display 1, and
// its stream is made again there. B watched display 1 all along, so the list is all it receives.
TEST_F(TwoPhones, UnpluggedDisplayMovesItsWatchersToTheMainDisplay) {
    h.displayList->outputs.push_back(DisplayOutput{2, "External", 1920, 0, 2560, 1440, 2, false});
    h.clock.advance(2s);
    send(a, ControlMessage::SelectDisplay{2});
    send(a, ControlMessage::StartVideo{{1280, 30, 4'000'000}});
    a.takeMessages();
    b.takeMessages();
    h.displayList->outputs.pop_back();
    h.clock.advance(2s);
    auto messages = a.takeMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ControlMessage::Displays>(messages[0]));
    EXPECT_EQ(std::get<ControlMessage::DisplayChanged>(messages[1]).display.id, 1u);
    EXPECT_EQ(h.screens->made.back()->displayID, 1u);
    EXPECT_EQ(h.client(a)->displayID, 1u);
    auto other = b.takeMessages();
    EXPECT_EQ(other.size(), 1u) << "B only hears of the list";
    h.clock.advance(2s);
    EXPECT_TRUE(a.takeMessages().empty()) << "an unchanged list sends nothing";
}

} // namespace
