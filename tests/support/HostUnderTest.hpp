#pragma once

// The host binary as the run command starts it, in a temporary HOME that already trusts some
// phones, for the integration suites that drive it with the phone CLI.

#include "support/Subprocess.hpp"
#include "support/TemporaryFolder.hpp"

#include "Velvane/app/HostApplication.hpp"
#include "Velvane/platform/linux/FileSecretStore.hpp"
#include "Velvane/trust/MacIdentity.hpp"
#include "Velvane/trust/TrustStore.hpp"

#include "Ombrel/coding/Base64.hpp"
#include "Ombrel/protocol/ControlMessage.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#if defined(QUORIN_HOST_PATH) && defined(OMBREL_CLIENT_PATH)

namespace ombrel::testing {

using namespace std::chrono_literals;

inline std::size_t entriesIn(const std::string& folder) {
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

    // Without the desktop, the host runs with no display and no sound server, as on a machine
    // without a session; with it, it uses the test display and sound server of this process.
    enum class Desktop { none, inherited };

    explicit HostProcess(const HostHome& home, Desktop desktop = Desktop::none) {
        std::vector<std::string> argv{"bash", "-c", "echo pid $$; exec \"$@\" 2>&1", "bash", "env",
                                      "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "XDG_CONFIG_HOME", "-u", "XDG_DATA_HOME"};
        if (desktop == Desktop::none) argv.insert(argv.end(), {"-u", "DISPLAY", "-u", "XDG_RUNTIME_DIR", "-u", "PULSE_SERVER"});
        argv.insert(argv.end(), {"HOME=" + home.home.path().string(), "QUORIN_LOG_STDERR=1", QUORIN_HOST_PATH});
        process = std::make_unique<Subprocess>(std::move(argv));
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

// The control messages the CLI printed, in order, without their "message " prefix.
inline std::vector<std::string> messageLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("message ", 0) == 0) lines.push_back(line.substr(8));
    }
    return lines;
}


// The CLI's arguments that connect to `host` as the phone with key `phone` of `home`.
inline std::vector<std::string> connectArguments(const std::string& command, const HostHome& home,
                                                 const HostProcess& host, std::size_t phone = 0) {
    return {OMBREL_CLIENT_PATH, command, "--identity", home.phoneKeys[phone].string(), "--host", "127.0.0.1",
            "--port", std::to_string(host.port), "--mac-key", home.macKey()};
}

} // namespace ombrel::testing

#endif
