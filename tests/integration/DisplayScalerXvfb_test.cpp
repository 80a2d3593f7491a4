// The display scaler against a real X server's RandR (Xvfb with added modes): switching, giving
// back, and giving back after the switching process was killed.

#include "Velvane/desktop/DisplayScaler.hpp"
#include "Velvane/platform/linux/RandRDisplayModes.hpp"

#include "support/Subprocess.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>

namespace velvane {
namespace {

using ombrel::Subprocess;

// Only standard output is returned, so a failed call shows up as text in which the callers'
// searches find nothing.
std::string xrandr(std::vector<std::string> args) {
    args.insert(args.begin(), "xrandr");
    return Subprocess::run(args).out;
}

struct Output {
    std::string name;
    std::uint32_t id = 0;
    int width = 0;
    int height = 0;
};

// The first connected output, its RandR identifier and its current mode, from `xrandr --verbose`.
std::optional<Output> firstOutput() {
    const std::string text = xrandr({"--verbose"});
    std::smatch m;
    // The geometry has to follow the word connected, so an output that is connected but switched
    // off is passed over. "A connected primary 1280x800+0+0" gives the name A, 1280 and 800.
    if (!std::regex_search(text, m, std::regex(R"((\S+) connected (?:primary )?(\d+)x(\d+)\+)"))) return std::nullopt;
    Output out{m[1], 0, std::stoi(m[2]), std::stoi(m[3])};
    // The rest is copied because the next search overwrites m. Searching only behind the match
    // keeps the identifier of an earlier output from being taken.
    const std::string rest = m.suffix();
    if (!std::regex_search(rest, m, std::regex(R"(Identifier:\s*0x([0-9a-fA-F]+))"))) return std::nullopt;
    out.id = static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16));
    return out;
}

// "WxH" of the output's current mode and the screen's current size, as `xrandr --query` shows them.
std::pair<std::string, std::string> shown(const std::string& outputName) {
    const std::string text = xrandr({"--query"});
    std::smatch m;
    // A search that fails leaves its string empty, so the comparison in the test fails instead of
    // throwing.
    std::string screen;
    if (std::regex_search(text, m, std::regex(R"(current (\d+) x (\d+))"))) screen = std::string(m[1]) + "x" + std::string(m[2]);
    std::string mode;
    if (std::regex_search(text, m, std::regex(outputName + R"( connected (?:primary )?(\d+x\d+)\+)"))) mode = m[1];
    return {mode, screen};
}

class DisplayScalerXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no X display (DISPLAY is not set)";
        modes_ = RandRDisplayModes::open();
        if (!modes_) GTEST_SKIP() << "the X display has no RandR 1.3";
        auto output = firstOutput();
        if (!output) GTEST_SKIP() << "no connected output";
        output_ = *output;
        original_ = std::to_string(output_.width) + "x" + std::to_string(output_.height);
        // Three quarters of the width in points is three quarters of the pixels here.
        larger_ = std::to_string(output_.width * 3 / 4) + "x" + std::to_string(output_.height * 3 / 4);
        const std::string name = "quorin-" + larger_;
        // Integer division drops the fraction: 1280x800 becomes 960x600, and a width of 1366
        // becomes 1024.
        const auto w = std::to_string(output_.width * 3 / 4);
        const auto h = std::to_string(output_.height * 3 / 4);
        // The zero is the pixel clock, and repeating the width and the height leaves no blanking.
        // This is enough for a virtual screen, which drives no monitor.
        xrandr({"--newmode", name, "0", w, w, w, w, h, h, h, h}); // fails harmlessly when it exists
        xrandr({"--addmode", output_.name, name});
        // The results of the two calls above were ignored, so whether the mode was accepted is
        // found out here.
        if (xrandr({"--query"}).find(larger_) == std::string::npos) GTEST_SKIP() << "the X server refused new modes";
        originalMode_ = modes_->currentMode(output_.id);
        ASSERT_TRUE(originalMode_);
    }
    void TearDown() override {
        // This also runs after a skipped SetUp, when modes_ or originalMode_ may be empty.
        // Restoring the mode keeps a failed test from handing the next one a smaller screen as its
        // original.
        if (modes_ && originalMode_ && modes_->currentMode(output_.id) != originalMode_) {
            modes_->setMode(output_.id, *originalMode_);
        }
    }
    std::filesystem::path journalPath() const { return folder_ / "display-modes.json"; }

    ombrel::testing::TemporaryFolder folder_;
    std::shared_ptr<RandRDisplayModes> modes_;
    Output output_;
    std::string original_;
    std::string larger_;
    std::optional<DisplayMode> originalMode_;
};

