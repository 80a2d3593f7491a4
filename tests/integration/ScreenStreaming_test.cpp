// The screen streamer on the real X display, libavcodec and the media transport: what a phone
// receives decodes to the picture on the screen.

#include "Ombrel/media/MediaClient.hpp"
#include "Ombrel/media/MediaServer.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"
#include "Velvane/capture/CaptureStreamerFactory.hpp"
#include "Velvane/platform/linux/HEVCBitstream.hpp"
#include "Velvane/platform/linux/LibavHEVCEncoder.hpp"
#include "Velvane/platform/linux/XcbScreenCaptureSource.hpp"

#include "support/HEVCTestDecoder.hpp"
#include "support/WaitableLog.hpp"
#include "support/X11TestScreen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <iostream>

using namespace velvane;
using namespace velvane::testing;
using namespace std::chrono_literals;
using ombrel::EncodedVideoFrame;

namespace {

// Every byte of a key takes the same value, so keys made from different fills differ and equal
// fills match across the two ends.
ombrel::SessionKey keyOf(std::uint8_t fill) {
    std::array<std::uint8_t, ombrel::SessionKey::size> bytes;
    bytes.fill(fill);
    return ombrel::SessionKey(bytes);
}

// Both ends hold the same four keys with each pair swapped: the host's 1, 2, 3, 4 become the
// phone's 2, 1, 4, 3. A fill changed on one side needs the same change at the swapped position on
// the other.
const ombrel::SessionKeys hostKeys{keyOf(1), keyOf(2), keyOf(3), keyOf(4)};
const ombrel::SessionKeys phoneKeys{keyOf(2), keyOf(1), keyOf(4), keyOf(3)};
constexpr std::uint32_t session = 0x17;

// A media server with one session and a phone-side client subscribed to it over loopback UDP.
struct MediaPath {
    // Declared first because members initialise in this order and the server's initialiser already
    // uses the pool.
    ombrel::ThreadPool& pool;
    std::shared_ptr<ombrel::MediaServer> server = ombrel::MediaServer::create(pool, 0);
    ombrel::WaitableLog<ombrel::MediaServer::Event> serverEvents;
    std::shared_ptr<ombrel::MediaSender> sender;
    std::shared_ptr<ombrel::MediaClient> client;
    ombrel::WaitableLog<EncodedVideoFrame> frames;

