// The X capture on the real display: change reports are never lost, however they interleave with
// the questions the capture asks the display.

#include "Ombrel/runtime/ThreadPool.hpp"
#include "Velvane/platform/linux/XcbScreenCaptureSource.hpp"

#include "support/HEVCTestDecoder.hpp"
#include "support/WaitableLog.hpp"
#include "support/X11TestScreen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

using namespace velvane;
using namespace velvane::testing;
using namespace std::chrono_literals;

namespace {

// At its own size the area is converted without scaling: the picture is the screen's.
TEST(XcbScreenCapture, AtItsOwnSizeThePictureIsTheScreens) {
    auto screen = X11TestScreen::open();
    if (!screen) GTEST_SKIP() << "no X display (DISPLAY unset or unreachable)";
    const DisplayGeometry area{0, 64, 32, 320, 180};
    const auto picture = X11TestScreen::pattern(area.width, area.height, 4);
    screen->show(picture, area);

    ombrel::ThreadPool pool(1);
    {
        XcbScreenCaptureSource source(pool.context());
        auto capture = source.open({area, 320, 180, false});
        auto image = capture->grab();
        ASSERT_TRUE(image);
        EXPECT_GE(HEVCTestDecoder::psnr(*image, X11TestScreen::scaled(picture, area.width, area.height, 320, 180)), 40.0);
    }
    pool.stop();
}

// A capture running on its own queue, grabbing there when asked.
struct RunningCapture {
    ombrel::ThreadPool pool{2};
    ombrel::QueuePtr queue = pool.makeQueue("capture");
    std::unique_ptr<ScreenCapture> capture;
    ombrel::WaitableLog<int> changes;

