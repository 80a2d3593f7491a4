/*
 * Checks the texts and dots the menu derives from server status, client records and ages. The
 * functions of MenuState are called with plain values, and the phone row also gets the current
 * time and a ping lookup as arguments, so no server has to run. Tables pair each input with its
 * expected result, with extra rows at the points where the answer changes.
 */
#include "Velvane/ui/MenuState.hpp"
#include "Velvane/ui/MenuTexts.hpp"

#include <gtest/gtest.h>

namespace velvane {
namespace {

using namespace std::chrono_literals;
using Dot = MenuState::Dot;

// Only a failure offers to try again: Stopped has the same red dot but no such offer. An empty
// failure reason still yields the prefix with its trailing space.
TEST(MenuState, StatusLineOfEveryServerState) {
    const struct {
        CompanionServer::Status status;
        std::string text;
        Dot dot;
        bool tryAgain;
    } cases[] = {
        {CompanionServer::Advertising{47470}, "Visible as “Studio Mac's” (port 47470)", Dot::green, false},
        {CompanionServer::Advertising{1024}, "Visible as “Studio Mac's” (port 1024)", Dot::green, false},
        {CompanionServer::Failed{"Address in use"}, "Not visible: Address in use", Dot::red, true},
        {CompanionServer::Failed{""}, "Not visible: ", Dot::red, true},
        {CompanionServer::Stopped{}, "Stopped", Dot::red, false},
        {CompanionServer::Starting{}, "Starting…", Dot::yellow, false},
    };
    for (const auto& c : cases) {
        const auto line = MenuState::statusLine(c.status, "Studio Mac's");
        EXPECT_EQ(line, (MenuState::StatusLine{c.text, c.dot, c.tryAgain})) << c.text;
    }
    // A "%@" in the name is text, not a placeholder.
    EXPECT_EQ(MenuState::statusLine(CompanionServer::Advertising{47470}, "%@").text, "Visible as “%@” (port 47470)");
}

TEST(MenuState, PhoneRowFollowsTheFirstSignedInClientWithThePhonesKey) {
    // A fixed instant that the ping times below are offsets from, so the ages are exact.
    const ombrel::TimePoint now{std::chrono::seconds(1000)};
    TrustedDevice phone{"dev-1", "Ana's iPhone", ombrel::Bytes(32, 7), 0};
    // Without a key the client has no peer, as while its handshake is unfinished, and it can't
    // match the phone.
    auto client = [](std::string id, std::optional<ombrel::Bytes> key, bool streaming) {
        CompanionServer::Client c;
        c.id = std::move(id);
        if (key) c.peer = ombrel::PeerInfo{{}, *key};
        c.isStreaming = streaming;
        return c;
    };
    using Pings = std::map<std::string, ombrel::TimePoint>;
    // The limit is inclusive: 2.9 s of quiet still reads as connected, 3.0 s as last seen. 125 s
    // gives 2 whole minutes. Streaming outranks any quiet, and a quiet phone keeps its client ID.
    // In the last row c0 is passed over for lack of a peer, then c1 decides, so the streaming c2
    // changes nothing.
    const struct {
        const char* what;
        std::vector<CompanionServer::Client> clients;
        Pings pings;
        std::string state;
        std::optional<std::string> clientID;
    } cases[] = {
        {"no client", {}, {}, "Not connected", std::nullopt},
        {"still in its handshake", {client("c1", std::nullopt, false)}, {}, "Not connected", std::nullopt},
        {"another phone's key", {client("c1", ombrel::Bytes(32, 9), false)}, {}, "Not connected", std::nullopt},
        {"no ping yet", {client("c1", phone.publicKey, false)}, {}, "Connected", "c1"},
        {"quiet 2.9 s", {client("c1", phone.publicKey, false)}, {{"c1", now - 2900ms}}, "Connected", "c1"},
        {"quiet 3.0 s", {client("c1", phone.publicKey, false)}, {{"c1", now - 3000ms}}, "Last seen 3 seconds ago", "c1"},
        {"quiet 2 min", {client("c1", phone.publicKey, false)}, {{"c1", now - 125s}}, "Last seen 2 minutes ago", "c1"},
        {"streaming, long quiet", {client("c1", phone.publicKey, true)}, {{"c1", now - 60s}}, "Viewing your screen", "c1"},
        {"two records, first wins",
         {client("c0", std::nullopt, true), client("c1", phone.publicKey, false), client("c2", phone.publicKey, true)},
         {},
         "Connected",
         "c1"},
    };
    for (const auto& c : cases) {
        const auto row = MenuState::phoneRow(
            phone, c.clients,
            [&](const std::string& id) -> std::optional<ombrel::TimePoint> {
                // An ID without a ping gives nothing, which must read as "Connected" and not as an
                // age.
                auto it = c.pings.find(id);
                if (it == c.pings.end()) return std::nullopt;
                return it->second;
            },
            now);
        EXPECT_EQ(row.stateText, c.state) << c.what;
        EXPECT_EQ(row.connectedClientID, c.clientID) << c.what;
        EXPECT_EQ(row.device, phone) << c.what;
    }
}

// Ages are cut, not rounded: 3500 ms gives 3 seconds and 3599 s gives 59 minutes. The unit is
// singular at exactly one.
TEST(MenuState, RelativeTimesInWholeUnits) {
    const struct {
        ombrel::Duration age;
        const char* text;
    } cases[] = {{0s, "0 seconds ago"}, {1s, "1 second ago"}, {3500ms, "3 seconds ago"}, {59s, "59 seconds ago"},
                 {60s, "1 minute ago"}, {3599s, "59 minutes ago"}, {7200s, "2 hours ago"}, {86400s * 3, "3 days ago"}};
    for (const auto& c : cases) EXPECT_EQ(MenuState::relativeAgo(c.age), c.text);
}

} // namespace
} // namespace velvane
