// The host as a person starts it on a desktop: under the test display with a tray host, the icon
// shows, a click opens the panel, its Open at Login writes the autostart entry, Ctrl+Q quits with status 0 and frees the port; so does SIGTERM.

#include "support/DesktopProcess.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#ifdef QUORIN_HOST_PATH

namespace {

namespace fs = std::filesystem;
using namespace ombrel::testing::desktop;
using namespace std::chrono_literals;

bool portIsFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    ::close(fd);
    return refused;
}

class TrayAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
        if (!onPath("trayer") || !onPath("xdotool")) GTEST_SKIP() << "needs trayer and xdotool";
        std::string pattern = (fs::temp_directory_path() / "trayapp-XXXXXX").string();
        home_ = ::mkdtemp(pattern.data());
        tray_.emplace(home_);
    }
    void TearDown() override {
        tray_.reset();
        if (!home_.empty()) fs::remove_all(home_);
    }

    // Starts the host; its port once it listens.
    int startHost(pid_t& pid, int& log) {
        std::string seen;
        const int port = startListening(QUORIN_HOST_PATH, home_, pid, log, seen);
        if (port == 0) ADD_FAILURE() << seen;
        return port;
    }

    fs::path home_;
    std::optional<TrayHost> tray_;
};

TEST_F(TrayAppTest, IconClickOpensThePanelWhoseOpenAtLoginWritesTheEntryAndCtrlQQuitsFreeingThePort) {
    pid_t host = 0;
    int log = -1;
    const int port = startHost(host, log);
    ASSERT_GT(port, 0);

    // The icon is embedded in the tray: a small window of the host's class.
    const std::string icon = trayIcon();
    ASSERT_FALSE(icon.empty()) << "no tray icon";

    run("xdotool mousemove --window " + icon + " 8 8 click 1");
    std::string panel;
    for (int i = 0; i < 50 && panel.empty(); ++i) {
        for (const auto& id : windowsOfClass("quorin", true))
            if (windowSize(id).first == 300) panel = id;
        if (panel.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(panel.empty()) << "the panel did not open";

    // Open at Login by keyboard: the panel's focus order is Connect Away From Home…, Pair iPhone…,
    // Larger Text While Connected, Open at Login (the permissions section is absent here, both
    // being granted on an X server).
    const auto autostart = home_ / "config" / "autostart" / "org.quorin.Velvane.desktop";
    EXPECT_FALSE(fs::exists(autostart));
    run("xdotool key Tab Tab Tab Tab space");
    for (int i = 0; i < 30 && !fs::exists(autostart); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(fs::exists(autostart));

    // Real key events (XTEST): the panel holds the keyboard while it is open.
    run("xdotool key ctrl+q");
    EXPECT_EQ(exitStatus(host, 10s), 0);
    EXPECT_TRUE(portIsFree(port));
    ::close(log);
}

TEST_F(TrayAppTest, ConnectAwayFromHomeOpensTheGuideOnceAtItsDefaultSize) {
    pid_t host = 0;
    int log = -1;
    const int port = startHost(host, log);
    ASSERT_GT(port, 0);
    const std::string icon = trayIcon();
    ASSERT_FALSE(icon.empty()) << "no tray icon";

    // The panel's first control is "Connect Away From Home…"; choosing it twice shows one guide.
    auto guides = [] { return run("xdotool search --onlyvisible --name '^Connect Away From Home$' 2>/dev/null"); };
    for (int round = 0; round < 2; ++round) {
        run("xdotool mousemove --window " + icon + " 8 8 click 1");
        std::this_thread::sleep_for(500ms);
        run("xdotool key Tab space");
        for (int i = 0; i < 50 && guides().empty(); ++i) std::this_thread::sleep_for(100ms);
    }
    const auto found = guides();
    ASSERT_FALSE(found.empty()) << "the guide did not open";
    EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 1) << found;
    const auto [w, h] = windowSize(found.substr(0, found.find('\n')));
    EXPECT_EQ(w, 580);
    EXPECT_EQ(h, 720);

    ::kill(host, SIGTERM);
    EXPECT_EQ(exitStatus(host, 10s), 0);
    ::close(log);
}

TEST_F(TrayAppTest, SigtermQuitsWithStatusZeroFreeingThePort) {
    pid_t host = 0;
    int log = -1;
    const int port = startHost(host, log);
    ASSERT_GT(port, 0);
    ::kill(host, SIGTERM);
    EXPECT_EQ(exitStatus(host, 10s), 0);
    EXPECT_TRUE(portIsFree(port));
    ::close(log);
}

} // namespace

#endif
