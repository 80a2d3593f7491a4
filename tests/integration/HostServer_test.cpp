// The host process as the run command starts it, driven by the phone CLI over loopback: a phone
// whose key is already trusted in the host's persisted state (a temporary HOME) connects, talks,
// sends a file, and twenty phones connect at once.

#include "support/HostUnderTest.hpp"

#include <thread>

using namespace ombrel;
using namespace ombrel::testing;
using namespace std::chrono_literals;

namespace {

#if defined(QUORIN_HOST_PATH) && defined(OMBREL_CLIENT_PATH)

TEST(HostServer, TrustedPhoneConnectsPingsSendsAFileAndHearsCaptureIsUnavailable) {
    HostHome home(1);
    HostProcess host(home);
    ASSERT_NE(host.port, 0) << "the host did not report a listening port:\n" << host.stop().out;

    auto result = Subprocess::run(
        {OMBREL_CLIENT_PATH, "connect", "--identity", home.phoneKeys[0].string(), "--host", "127.0.0.1", "--port",
         std::to_string(host.port), "--mac-key", home.macKey(), "--send", R"({"ping":{"id":7,"sentAt":42}})", "--send",
         R"({"startVideo":{"_0":{"maxDimension":1280,"fps":30,"bitrate":4000000}}})", "--send", R"({"startAudio":{}})",
         "--expect", "4", "--timeout", "20"},
        {}, 60s);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    auto lines = messageLines(result.out);
    ASSERT_EQ(lines.size(), 4u) << result.out;
    auto ready = std::get<ControlMessage::SessionReady>(ControlMessage::decode(toBytes(lines[0])));
    EXPECT_NE(ready.info.sessionID, 0u);
    EXPECT_NE(ready.info.mediaPort, 0);
    EXPECT_EQ(lines[1], R"({"pong":{"id":7,"sentAt":42}})");
    EXPECT_EQ(lines[2], R"({"videoError":{"_0":"Allow Screen Recording for Quorin on your Mac (System Settings → Privacy & Security)."}})");
    EXPECT_EQ(lines[3], R"({"audioError":{"_0":"Allow Screen Recording for Quorin on your Mac to hear its sound."}})");

    writeFile(home.home / "notes.txt", std::string(100'000, 'n'));
    auto sent = Subprocess::run({OMBREL_CLIENT_PATH, "send", "--identity", home.phoneKeys[0].string(), "--host",
                                 "127.0.0.1", "--port", std::to_string(host.port), "--mac-key", home.macKey(),
                                 "--timeout", "20", (home.home / "notes.txt").string()},
                                {}, 60s);
    EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    EXPECT_EQ(readFile(home.home / "Downloads" / "notes.txt"), std::string(100'000, 'n'));

    auto stopped = host.stop();
    EXPECT_EQ(stopped.exitCode, 0) << stopped.out << stopped.err;
}

TEST(HostServer, TwentyPhonesAtOnceAllSignInAndLeaveNothingBehind) {
    constexpr int phones = 20;
    HostHome home(phones);
    HostProcess host(home);
    ASSERT_NE(host.port, 0) << "the host did not report a listening port:\n" << host.stop().out;
    // One phone first, so that lazily made runtime pieces (pool threads, DNS-SD) exist in the baseline.
    auto warm = Subprocess::run({OMBREL_CLIENT_PATH, "connect", "--identity", home.phoneKeys[0].string(), "--host",
                                 "127.0.0.1", "--port", std::to_string(host.port), "--mac-key", home.macKey(),
                                 "--expect", "1"},
                                {}, 60s);
    ASSERT_EQ(warm.exitCode, 0) << warm.out << warm.err;
    std::this_thread::sleep_for(500ms); // the host tears the session down after the phone's close
    const auto fdsBefore = host.openDescriptors();
    const auto threadsBefore = host.threads();

    std::vector<std::unique_ptr<Subprocess>> clients;
    for (int i = 0; i < phones; ++i) {
        clients.push_back(std::make_unique<Subprocess>(std::vector<std::string>{
            OMBREL_CLIENT_PATH, "connect", "--identity", home.phoneKeys[static_cast<std::size_t>(i)].string(),
            "--host", "127.0.0.1", "--port", std::to_string(host.port), "--mac-key", home.macKey(), "--send",
            R"({"ping":{"id":1,"sentAt":1}})", "--expect", "2", "--timeout", "30"}));
    }
    for (auto& client : clients) {
        auto result = client->finish(90s);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        auto lines = messageLines(result.out);
        ASSERT_EQ(lines.size(), 2u) << result.out;
        EXPECT_EQ(lines[0].rfind(R"({"sessionReady")", 0), 0u) << lines[0];
    }
    // The host ends every session when its phone closes; give its queues a moment.
    for (int i = 0; i < 50 && host.openDescriptors() > fdsBefore; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_LE(host.openDescriptors(), fdsBefore);
    EXPECT_LE(host.threads(), threadsBefore);

    // Under LeakSanitizer a leak makes the host exit with an error.
    auto stopped = host.stop();
    EXPECT_EQ(stopped.exitCode, 0) << stopped.out << stopped.err;
}

#endif

} // namespace