    explicit MediaPath(ombrel::ThreadPool& p) : pool(p) {
        server->start(pool.makeQueue("main"), [this](const ombrel::MediaServer::Event& e) { serverEvents.push(e); });
        std::uint16_t port = 0;
        // Port 0 leaves the choice to the system, so the real port is only known from the Ready
        // event. The predicate stores it as a side effect, and 0 doubles as "not yet seen".
        EXPECT_TRUE(serverEvents.waitUntil([&](const auto& events) {
            for (const auto& e : events) {
                if (auto* ready = std::get_if<ombrel::MediaServer::Ready>(&e)) port = ready->port;
            }
            return port != 0;
        }));
        sender = server->registerSender(session, hostKeys);
        client = ombrel::MediaClient::udp(pool, "127.0.0.1", port, session, phoneKeys);
        client->start(pool.makeQueue("phone"), nullptr, [this](ombrel::MediaClient::Event event) {
            if (auto* frame = std::get_if<ombrel::MediaClient::Frame>(&event)) frames.push(std::move(frame->frame));
        });
        // Ready is already in the log, so unless the sender is active by now this waits for one
        // more event. A constructor cannot use ASSERT_*, so the test asserts isActive() again
        // before relying on the path.
        EXPECT_TRUE(sender->isActive() || serverEvents.waitForCount(2));
    }
    // The callbacks capture `this` and push into the logs, and `frames` is destroyed before
    // `client`. Both ends are therefore stopped before any member goes away.
    ~MediaPath() {
        client->stop();
        server->stop();
    }
};

void expectParameterSets(const EncodedVideoFrame& frame) {
    // ASSERT guards the indexing below, but it only leaves this function; the caller carries on
    // after a failure.
    ASSERT_EQ(frame.parameterSets.size(), 3u);
    EXPECT_EQ(HEVCBitstream::typeOf(frame.parameterSets[0]), HEVCBitstream::vps);
    EXPECT_EQ(HEVCBitstream::typeOf(frame.parameterSets[1]), HEVCBitstream::sps);
    EXPECT_EQ(HEVCBitstream::typeOf(frame.parameterSets[2]), HEVCBitstream::pps);
    // Only coded slices and SEI that is not the encoder's own signature travel in the sample.
    ombrel::Bytes annexB;
    // Each unit in the sample follows a four-byte big-endian length: 00 00 01 02 announces 258
    // bytes. The lengths are replaced by start codes so that HEVCBitstream::units can split the
    // result.
    for (std::size_t at = 0; at + 4 <= frame.sampleData.size();) {
        const std::size_t n = (std::size_t{frame.sampleData[at]} << 24) | (std::size_t{frame.sampleData[at + 1]} << 16) |
                              (std::size_t{frame.sampleData[at + 2]} << 8) | frame.sampleData[at + 3];
        // The subtraction cannot wrap, since the loop condition has already established that at +
        // 4 is within the sample.
        ASSERT_LE(n, frame.sampleData.size() - at - 4);
        annexB.insert(annexB.end(), {0, 0, 1});
        annexB.insert(annexB.end(), frame.sampleData.begin() + static_cast<std::ptrdiff_t>(at + 4),
                      frame.sampleData.begin() + static_cast<std::ptrdiff_t>(at + 4 + n));
        at += 4 + n;
    }
    for (auto unit : HEVCBitstream::units(annexB)) {
        const int type = HEVCBitstream::typeOf(unit);
        // HEVC numbers its coded slice types below the VPS type, so the first comparison accepts
        // slices and rejects parameter sets left in the sample.
        EXPECT_TRUE(type < HEVCBitstream::vps || (type == HEVCBitstream::prefix_sei && !HEVCBitstream::isUserDataSEI(unit)))
            << "unit type " << type;
    }
}

TEST(ScreenStreaming, PhoneDecodesTheScreenFromTheFirstAndARequestedKeyframe) {
    auto screen = X11TestScreen::open();
    if (!screen) GTEST_SKIP() << "no X display (DISPLAY unset or unreachable)";
    const auto whole = screen->geometry();
    // The display streamed is the top right quarter of the screen, as a second monitor would be.
    const DisplayGeometry geometry{5, static_cast<std::int32_t>(whole.width / 2), 0, whole.width / 2, whole.height / 2};
    const auto picture = X11TestScreen::pattern(geometry.width, geometry.height);
    screen->show(picture, geometry);
    // The bottom right corner lies below the streamed quarter, so no pointer disturbs the
    // comparisons with the plain picture until the test moves it in.
    screen->movePointer(static_cast<int>(whole.width) - 1, static_cast<int>(whole.height) - 1);

    ombrel::ThreadPool pool(4);
    ombrel::ThreadPool slowPool(2, ombrel::ThreadPool::Scheduling::spread); // as the host encodes
    {
        // This block closes before the pools stop, so the streamer, factory and media path are
        // torn down while their queues can still run.
        MediaPath path(pool);
        ASSERT_TRUE(path.sender->isActive());
        auto encoders = LibavHEVCEncoderFactory::probe();
        ASSERT_TRUE(encoders);
        CaptureStreamerFactory factory(slowPool, {std::make_shared<XcbScreenCaptureSource>(slowPool.context()), encoders,
                                              [&](std::uint32_t) { return std::optional(geometry); }});
        // Declared before the streamer, whose error callback refers to it, so it is destroyed
        // after the streamer.
        ombrel::WaitableLog<std::string> errors;
        const ombrel::VideoRequest request{1000, 30, 8'000'000};
        auto streamer = factory.makeScreenStreamer(path.sender, request, 12345, pool.makeQueue("server"),
                                                   [&](std::string text) { errors.push(std::move(text)); });
        // The outcome arrives through a callback; the future blocks the test until then, and
        // nullopt means the start succeeded.
        std::promise<std::optional<StreamStartFailure>> started;
        streamer->start([&](std::optional<StreamStartFailure> outcome) { started.set_value(outcome); });
        ASSERT_EQ(started.get_future().get(), std::nullopt);

        // The stream may be smaller than the display, so the reference picture is scaled to the
        // same capture size and can be compared sample by sample.
        const auto size = *ScreenStreamer::captureSize(geometry.width, geometry.height, request.maxDimension);
        const auto reference = X11TestScreen::scaled(picture, geometry.width, geometry.height, size.first, size.second);
        // A fresh decoder for each call proves that the keyframe decodes by itself, with nothing
        // carried over from earlier frames.
        auto checkKeyframe = [&](const EncodedVideoFrame& frame) {
            ASSERT_TRUE(frame.isKeyframe);
            expectParameterSets(frame);
            HEVCTestDecoder decoder;
            auto decoded = decoder.decode(frame);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->image.width, size.first);
            EXPECT_EQ(decoded->image.height, size.second);
            EXPECT_TRUE(decoded->limitedRange);
            EXPECT_TRUE(decoded->bt709);
            const double psnr = HEVCTestDecoder::psnr(decoded->image, reference);
            EXPECT_GE(psnr, 35.0);
            std::cout << "keyframe of " << frame.sampleData.size() << " bytes, PSNR " << psnr << " dB\n";
            // The red bar at the top right has BT.709's luma for red (63), not BT.601's (81).
            const auto& image = decoded->image;
            // In a 960x540 image this samples row 67, column 900. Rows are stepped by stride,
            // which may exceed the width. The tolerance of 4 accepts 59 to 67, well clear of 81.
            const int luma = image.planes[0][(image.height / 8) * image.strides[0] + image.width * 15 / 16];
            EXPECT_NEAR(luma, 63, 4);
        };

        ASSERT_TRUE(path.frames.waitForCount(1));
        checkKeyframe(path.frames.snapshot()[0]);

        // A still screen sends nothing more.
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(path.frames.size(), 1u);

        // The screen has not changed since the first frame, so only this request can account for
        // the second one.
        streamer->requestKeyframe();
        ASSERT_TRUE(path.frames.waitForCount(2));
        checkKeyframe(path.frames.snapshot()[1]);

        // A change elsewhere on the screen makes nothing.
        const DisplayGeometry elsewhere{0, 0, 0, 256, 256};
        screen->show(X11TestScreen::pattern(256, 256, 5), elsewhere);
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(path.frames.size(), 2u);

        // A change of the display makes a frame that follows on from the ones before.
        const auto changedPicture = X11TestScreen::pattern(geometry.width, geometry.height, 3);
        screen->show(changedPicture, geometry);
        ASSERT_TRUE(path.frames.waitForCount(3));
        const auto frames = path.frames.snapshot();
        EXPECT_FALSE(frames[2].isKeyframe);
        EXPECT_TRUE(frames[2].parameterSets.empty());
        // The third frame carries no parameter sets and depends on earlier pictures, so this
        // decoder is first given the latest keyframe. It is kept for the pointer frame too, and
        // must receive the frames in order.
        HEVCTestDecoder follower;
        ASSERT_TRUE(follower.decode(frames[1]));
        auto changed = follower.decode(frames[2]);
        ASSERT_TRUE(changed);
        const auto changedReference =
            X11TestScreen::scaled(changedPicture, geometry.width, geometry.height, size.first, size.second);
        EXPECT_GE(HEVCTestDecoder::psnr(changed->image, changedReference), 30.0);

        // The pointer moving into the display makes a frame that shows it.
        screen->movePointer(geometry.x + static_cast<int>(geometry.width) / 2, static_cast<int>(geometry.height) / 2);
        ASSERT_TRUE(path.frames.waitForCount(4));
        auto withPointer = follower.decode(path.frames.snapshot()[3]);
        ASSERT_TRUE(withPointer);
        int largest = 0;
        const auto& image = withPointer->image;
        // The pointer sits at the middle of the display, which scales to the middle of the image.
        // The largest difference in a 24 by 24 window is used because a pointer may cover few of
        // its 576 samples, and an average would dilute it.
        for (int y = size.second / 2 - 12; y < size.second / 2 + 12; ++y) {
            for (int x = size.first / 2 - 12; x < size.first / 2 + 12; ++x) {
                const int d = image.planes[0][y * image.strides[0] + x] - changedReference.planes[0][y * changedReference.strides[0] + x];
                largest = std::max(largest, std::abs(d));
            }
        }
        EXPECT_GT(largest, 60);

        streamer->stop();
        EXPECT_EQ(errors.size(), 0u);
    }
    slowPool.stop();
    pool.stop();
}

} // namespace
