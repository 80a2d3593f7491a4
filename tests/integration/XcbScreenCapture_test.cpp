// The X capture on the real display: change reports are never lost, however they interleave with
// the questions the capture asks the display.

#include "Ombrel/runtime/ThreadPool.hpp"
#include "Velvane/platform/linux/XcbScreenCaptureSource.hpp"

#include "support/HEVCTestDecoder.hpp"
#include "support/WaitableLog.hpp"
#include "support/X11TestScreen.hpp"

#include <gtest/gtest.h>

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
