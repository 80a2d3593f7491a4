/*
 * Checks address lookup, periodic refresh and the short-lived "Copied" state of the model against
 * exact times. The fixture hands the model a simulated queue, a changeable list of interfaces, and
 * a clipboard and screen reader that record what they get. Tests alter the interfaces, advance the
 * clock and then compare the model's state with the counts of lookups and change notices. Nothing
 * timed happens until the clock is advanced.
 */
#include "Velvane/system/NetworkAddresses.hpp"
#include "Velvane/ui/AwayFromHomeViewModel.hpp"

#include "support/FakeClipboard.hpp"
#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

#include <net/if.h>
#include <net/if_arp.h>

// The guide's model runs on a simulated main queue: no Qt, no real time.

namespace velvane {
namespace {

using namespace std::chrono_literals;

struct FakeReader final : ScreenReader {
    bool isRunning() override { return true; }
    void speak(std::string_view text) override { spoken.emplace_back(text); }
    std::vector<std::string> spoken;
};

// The machine's interfaces as the lookup sees them; tests change them between refreshes.
struct Machine {
    std::vector<InterfaceAddress> interfaces;
    int lookups = 0;

    // Replaces the whole list. An ordinary Ethernet interface is added even when no addresses are
    // given, so the filter in the lookup has something to reject.
    void overlay(std::vector<std::string> addresses) {
        interfaces.clear();
        int n = 0;
        for (auto& a : addresses)
            interfaces.push_back({"tailscale" + std::to_string(n++), IFF_UP | IFF_RUNNING | IFF_POINTOPOINT, ARPHRD_NONE,
                                  std::move(a), std::nullopt});
        interfaces.push_back({"enp3s0", IFF_UP | IFF_RUNNING, ARPHRD_ETHER, "192.168.1.20", std::nullopt});
    }
};

class AwayFromHomeViewModelTest : public ::testing::Test {
protected:
    std::shared_ptr<AwayFromHomeViewModel> make() {
        AwayFromHomeViewModel::Collaborators c;
        c.mainQueue = queue;
        // The real filter runs over the fake interfaces, so these tests cover the choice of
        // address too. The count goes up even when nothing is found.
        c.lookUpAddresses = [this] {
            ++machine.lookups;
            return NetworkAddresses::overlayIPv4Addresses(machine.interfaces);
        };
        c.clipboard = clipboard;
        c.announcer = Announcer(reader);
        auto model = AwayFromHomeViewModel::make(std::move(c));
        // The handler is set after the model is made, so the lookup done while making it isn't
        // counted as a change.
        model->setOnChange([this] { ++changes; });
        return model;
    }

