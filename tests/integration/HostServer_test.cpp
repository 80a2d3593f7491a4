// The host process as the run command starts it, driven by the phone CLI over loopback: a phone
// whose key is already trusted in the host's persisted state (a temporary HOME) connects, talks,
// sends a file, and twenty phones connect at once.

#include "support/Subprocess.hpp"
#include "support/TemporaryFolder.hpp"

#include "Velvane/app/HostApplication.hpp"
#include "Velvane/platform/linux/FileSecretStore.hpp"
#include "Velvane/trust/MacIdentity.hpp"
#include "Velvane/trust/TrustStore.hpp"

#include "Ombrel/coding/Base64.hpp"
#include "Ombrel/protocol/ControlMessage.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

using namespace ombrel;
using namespace ombrel::testing;
using namespace std::chrono_literals;

namespace {

#if defined(QUORIN_HOST_PATH) && defined(OMBREL_CLIENT_PATH)

std::size_t entriesIn(const std::string& folder) {
    std::size_t n = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error)) {
        ++n;
    }
    return n;
}

// A temporary HOME holding the host's identity key and the phones it trusts, as the host itself
// would have stored them.
struct HostHome {
    TemporaryFolder home{"host-home"};
    StaticIdentity hostKey = StaticIdentity::generate();
    std::vector<std::filesystem::path> phoneKeys;

    explicit HostHome(int phones) {
        std::filesystem::create_directories(home / "Downloads");
        velvane::FileSecretStore secrets(home / ".local/share/quorin/secrets",
                                         std::string(velvane::MacIdentity::defaultService));
        velvane::MacIdentity::storeKey(secrets, hostKey.rawPrivateKey());
        std::vector<velvane::TrustedDevice> trusted;
        for (int i = 0; i < phones; ++i) {
            auto key = StaticIdentity::generate();
            auto path = home / ("phone" + std::to_string(i) + ".key");
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            const auto raw = key.rawPrivateKey();
            EXPECT_EQ(::write(fd, raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
            ::close(fd);
            phoneKeys.push_back(path);
            trusted.push_back({"PHONE-" + std::to_string(i), "Phone " + std::to_string(i),
                               Bytes(key.publicKey().begin(), key.publicKey().end()), 0});
        }
        auto defaults = UserDefaults::open(velvane::HostApplication::defaultsDomain, home / ".config/quorin");
        const auto text = encodeJson(trusted);
        defaults->setData(velvane::TrustStore::defaultsKey, Bytes(text.begin(), text.end()));
    }
    std::string macKey() const { return base64::encode(Bytes(hostKey.publicKey().begin(), hostKey.publicKey().end())); }
};

// The host binary in that HOME, without a display or session bus (the file secret store), its log on
// standard output.
struct HostProcess {
    std::unique_ptr<Subprocess> process;
    std::uint16_t port = 0;
    pid_t pid = 0;

    explicit HostProcess(const HostHome& home) {
        process = std::make_unique<Subprocess>(std::vector<std::string>{
            "bash", "-c", "echo pid $$; exec \"$@\" 2>&1", "bash", "env", "-u", "DISPLAY", "-u",
            "DBUS_SESSION_BUS_ADDRESS", "-u", "XDG_CONFIG_HOME", "-u", "XDG_DATA_HOME", "-u", "XDG_RUNTIME_DIR",
            "HOME=" + home.home.path().string(), "QUORIN_LOG_STDERR=1", QUORIN_HOST_PATH});
        auto pidLine = process->waitForLine([](const std::string& l) { return l.rfind("pid ", 0) == 0; }, 10s);
        if (pidLine) pid = std::stoi(pidLine->substr(4));
        std::smatch match;
        const std::regex listening("Listening on port ([0-9]+)");
        auto line = process->waitForLine([&](const std::string& l) { return std::regex_search(l, listening); }, 60s);
        if (line && std::regex_search(*line, match, listening)) port = static_cast<std::uint16_t>(std::stoi(match[1]));
    }
    std::size_t openDescriptors() const { return entriesIn("/proc/" + std::to_string(pid) + "/fd"); }
    std::size_t threads() const { return entriesIn("/proc/" + std::to_string(pid) + "/task"); }
    Subprocess::Result stop() {
        ::kill(pid, SIGTERM);
        return process->finish(60s);
    }
};

std::vector<std::string> messageLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("message ", 0) == 0) lines.push_back(line.substr(8));
    }
    return lines;
}

TEST(HostServer, TrustedPhoneConnectsPingsSendsAFileAndHearsCaptureIsUnavailable) {
    HostHome home(1);
    HostProcess host(home);
    ASSERT_NE(host.port, 0) << "the host did not report a listening port";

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
    ASSERT_NE(host.port, 0);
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
