// The host as the run command starts it on a desktop (the test display and sound server), driven
// by the phone CLI: the phone sees the screen and hears the sound, moves the pointer, shares the
// clipboard both ways and lists the applications — the services the host hands its server.

#include "support/AudioLoopback.hpp"
#include "support/DesktopProcess.hpp"
#include "support/HostUnderTest.hpp"
#include "support/Tone.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

using namespace ombrel;
using namespace ombrel::testing;
using ombrel::testing::desktop::onPath;
using namespace std::chrono_literals;

namespace {

#if defined(QUORIN_HOST_PATH) && defined(OMBREL_CLIENT_PATH)

std::string text(const ControlMessage& message) {
    const auto bytes = message.encoded();
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> with(std::vector<std::string> argv, std::initializer_list<std::string> more) {
    argv.insert(argv.end(), more);
    return argv;
}

// Polls `read` until it gives `expected` or five seconds pass; the last reading.
template <typename Read>
auto eventually(Read read, const decltype(read())& expected) {
    auto value = read();
    for (int i = 0; i < 50 && value != expected; ++i) {
        std::this_thread::sleep_for(100ms);
        value = read();
    }
    return value;
}

class HostDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER") || !onPath("xdotool") || !onPath("xclip"))
            GTEST_SKIP() << "needs the test display (DISPLAY), a sound server (PULSE_SERVER), xdotool and xclip";
        std::filesystem::create_directories(home.home / ".local/share/applications");
        writeFile(home.home / ".local/share/applications/org.example.Notes.desktop",
                  "[Desktop Entry]\nType=Application\nName=Quorin Test Notes\nExec=true\n");
        host = std::make_unique<HostProcess>(home, HostProcess::Desktop::inherited);
        ASSERT_NE(host->port, 0) << "the host did not report a listening port";
    }
    void TearDown() override {
        if (!host) return;
        auto stopped = host->stop();
        EXPECT_EQ(stopped.exitCode, 0) << stopped.out << stopped.err;
    }

    HostHome home{1};
    std::unique_ptr<HostProcess> host;
};

TEST_F(HostDesktop, PhoneSeesTheScreenAndHearsTheSound) {
    auto result = Subprocess::run(with(connectArguments("media", home, *host),
                                       {"--seconds", "8", "--frames", "3", "--audio", (home.home / "sound.wav").string(),
                                        "--video", (home.home / "screen.hevc").string(), "--timeout", "30"}),
                                  {}, 60s);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(result.out, counts,
                                  std::regex(R"(media: ([0-9]+) frames \(([0-9]+) keyframes\).* ([0-9]+) audio packets)")))
        << result.out << result.err;
    EXPECT_GE(std::stoi(counts[1]), 1);
    EXPECT_GE(std::stoi(counts[2]), 1) << "the first frame a phone gets is a keyframe";
    EXPECT_GT(std::stoi(counts[3]), 0);
    EXPECT_EQ(result.out.find("failed"), std::string::npos) << result.out;
}

