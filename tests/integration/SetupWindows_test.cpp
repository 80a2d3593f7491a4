// The host as a person first starts it: under the test display with a tray host, in a fresh home,
// the setup window opens by itself; the pairing window opened from the panel copies its link (real
// key presses), the phone tool pairs with that link and reaches its session, and the window then
// shows the phone as paired with a new code.

#include "support/DesktopProcess.hpp"

#include <gtest/gtest.h>

#include <QImage>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#if defined(QUORIN_HOST_PATH) && defined(OMBREL_CLIENT_PATH)

namespace {

namespace fs = std::filesystem;
using namespace ombrel::testing::desktop;
using namespace std::chrono_literals;

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// The first visible window with that exact title, waiting for it up to `limit`.
std::string windowNamed(const std::string& title, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const auto id = trim(run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -1"));
        if (!id.empty()) return id;
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

// How many pixels of the window are the paired label's green.
int greenPixels(const fs::path& png) {
    QImage image(QString::fromStdString(png.string()));
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.green() > 150 && c.red() < 110 && c.blue() < 140 && c.green() - c.red() > 80;
        }
    return n;
}

class SetupWindowsDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
        for (const char* tool : {"trayer", "xdotool", "xclip", "import"})
            if (!onPath(tool)) GTEST_SKIP() << "needs " << tool;
        std::string pattern = (fs::temp_directory_path() / "setupwindows-XXXXXX").string();
        home_ = ::mkdtemp(pattern.data());
        tray_.emplace(home_);
    }
    void TearDown() override {
        if (host_ > 0 && !exitStatus(host_, 0ms)) {
            ::kill(host_, SIGKILL);
            ::waitpid(host_, nullptr, 0);
        }
        if (log_ >= 0) ::close(log_);
        tray_.reset();
        if (!home_.empty()) fs::remove_all(home_);
    }

    fs::path home_;
    std::optional<TrayHost> tray_;
    pid_t host_ = -1;
    int log_ = -1;
};

TEST_F(SetupWindowsDesktop, FirstLaunchOpensSetupAndThePhoneToolPairsWithTheCopiedLink) {
    std::string seen;
    const int listening = startListening(QUORIN_HOST_PATH, home_, host_, log_, seen);
    ASSERT_GT(listening, 0) << seen;
    const std::string port = std::to_string(listening);

    // Nothing set up in a fresh home: the setup window opens by itself.
    const auto setup = windowNamed("Set Up Quorin", 15s);
    EXPECT_FALSE(setup.empty()) << "the setup window did not open at launch";
    const auto kept = fs::path(QUORIN_ARTEFACTS_DIR) / "setup";
    fs::create_directories(kept);
    std::this_thread::sleep_for(600ms);
    if (!setup.empty()) run("import -window " + setup + " " + (kept / "desktop-setup-at-launch.png").string());

    // The panel's "Pair iPhone…" (its second focus stop while both permissions are granted).
    const std::string icon = trayIcon();
    ASSERT_FALSE(icon.empty()) << "no tray icon";
    run("xdotool mousemove --window " + icon + " 8 8 click 1");
    std::this_thread::sleep_for(700ms);
    run("xdotool key Tab Tab space");
    const auto pairing = windowNamed("Pair iPhone", 10s);
    ASSERT_FALSE(pairing.empty()) << "the pairing window did not open";
    std::this_thread::sleep_for(500ms);
    const fs::path before = home_ / "pairing-before.png";
    run("import -window " + pairing + " " + before.string());
    EXPECT_EQ(greenPixels(before), 0);

    // Copy Pairing Link by keyboard: the window's one focusable control.
    run("xdotool windowfocus --sync " + pairing);
    std::this_thread::sleep_for(300ms);
    run("xdotool key space");
    std::string link;
    for (int i = 0; i < 30 && link.rfind("wintrel://pair?d=", 0) != 0; ++i) {
        std::this_thread::sleep_for(100ms);
        link = trim(run("xclip -o -selection clipboard 2>/dev/null"));
    }
    ASSERT_EQ(link.rfind("wintrel://pair?d=", 0), 0u) << "copied: " << link;
    EXPECT_NE(run("xclip -o -selection clipboard -t TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);

    // The phone tool pairs with that link and reaches its session.
    const auto linkFile = home_ / "link.txt";
    {
        FILE* f = std::fopen(linkFile.c_str(), "w");
        std::fputs((link + "\n").c_str(), f);
        std::fclose(f);
    }
    const auto out = run(std::string(OMBREL_CLIENT_PATH) + " pair --identity " + (home_ / "phone.key").string() +
                         " --link-file " + linkFile.string() + " --host 127.0.0.1 --port " + port +
                         " --store " + (home_ / "phone").string() + " --expect 1 --timeout 20 2>&1");
    EXPECT_NE(out.find("message {\"sessionReady\""), std::string::npos) << out;

    // The window now shows the phone as paired: the green label, and a new code.
    int green = 0;
    const fs::path after = home_ / "pairing-after.png";
    for (int i = 0; i < 40 && green == 0; ++i) {
        std::this_thread::sleep_for(100ms);
        run("import -window " + pairing + " " + after.string());
        green = greenPixels(after);
    }
    EXPECT_GT(green, 20) << "no paired label";
    if (onPath("zbarimg")) {
        const auto shown = trim(run("zbarimg --raw -q " + after.string() + " 2>/dev/null"));
        EXPECT_EQ(shown.rfind("wintrel://pair?d=", 0), 0u);
        EXPECT_NE(shown, link) << "the used code is still shown";
    }
    fs::copy_file(after, kept / "desktop-pairing-paired.png", fs::copy_options::overwrite_existing);

    ::kill(host_, SIGTERM);
    EXPECT_EQ(exitStatus(host_, 10s), 0);
}

} // namespace

#endif