    RunningCapture(const DisplayGeometry& area, bool showsCursor) {
        XcbScreenCaptureSource source(pool.context());
        capture = source.open({area, static_cast<int>(area.width), static_cast<int>(area.height), showsCursor});
        onQueue([&] { capture->start(queue, [this] { changes.push(1); }, [](std::string e) { ADD_FAILURE() << e; }); });
    }
    ~RunningCapture() {
        onQueue([&] { capture->stop(); });
        capture.reset();
        pool.stop();
    }
    void onQueue(const std::function<void()>& work) {
        std::promise<void> done;
        queue->post([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }
    std::optional<VideoImage> grab() {
        std::optional<VideoImage> image;
        // A copy: the capture updates its picture in place at the next grab.
        onQueue([&] {
            if (auto taken = capture->grab()) {
                image = VideoImage::allocate(taken->width, taken->height);
                std::copy_n(taken->storage->data(), taken->storage->size(), image->storage->data());
            }
        });
        return image;
    }
    // Waits for a change report after `seen` of them.
    bool waitForChange(std::size_t seen) { return changes.waitForCount(seen + 1, 5s); }
};

// The largest difference of luma between two pictures within a box around (x, y).
int lumaDifference(const VideoImage& a, const VideoImage& b, int x, int y, int radius) {
    int largest = 0;
    for (int row = std::max(0, y - radius); row < std::min(a.height, y + radius); ++row) {
        for (int column = std::max(0, x - radius); column < std::min(a.width, x + radius); ++column) {
            largest = std::max(largest, std::abs(a.planes[0][row * a.strides[0] + column] -
                                                 b.planes[0][row * b.strides[0] + column]));
        }
    }
    return largest;
}

// After the first picture only the rows a change covers are read again; the rest of the picture
// stays as it was, also at uneven row edges.
TEST(XcbScreenCapture, AChangeOfSomeRowsLeavesTheRestOfThePictureWhole) {
    auto screen = X11TestScreen::open();
    if (!screen) GTEST_SKIP() << "no X display (DISPLAY unset or unreachable)";
    const DisplayGeometry area{0, 40, 30, 320, 180};
    auto picture = X11TestScreen::pattern(area.width, area.height, 0);
    screen->show(picture, area);

    RunningCapture running(area, false);
    auto first = running.grab();
    ASSERT_TRUE(first);
    EXPECT_GE(HEVCTestDecoder::psnr(*first, X11TestScreen::scaled(picture, 320, 180, 320, 180)), 40.0);

    const auto seen = running.changes.size();
    const DisplayGeometry band{0, 40, 30 + 61, 320, 39};
    const auto bandPixels = X11TestScreen::pattern(band.width, band.height, 5);
    screen->show(bandPixels, band);
    ASSERT_TRUE(running.waitForChange(seen));
    std::copy(bandPixels.begin(), bandPixels.end(), picture.begin() + 61 * 320 * 4);
    auto second = running.grab();
    ASSERT_TRUE(second);
    EXPECT_GE(HEVCTestDecoder::psnr(*second, X11TestScreen::scaled(picture, 320, 180, 320, 180)), 40.0);
}

// The pointer drawn into one picture is gone from the next once it moved away.
TEST(XcbScreenCapture, ThePointerLeavesNoTrail) {
    auto screen = X11TestScreen::open();
    if (!screen) GTEST_SKIP() << "no X display (DISPLAY unset or unreachable)";
    const DisplayGeometry area{0, 40, 30, 320, 180};
    const auto picture = X11TestScreen::pattern(area.width, area.height, 2);
    screen->show(picture, area);
    const auto reference = X11TestScreen::scaled(picture, 320, 180, 320, 180);
    screen->movePointer(40 + 101, 30 + 91);

    RunningCapture running(area, true);
    auto first = running.grab();
    ASSERT_TRUE(first);
    EXPECT_GT(lumaDifference(*first, reference, 101, 91, 12), 60);

    const auto seen = running.changes.size();
    screen->movePointer(40 + 250, 30 + 150);
    ASSERT_TRUE(running.waitForChange(seen));
    auto second = running.grab();
    ASSERT_TRUE(second);
    EXPECT_LT(lumaDifference(*second, reference, 101, 91, 12), 8) << "the pointer's last place was not repaired";
    EXPECT_GT(lumaDifference(*second, reference, 250, 150, 12), 60);
}

// The display reports a growing changed area once and then stays silent until the next grab, so a
// report read while the capture waited for an answer and then left unhandled froze the stream on
// a changing screen until the pointer happened to move again.
TEST(XcbScreenCapture, AChangeThatArrivesWhileThePointerIsLookedUpIsReported) {
    auto screen = X11TestScreen::open();
    if (!screen) GTEST_SKIP() << "no X display (DISPLAY unset or unreachable)";
    const auto whole = screen->geometry();
    const DisplayGeometry area{0, 0, 0, 256, 256};
    screen->show(X11TestScreen::pattern(area.width, area.height, 0), area);
    screen->movePointer(static_cast<int>(whole.width) - 1, static_cast<int>(whole.height) - 1);

    ombrel::ThreadPool pool(2);
    {
        auto queue = pool.makeQueue("capture");
        XcbScreenCaptureSource source(pool.context());
        std::shared_ptr<ScreenCapture> capture = source.open({area, 256, 256, true});
        ombrel::WaitableLog<int> changes;
        std::promise<void> started;
        queue->post([&] {
            capture->start(queue, [&] { changes.push(1); }, [](std::string error) { ADD_FAILURE() << error; });
            started.set_value();
        });
        started.get_future().wait();
        std::this_thread::sleep_for(200ms);
        const auto before = changes.size();

        // The pointer moves far from the area: the capture asks where it is, and the answer waits
        // while the server serves only us. Meanwhile the area changes.
        screen->holdServer();
        screen->movePointer(static_cast<int>(whole.width) - 2, static_cast<int>(whole.height) - 2);
        std::this_thread::sleep_for(200ms);
        screen->show(X11TestScreen::pattern(area.width, area.height, 1), area);
        screen->releaseServer();
        EXPECT_TRUE(changes.waitForCount(before + 1, 3s)) << "the change was never reported";

        std::promise<void> stopped;
        queue->post([&] {
            capture->stop();
            stopped.set_value();
        });
        stopped.get_future().wait();
    }
    pool.stop();
}

} // namespace