TEST_F(HostDesktop, PhoneHearsAToneOnTheDefaultOutputAtItsPitchLevelAndRate) {
    const float amplitude = 0.5f;
    const TemporaryFolder folder{"host-tone"};
    const auto player = velvane::testing::playTone(folder, 1000, amplitude, 15);
    const int seconds = 5;
    auto result = Subprocess::run(with(connectArguments("media", home, *host),
                                       {"--seconds", std::to_string(seconds), "--audio", (home.home / "tone.wav").string(),
                                        "--timeout", "30"}),
                                  {}, 60s);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(result.out, counts, std::regex(R"(([0-9]+) audio packets \(([0-9]+) frames decoded\))")))
        << result.out << result.err;
    // One 512-frame packet per 10.7 ms of sound once the capture runs, which takes the host a
    // moment after the phone asks.
    const double perSecond = 48'000.0 / 512;
    EXPECT_GE(std::stod(counts[1]), 0.8 * seconds * perSecond) << result.out;
    EXPECT_LE(std::stod(counts[1]), seconds * perSecond + 8) << result.out;
    EXPECT_EQ(std::stoul(counts[2]), std::stoul(counts[1]) * 512) << "every packet decoded";

    // The saved sound (16-bit stereo at 48 kHz after a 44-byte header), its left channel past the
    // first second: pitch and level as the median over stretches of 2,048 frames, since a player
    // starved by a loaded machine leaves gaps that say nothing of the path.
    std::ifstream wave(home.home / "tone.wav", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(wave), std::istreambuf_iterator<char>()};
    ASSERT_GT(bytes.size(), 44u + 4 * 48'000 * 2);
    std::vector<float> left;
    for (std::size_t at = 44 + 4 * 48'000; at + 3 < bytes.size(); at += 4) {
        const auto sample = static_cast<std::int16_t>(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8);
        left.push_back(float(sample) / 32768);
    }
    std::vector<double> hertz, rms;
    for (std::size_t at = 0; at + 2048 <= left.size(); at += 2048) {
        const auto measured = velvane::testing::measureTone(std::span<const float>(left).subspan(at, 2048), 48'000);
        hertz.push_back(measured.hertz);
        rms.push_back(measured.rms);
    }
    ASSERT_FALSE(hertz.empty());
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    EXPECT_NEAR(median(hertz), 1000, 5);
    EXPECT_NEAR(20 * std::log10(median(rms) / (amplitude / std::sqrt(2.0))), 0, 1.0) << "dB from the played level";
}

TEST_F(HostDesktop, PhoneMovesThePointerAndListsTheApplications) {
    const ControlMessage move = ControlMessage::Input{InputEvent{input_event_cases::MoveTo{0.25, 0.5}}};
    auto result = Subprocess::run(with(connectArguments("connect", home, *host),
                                       {"--send", text(move), "--send", text(ControlMessage::ListApps{}), "--expect",
                                        "2", "--timeout", "30"}),
                                  {}, 60s);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    const auto lines = messageLines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines[1].rfind(R"({"apps")", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(R"("name":"Quorin Test Notes")"), std::string::npos) << lines[1];

    // The display is 2560 × 1440: a quarter across, half down.
    const auto pointer = eventually([] { return Subprocess::run({"xdotool", "getmouselocation"}).out.substr(0, 12); },
                                    std::string("x:640 y:720 "));
    EXPECT_EQ(pointer, "x:640 y:720 ");
}

TEST_F(HostDesktop, ClipboardGoesBothWays) {
    // Phone to desktop.
    const ControlMessage fromPhone = ControlMessage::Clipboard{ClipboardContent{clipboard_content_cases::Text{"from the phone"}}};
    auto sent = Subprocess::run(with(connectArguments("connect", home, *host),
                                     {"--send", text(fromPhone), "--expect", "1", "--timeout", "30"}),
                                {}, 60s);
    EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    const auto pasted = eventually([] { return Subprocess::run({"xclip", "-o", "-selection", "clipboard"}).out; },
                                   std::string("from the phone"));
    EXPECT_EQ(pasted, "from the phone");

    // Desktop to a phone that asked for the clipboard.
    const ControlMessage sync = ControlMessage::Preferences{SessionPreferences{true, DisconnectAction::nothing, std::nullopt}};
    Subprocess phone(with(connectArguments("connect", home, *host),
                          {"--send", text(sync), "--expect", "2", "--timeout", "30"}));
    ASSERT_TRUE(phone.waitForLine([](const std::string& l) { return l.rfind("message ", 0) == 0; }, 30s));
    // The preference reaches the host just after sessionReady, and only changes made after it count:
    // copy until the phone hears of one.
    const std::string expected = R"(message {"clipboard":{"_0":{"text":{"_0":"from the desktop"}}}})";
    std::optional<std::string> heard;
    for (int i = 0; i < 20 && !heard; ++i) {
        Subprocess::run({"bash", "-c", "printf 'from the desktop' | xclip -selection clipboard -i >/dev/null 2>&1"});
        heard = phone.waitForLine([](const std::string& l) { return l.rfind("message ", 0) == 0; }, 1s);
    }
    ASSERT_TRUE(heard) << "the phone never heard of the desktop's clipboard";
    EXPECT_EQ(*heard, expected);
    const auto finished = phone.finish(40s);
    EXPECT_EQ(finished.exitCode, 0) << finished.out << finished.err;
}

#endif

} // namespace
