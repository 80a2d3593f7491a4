// The host's sound through the real sound server: a tone played on the default output is recorded
// from its monitor, encoded, sealed and sent over loopback to a phone's media client, which decodes it.

#include "Velvane/capture/DesktopAudioStreamerFactory.hpp"
#include "Velvane/platform/AudioCaptureTexts.hpp"
#include "Velvane/platform/linux/PulseAudioCapture.hpp"

#include "Ombrel/audio/AACDecoder.hpp"
#include "support/AudioLoopback.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace velvane;
using namespace velvane::testing;
using namespace std::chrono_literals;

namespace {

AudioCaptureMaker pulse() {
    return [] { return std::make_unique<PulseAudioCapture>(); };
}

using StartResult = AudioStreaming::StartResult;

} // namespace

TEST(SoundStreaming, APlayedToneReachesThePhoneAtItsPitchAndLevelInRealTime) {
    if (!soundServerAvailable()) GTEST_SKIP() << "no sound server (PULSE_SERVER or XDG_RUNTIME_DIR) answers";
    AudioLoopback loopback;
    ASSERT_TRUE(loopback.connect());
    DesktopAudioStreamerFactory factory(loopback.pool(), pulse());
    ombrel::WaitableLog<StartResult> started;
    ombrel::WaitableLog<std::string> errors;
    auto streamer = factory.makeAudioStreamer(loopback.sender(), loopback.mainQueue(),
                                              [&](std::string text) { errors.push(std::move(text)); });
    streamer->start([&](StartResult result) { started.push(std::move(result)); });
    ASSERT_TRUE(started.waitForCount(1, 10s));
    const auto result = started.snapshot()[0];
    const auto* format = std::get_if<ombrel::AudioStreamFormat>(&result);
    ASSERT_TRUE(format) << std::get<StreamStartFailure>(result).description;

    ombrel::testing::TemporaryFolder folder("sound-streaming");
    const float amplitude = 0.5f; // -9 dBFS
    auto player = playTone(folder, 1000, amplitude, 6);

    // Packets flow from the start (silence until the tone arrives); wait for 1.5 s of the tone.
    ombrel::AACDecoder decoder(*format);
    std::vector<float> left;
    std::size_t decoded = 0, loudFrom = SIZE_MAX;
    const std::size_t wanted = 1.5 * 48'000 / 512;
    const bool enough = loopback.packets().waitUntil(
        [&](const std::vector<AudioLoopback::Packet>& packets) {
            for (; decoded < packets.size(); ++decoded) {
                auto pcm = decoder.decode(packets[decoded].bytes);
                if (!pcm) continue;
                auto channel = pcm->floatChannel(0).first(pcm->frameLength());
                if (loudFrom == SIZE_MAX && measureTone(channel, 48'000).rms > 0.1) loudFrom = decoded;
                left.insert(left.end(), channel.begin(), channel.end());
            }
            return loudFrom != SIZE_MAX && decoded >= loudFrom + wanted;
        },
        20s);
    ASSERT_TRUE(enough) << decoded << " packets, tone from " << loudFrom;
    EXPECT_TRUE(errors.snapshot().empty());

    const auto packets = loopback.packets().snapshot();
    // Once sound flows, one 512-frame packet per 10.7 ms of sound: 93.75 a second.
    const std::size_t first = loudFrom + 10, last = loudFrom + wanted - 1;
    const double seconds = std::chrono::duration<double>(packets[last].arrived - packets[first].arrived).count();
    EXPECT_NEAR(double(last - first) / seconds, 48'000.0 / 512, 15);

    // Past the onset, the tone at its pitch and level (a sine's RMS is its amplitude over the root of
    // 2), as the median over stretches of four packets: a player starved by a loaded machine leaves
    // gaps in what it plays, which say nothing of the path measured here.
    std::vector<double> hertz, rms;
    for (std::size_t packet = loudFrom + 10; packet + 4 <= loudFrom + wanted; packet += 4) {
        const auto measured = measureTone(std::span<const float>(left).subspan(packet * 512, 4 * 512), 48'000);
        hertz.push_back(measured.hertz);
        rms.push_back(measured.rms);
    }
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    EXPECT_NEAR(median(hertz), 1000, 5);
    EXPECT_NEAR(20 * std::log10(median(rms) / (amplitude / std::sqrt(2.0))), 0, 1.0) << "dB from the played level";

    streamer->stop();
    const auto countAtStop = loopback.packets().size();
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(loopback.packets().size(), countAtStop + 2) << "packets end with stop";
}

TEST(SoundStreaming, ASoundServerThatIsNotThereFailsTheStartWithItsText) {
    const char* previous = std::getenv("PULSE_SERVER");
    const std::string saved = previous ? previous : "";
    ::setenv("PULSE_SERVER", "unix:/nonexistent/quorin-test/native", 1);
    ombrel::ThreadPool pool(1);
    DesktopAudioStreamerFactory factory(pool, pulse());
    ombrel::WaitableLog<StartResult> started;
    auto sender = std::make_shared<ombrel::MediaSender>(1, ombrel::SessionKeys{});
    auto streamer = factory.makeAudioStreamer(sender, pool.makeQueue("main"), nullptr);
    streamer->start([&](StartResult result) { started.push(std::move(result)); });
    const bool answered = started.waitForCount(1, 10s);
    if (previous) ::setenv("PULSE_SERVER", saved.c_str(), 1); else ::unsetenv("PULSE_SERVER");
    ASSERT_TRUE(answered);
    EXPECT_EQ(std::get<StreamStartFailure>(started.snapshot()[0]),
              StreamStartFailure::failed(std::string(AudioCaptureTexts::serverUnavailable)));
    streamer->stop();
    pool.stop();
}