TEST_F(DisplayScalerXvfbTest, LargerTextLowersTheResolutionAndResizesTheScreenThenGivesItBack) {
    // The journal lies in the test's own folder, so no entry from another test can affect the
    // result.
    DisplayScaler scaler(modes_, DisplayModeJournal(journalPath()));
    EXPECT_EQ(scaler.affectedDisplays({output_.id}), DisplayScaling::DisplaySet{output_.id});
    EXPECT_EQ(scaler.apply({output_.id}), DisplayScaling::DisplaySet{output_.id});
    EXPECT_EQ(shown(output_.name), std::make_pair(larger_, larger_));
    EXPECT_TRUE(std::filesystem::exists(journalPath()));

    // An empty set asks for no scaled display, so the one switched above is given back. The result
    // names the displays this call changed, not those still scaled.
    EXPECT_EQ(scaler.apply({}), DisplayScaling::DisplaySet{output_.id});
    EXPECT_EQ(shown(output_.name), std::make_pair(original_, original_));
    // The journal exists only while something is switched: it was there after the first call and
    // is gone now.
    EXPECT_FALSE(std::filesystem::exists(journalPath()));
}

TEST_F(DisplayScalerXvfbTest, AnIdentifierThatIsNoOutputIsNoDisplay) {
    EXPECT_FALSE(modes_->currentMode(0));
    EXPECT_FALSE(modes_->allModes(0x7fffffff));
    // The mode is a real one, so only the unknown output can be the reason for not starting.
    EXPECT_EQ(modes_->setMode(0x7fffffff, *originalMode_).kind, ModeSwitchOutcome::Kind::notStarted);
}

TEST_F(DisplayScalerXvfbTest, TheNextStartGivesBackWhatAKilledProcessSwitched) {
    // The pipe lets the parent wait until the child has finished switching, so that the kill
    // cannot come too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // A connection of its own: nothing of the parent's is shared.
        std::shared_ptr<DisplayModes> modes = RandRDisplayModes::open();
        auto* scaler = new DisplayScaler(modes, DisplayModeJournal(journalPath()));
        // Reports '1' only if exactly one display was switched, so the parent can tell a failed
        // switch from a failed recovery.
        const char result = modes && scaler->apply({output_.id}).size() == 1 ? '1' : '0';
        (void)::write(ready[1], &result, 1);
        // The child must never return from here, or it would run the rest of the test program a
        // second time. SIGKILL then ends it with no destructor run, so nothing in the child gives
        // the mode back.
        for (;;) ::pause(); // killed here, still switched
    }
    ::close(ready[1]);
    char result = 0;
    // The parent has closed its own writing end, so a child that dies early makes this return 0
    // instead of waiting for ever.
    ASSERT_EQ(::read(ready[0], &result, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Checked only after the child has been killed and waited for, so a failure here leaves no
    // process behind.
    ASSERT_EQ(result, '1');
    // The mode belongs to the X server and outlives the client that set it. Together with the
    // journal left behind, it is the state a new start finds.
    EXPECT_EQ(shown(output_.name).first, larger_);
    ASSERT_TRUE(std::filesystem::exists(journalPath()));

    // Construction alone has to give the mode back, using the journal: apply is not called here.
    DisplayScaler restarted(modes_, DisplayModeJournal(journalPath()));
    EXPECT_EQ(shown(output_.name), std::make_pair(original_, original_));
    EXPECT_TRUE(restarted.changedDisplays().empty());
    EXPECT_FALSE(std::filesystem::exists(journalPath()));
}

} // namespace
} // namespace velvane