    ombrel::SimulatedClock clock;
    ombrel::QueuePtr queue = clock.makeQueue("main");
    Machine machine;
    std::shared_ptr<testing::FakeClipboard> clipboard = std::make_shared<testing::FakeClipboard>();
    std::shared_ptr<FakeReader> reader = std::make_shared<FakeReader>();
    int changes = 0;
};

TEST_F(AwayFromHomeViewModelTest, ShowsTheAddressThatSortsFirstAsTextFromTheStart) {
    // As text "100.101…" comes before "100.64…", since '1' sorts before '6' at the fifth
    // character; as numbers the order would be the reverse.
    machine.overlay({"100.64.0.1", "100.101.102.103"});
    auto model = make();
    EXPECT_EQ(machine.lookups, 1); // before any refresh
    EXPECT_EQ(model->tailscaleAddress(), "100.101.102.103");
    EXPECT_FALSE(model->didCopyAddress());

    machine.overlay({});
    EXPECT_EQ(make()->tailscaleAddress(), std::nullopt);
}

TEST_F(AwayFromHomeViewModelTest, RefreshesAtOnceThenEveryThreeSecondsWhileShown) {
    machine.overlay({});
    auto model = make();
    model->startRefreshing();
    // One lookup came from making the model, the second from starting.
    EXPECT_EQ(machine.lookups, 2);
    machine.overlay({"100.70.1.2"});
    clock.advance(2999ms);
    EXPECT_EQ(model->tailscaleAddress(), std::nullopt);
    clock.advance(1ms);
    EXPECT_EQ(model->tailscaleAddress(), "100.70.1.2");
    EXPECT_EQ(changes, 1);
    clock.advance(6s);
    // Three lookups had happened by 3 s; the ones at 6 s and 9 s make five.
    EXPECT_EQ(machine.lookups, 5);
    EXPECT_EQ(changes, 1); // the same address publishes nothing

    model->stopRefreshing();
    clock.advance(30s);
    EXPECT_EQ(machine.lookups, 5);
    // No timer may be left behind, not even one that would wake up and do nothing.
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(AwayFromHomeViewModelTest, CopyingTwiceKeepsCopiedUntilTwoSecondsAfterTheLast) {
    machine.overlay({"100.101.102.103"});
    auto model = make();
    model->startRefreshing();
    model->copyAddress();
    EXPECT_EQ(clipboard->text(), "100.101.102.103");
    EXPECT_TRUE(model->didCopyAddress());
    clock.advance(1500ms);
    model->copyAddress();
    EXPECT_EQ(reader->spoken, (std::vector<std::string>{"Copied", "Copied"}));
    EXPECT_EQ(clipboard->writes, 2);
    clock.advance(1999ms); // 2.0 s after the first copy, and a refresh of the same address at 3 s
    EXPECT_TRUE(model->didCopyAddress());
    // This is 3.5 s from the start: the second copy at 1.5 s plus its two seconds.
    clock.advance(1ms);
    EXPECT_FALSE(model->didCopyAddress());
    EXPECT_EQ(changes, 2); // on, then off once
}

TEST_F(AwayFromHomeViewModelTest, AnAddressThatDisappearsEndsCopiedAtTheNextRefresh) {
    machine.overlay({"100.101.102.103"});
    auto model = make();
    model->startRefreshing();
    // Copying at 2 s puts the refresh at 3 s inside the copied time, which would otherwise last
    // until 4 s.
    clock.advance(2s);
    model->copyAddress();
    machine.overlay({}); // the overlay network stops within the copied time
    clock.advance(1s);   // the refresh at 3 s
    EXPECT_EQ(model->tailscaleAddress(), std::nullopt);
    EXPECT_FALSE(model->didCopyAddress());
    const int changesAtRefresh = changes;
    clock.advance(1s); // the reset at 4 s finds nothing to change
    EXPECT_FALSE(model->didCopyAddress());
    EXPECT_EQ(changes, changesAtRefresh);

    // Without an address a copy does nothing at all.
    model->copyAddress();
    EXPECT_FALSE(model->didCopyAddress());
    EXPECT_EQ(clipboard->writes, 1);
    EXPECT_EQ(reader->spoken.size(), 1u);
}

TEST_F(AwayFromHomeViewModelTest, AnAddressThatStaysLeavesCopiedAlone) {
    machine.overlay({"100.101.102.103"});
    auto model = make();
    model->copyAddress();
    // The clock stands still in this test, so only a changed address can end the copied state, not
    // its timer.
    model->refresh();
    EXPECT_TRUE(model->didCopyAddress());
    // Another address ends it at once.
    machine.overlay({"100.64.9.9"});
    model->refresh();
    EXPECT_EQ(model->tailscaleAddress(), "100.64.9.9");
    EXPECT_FALSE(model->didCopyAddress());
}

TEST_F(AwayFromHomeViewModelTest, ClosingAfterACopyKeepsTheClipboardAndTheLaterResetDoesNothing) {
    machine.overlay({"100.101.102.103"});
    auto model = make();
    model->startRefreshing();
    model->copyAddress();
    clock.advance(1s);
    model->stopRefreshing();
    // The last reference held by the test goes while the reset due at 2 s is still outstanding.
    // The 5 s below run past that moment, so a callback that reached the handler would show in the
    // count.
    model.reset();
    const int changesAtClose = changes;
    clock.advance(5s);
    EXPECT_EQ(changes, changesAtClose);
    EXPECT_EQ(clipboard->text(), "100.101.102.103");
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(AwayFromHomeViewModelTest, RestartingFromAChangeHandlerKeepsOneRefreshLoop) {
    machine.overlay({});
    auto model = make();
    model->startRefreshing();
    machine.overlay({"100.70.1.2"});
    // The window is hidden and shown again by what the change redraws.
    model->setOnChange([&] {
        model->stopRefreshing();
        model->startRefreshing();
    });
    clock.advance(3s);
    // Cleared so that the rest of the run is a plain loop, and because the handler refers to the
    // local model.
    model->setOnChange(nullptr);
    const int lookups = machine.lookups;
    clock.advance(9s);
    // One loop makes three lookups in 9 s; a leftover second loop would add its own.
    EXPECT_EQ(machine.lookups, lookups + 3);
}

} // namespace
} // namespace velvane
