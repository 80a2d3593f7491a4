/*
 * Runs the client tool's media command as a child process against an in-process host that plays a
 * fixed script of six video frames and an encoded tone, then checks the printed counts and the two
 * saved files. The helpers build each frame with length prefixes, as the host sends it, and
 * separately the start-code form expected on disk, so the saved video is compared byte for byte.
 * The host must be told to trust the phone key before the tool starts.
 */
#include "Ombrel/audio/AACEncoder.hpp"
#include "support/ClientToolPath.hpp"
#include "support/Subprocess.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/TestControlHost.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>

using namespace ombrel;
using namespace std::chrono_literals;

namespace {

Bytes readAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

// Puts four bytes together, lowest first. The top byte is widened to unsigned before its shift,
// because a byte of 0x80 or more moved up by 24 bits does not fit a signed int. The caller must
// know that at + 3 lies inside bytes.
std::uint32_t littleEndian32(const Bytes& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// A frame whose sample holds two NAL units behind their 4-byte lengths, as an encoder writes them.
EncodedVideoFrame frameNumber(std::uint8_t n) {
    EncodedVideoFrame frame;
    // Only frame 0 is a keyframe and carries parameter sets, which is why the test expects "1
    // keyframes" among six.
    frame.isKeyframe = n == 0;
    if (frame.isKeyframe) frame.parameterSets = {Bytes{0x40, 0x01, 0xAA}, Bytes{0x42, 0x01, 0xBB}, Bytes{0x44, 0x01}};
    // The second unit is longer than 255 bytes, so that two bytes of the length matter: for n = 2
    // it is 302, written as 0, 0, 1, 0x2E.
    for (std::size_t length : {5u, 300u + n}) {
        frame.sampleData.insert(frame.sampleData.end(), {0, 0, static_cast<std::uint8_t>(length >> 8),
                                                         static_cast<std::uint8_t>(length)});
        // The payload repeats the frame's number, so frames saved in the wrong order would show in
        // the comparison.
        frame.sampleData.insert(frame.sampleData.end(), length, n);
    }
    return frame;
}

// What the frames must look like on disk: every unit behind a start code, parameter sets first.
Bytes annexB(const std::vector<EncodedVideoFrame>& frames) {
    Bytes out;
    auto unit = [&](std::span<const std::uint8_t> bytes) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), bytes.begin(), bytes.end());
    };
    for (const auto& frame : frames) {
        for (const auto& set : frame.parameterSets) unit(set);
        for (std::size_t at = 0; at < frame.sampleData.size();) {
            // The two low length bytes are enough here, since no unit made by frameNumber is
            // longer than 305 bytes.
            const std::size_t length = frame.sampleData[at + 2] << 8 | frame.sampleData[at + 3];
            unit(std::span(frame.sampleData).subspan(at + 4, length));
            at += 4 + length;
        }
    }
    return out;
}

} // namespace

TEST(ClientToolMedia, CountsAndSavesTheScreenAndTheSound) {
    if (ombrel::testing::clientToolPath().empty()) GTEST_SKIP() << "ombrel-client is not part of this build";
    ASSERT_TRUE(std::filesystem::exists(ombrel::testing::clientToolPath())) << "build ombrel-client first: " << ombrel::testing::clientToolPath();

    // Half a second of a 440 Hz tone, encoded as the host's audio stream.
    TestControlHost::MediaScript script;
    AACEncoder encoder(2, 64000, 48000);
    script.audioFormat = encoder.format();
    PCMBuffer tone(encoder.inputFormat(), 24000);
    tone.setFrameLength(24000);
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        auto samples = tone.floatChannel(channel);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 48000));
        }
    }
    script.audioPackets = encoder.encode(tone);
    ASSERT_GE(script.audioPackets.size(), 40u);
    for (std::uint8_t n = 0; n < 6; ++n) script.frames.push_back(frameNumber(n));

    TestControlHost::Options options;
    options.media = script;
    TestControlHost host(options);
    ombrel::testing::TemporaryFolder folder{"client-media"};
    const auto identity = StaticIdentity::generate();
    {
        // Mode 0600 matters: the tool refuses an identity file that others can read.
        const int fd = ::open((folder / "phone.key").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, identity.rawPrivateKey().data(), 32), 32);
        ::close(fd);
    }
    host.trust(Bytes(identity.publicKey().begin(), identity.publicKey().end()));

    auto result = Subprocess::run({ombrel::testing::clientToolPath(), "media", "--identity", (folder / "phone.key").string(), "--host",
                                   "127.0.0.1", "--port", std::to_string(host.port()), "--mac-key",
                                   base64::encode(host.publicKey()), "--timeout", "20", "--seconds", "20",
                                   "--frames", "6", "--video", (folder / "screen.hevc").string(), "--audio",
                                   (folder / "sound.wav").string()},
                                  {}, 60s);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::size_t packets = script.audioPackets.size();
    // The expected length comes from whole packets, not from the 24000 frames put in, since each
    // packet stands for a fixed number of frames.
    const std::size_t decodedFrames = packets * encoder.framesPerPacket();
    // The 31 characters after the first line break are exactly the length of the expected text.
    // Without a line break, npos + 1 wraps to 0 and the comparison starts at the beginning of the
    // output.
    EXPECT_EQ(result.out.substr(result.out.find('\n') + 1, 31), "media: 6 frames (1 keyframes), ");
    EXPECT_NE(result.out.find(", " + std::to_string(packets) + " audio packets (" + std::to_string(decodedFrames) +
                              " frames decoded), 0 datagrams dropped\nclosed\n"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(result.out.starts_with("ready Test Host")) << result.out;

    EXPECT_EQ(readAll(folder / "screen.hevc"), annexB(script.frames));

    const Bytes wave = readAll(folder / "sound.wav");
    ASSERT_GE(wave.size(), 44u);
    EXPECT_EQ(std::string(wave.begin(), wave.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(wave.begin() + 8, wave.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(littleEndian32(wave, 24), 48000u);
    // In the 44-byte WAVE header, offset 24 holds the sample rate and offset 40 the length of the
    // sound data: frames times 2 channels times 2 bytes.
    EXPECT_EQ(littleEndian32(wave, 40), decodedFrames * 2 * 2);
    EXPECT_EQ(wave.size(), 44 + decodedFrames * 2 * 2);
    // The tone came through: the last quarter of the file is far from silence.
    double energy = 0;
    // Clearing the lowest bit keeps the reads on 16-bit sample boundaries: a file of 444 bytes
    // gives 333, which becomes 332.
    for (std::size_t at = wave.size() * 3 / 4 & ~std::size_t{1}; at + 1 < wave.size(); at += 2) {
        const auto sample = static_cast<std::int16_t>(wave[at] | wave[at + 1] << 8);
        energy += std::abs(sample);
    }
    // A quarter of the bytes holds an eighth as many 16-bit samples, so this is the mean absolute
    // value. A sine of amplitude 0.5 averages about 10400, which leaves wide room for coding loss
    // above 3000.
    EXPECT_GT(energy / (wave.size() / 8.0), 3000.0);
}
