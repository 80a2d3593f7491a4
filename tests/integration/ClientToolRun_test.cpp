/*
 * Pairs the client tool with an in-process host, then starts the tool afresh for each one-shot
 * action, so that every action has to find the host through what pairing saved in the fixture's
 * folder. The tests check both the tool's output and the messages the host received. One test
 * reaches the host by its stored address alone, the other spoils that address and leaves only
 * browsing.
 */
#include "Ombrel/control/AvahiServiceAdvertiser.hpp"
#include "Ombrel/phone/SavedMacsStorage.hpp"

#include "support/Subprocess.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/TestControlHost.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace ombrel;
using namespace std::chrono_literals;

namespace {

#ifdef OMBREL_CLIENT_PATH
const std::string toolPath = OMBREL_CLIENT_PATH;
#else
const std::string toolPath;
#endif

// Terminal stands on the third page, so opening it by name works only if the tool reads past the
// first page.
std::vector<AppsPage> threePages() {
    return {AppsPage{{AppInfo{"org.example.Mail", "Mail", std::nullopt}}, 0, false},
            AppsPage{{AppInfo{"org.example.Notes", "Notes", std::nullopt}}, 1, false},
            AppsPage{{AppInfo{"org.example.Terminal", "Terminal", std::nullopt}}, 2, true}};
}

// A phone that pairs with the tool, is saved, then runs one-shot actions against the saved host.
class ClientToolRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (toolPath.empty()) GTEST_SKIP() << "ombrel-client is not part of this build";
    }

    // Each run gets the same identity path, so that later runs act as the phone that was paired.
    Subprocess::Result tool(std::vector<std::string> words, std::string input = {}) {
        words.insert(words.begin(), toolPath);
        words.insert(words.end(), {"--identity", (folder / "phone.key").string()});
        return Subprocess::run(std::move(words), std::move(input), 60s);
    }

    void pair(TestControlHost& host) {
        // The dash makes the tool read the pairing link from standard input, which is the second
        // argument here.
        auto paired = tool({"pair", "--link-file", "-", "--timeout", "20"}, host.beginPairing() + "\n");
        ASSERT_EQ(paired.exitCode, 0) << paired.out << paired.err;
    }

    // Copies the messages of one kind out of a snapshot, so the result does not change while the
    // host goes on receiving.
    template <class M>
    std::vector<M> received(const TestControlHost& host) {
        std::vector<M> out;
        for (const auto& m : host.messages().snapshot()) {
            if (auto p = std::get_if<M>(&m)) out.push_back(*p);
        }
        return out;
    }

    ombrel::testing::TemporaryFolder folder{"ombrel-client-run"};
};

TEST_F(ClientToolRun, ActionsReachASavedHostByItsStoredAddress) {
    TestControlHost host(TestControlHost::Options{0, std::nullopt, nullptr, true, threePages()});
    pair(host);
    auto listed = tool({"macs"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, host.device().id + " Test Host 127.0.0.1\n");

    // The lower-case name must still match the saved "Test Host".
    auto locked = tool({"run", "--mac", "test host", "--no-browse", "lock"});
    ASSERT_EQ(locked.exitCode, 0) << locked.out << locked.err;
    EXPECT_EQ(locked.out, "done Test Host\n");
    EXPECT_EQ(received<ControlMessage::Command>(host).size(), 1u);

    // The text is too long for one input message: 4500 characters have to reach the host as
    // exactly three. The wait allows for messages the host takes in after the tool has ended.
    auto typed = tool({"run", "--mac", host.device().id, "--no-browse", "text", std::string(4500, 'a')});
    ASSERT_EQ(typed.exitCode, 0) << typed.out << typed.err;
    ASSERT_TRUE(host.messages().waitUntil([](const auto& messages) {
        return std::count_if(messages.begin(), messages.end(), [](const ControlMessage& m) {
                   return std::holds_alternative<ControlMessage::Input>(m);
               }) == 3;
    }));

    auto opened = tool({"run", "--mac", "Test Host", "--no-browse", "open", "terminal"});
    ASSERT_EQ(opened.exitCode, 0) << opened.out << opened.err;
    EXPECT_EQ(opened.out, "done Test Host\nlaunched org.example.Terminal\n");
    ASSERT_TRUE(host.messages().waitUntil([](const auto& messages) {
        return std::find(messages.begin(), messages.end(),
                         ControlMessage(ControlMessage::LaunchApp{"org.example.Terminal"})) != messages.end();
    }));

    // A name found on none of the pages ends with status 1 and a line on standard error.
    auto missing = tool({"run", "--mac", "Test Host", "--no-browse", "open", "Photos"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "No application named \"Photos\" was found.\n");
}

TEST_F(ClientToolRun, FindsTheHostByDNSSDWhenItsStoredAddressIsGone) {
    auto advertiser = std::make_shared<AvahiServiceAdvertiser>();
    // The process id keeps the advertised names of test runs going on at the same time apart.
    TestControlHost host(TestControlHost::Options{0, "Runner Test " + std::to_string(::getpid()), advertiser, true, {}});
    pair(host);
    // The stored address now leads nowhere: only browsing can find the host.
    SavedMacsStorage(UserDefaults::open("phone", folder.path())).update(host.device().id, [](SavedMac& mac) {
        // This address belongs to a block reserved for documentation, so no host is expected to
        // answer there.
        mac.hosts = {"192.0.2.1"};
    });
    auto locked = tool({"run", "--mac", "Test Host", "--timeout", "6", "lock"});
    ASSERT_EQ(locked.exitCode, 0) << locked.out << locked.err;
    EXPECT_EQ(received<ControlMessage::Command>(host).size(), 1u);
}

} // namespace
