// The clipboard monitor on the desktop's real clipboard, through Qt under an X server, with xclip as
// the other application.

#include "Velvane/desktop/ClipboardMonitor.hpp"
#include "Velvane/platform/qt/QtClipboard.hpp"
#include "Velvane/platform/qt/QtImageCodec.hpp"

#include "Ombrel/runtime/RunLoopQueue.hpp"
#include "support/Subprocess.hpp"
#include "support/TemporaryFolder.hpp"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>

using namespace velvane;
using namespace std::chrono_literals;
using ombrel::ClipboardContent;
using ombrel::Subprocess;

namespace {

// A missing xclip may show as an exception or as a failing status, and both count as not
// available.
bool xclipAvailable() {
    try {
        return Subprocess::run({"xclip", "-version"}, {}, 5s).exitCode == 0;
    } catch (const std::exception&) {
        return false;
    }
}

class DesktopClipboard : public ::testing::Test {
protected:
    // Without a display or xclip, app stays null and SetUp skips every test. The application is
    // made once for the suite, because Qt allows only one at a time.
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY") || !xclipAvailable()) return;
        // Only for this suite: a host process a later test starts inherits the environment.
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        // The value is copied because setenv may invalidate the pointer from getenv. An unset
        // variable is kept apart from an empty one, so that TearDownTestSuite can restore either.
        previousPlatform = platform ? std::optional<std::string>(platform) : std::nullopt;
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // Qt keeps referring to argc and argv for as long as the application lives, so they are
        // static.
        static int argc = 1;
        static char name[] = "desktop-clipboard-test";
        static char* argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        if (!app) return; // the suite changed nothing
        delete app;
        app = nullptr;
        if (previousPlatform) {
            ::setenv("QT_QPA_PLATFORM", previousPlatform->c_str(), 1);
        } else {
            ::unsetenv("QT_QPA_PLATFORM");
        }
    }

    void SetUp() override {
        if (!app) GTEST_SKIP() << "needs an X server (DISPLAY) and xclip";
        clipboard = std::make_unique<QtClipboard>();
        monitor = std::make_unique<ClipboardMonitor>(mainQueue, *clipboard, codec);
        // Whatever the monitor would send to the phone is collected in sent, which the tests
        // inspect after pumping.
        monitor->setOnChange([this](const ClipboardContent& content) { sent.push_back(content); });
    }
    void TearDown() override {
        // The monitor was built on a reference to the clipboard, so it has to go first.
        monitor.reset();
        clipboard.reset();
    }

    // Runs Qt's events and the main queue on this thread until `done` holds or `timeout` passes.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // The condition is tested before the deadline, so one that already holds succeeds even
        // with no time left.
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // Both have to be served in turn: Qt's events carry the clipboard traffic with the X
            // server, and the main queue runs the work the monitor puts there.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            mainQueue->context().poll();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    void pumpFor(std::chrono::milliseconds time) {
        // The condition never holds, so this always lasts the full time and its false result means
        // nothing.
        pumpUntil([] { return false; }, time);
    }
    // Runs xclip to its end while this thread keeps serving the clipboard.
    Subprocess::Result xclip(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"xclip", "-selection", "clipboard"});
        // When the test owns the clipboard, xclip has to ask this very process for the content.
        // Waiting for it on this thread would leave that request unanswered, so it runs on another
        // thread while this one pumps.
        auto result = std::async(std::launch::async, [arguments] { return Subprocess::run(arguments, {}, 20s); });
        pumpUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 30s);
        return result.get();
    }
    // Another application that owns the clipboard with `bytes` under `type` until someone copies.
    std::unique_ptr<Subprocess> copyWithXclip(const std::string& type, const std::filesystem::path& file) {
        // -quiet keeps xclip in the foreground, so the test owns (and in the end kills) it.
        return std::make_unique<Subprocess>(std::vector<std::string>{
            "xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i", file.string()});
    }

    static QGuiApplication* app;
    static inline std::optional<std::string> previousPlatform;
    std::shared_ptr<ombrel::RunLoopQueue> mainQueue = std::make_shared<ombrel::RunLoopQueue>("main");
    QtImageCodec codec;
    std::unique_ptr<QtClipboard> clipboard;
    std::unique_ptr<ClipboardMonitor> monitor;
    std::vector<ClipboardContent> sent;
    ombrel::testing::TemporaryFolder folder{"desktop-clipboard"};
};

QGuiApplication* DesktopClipboard::app = nullptr;

void writeFile(const std::filesystem::path& path, const ombrel::Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A PNG of noise, which does not compress: about `megabytes` long.
ombrel::Bytes noisePNG(double megabytes) {
    // Three bytes a pixel give the side: for 5 megabytes, 5242880 / 3 is about 1747627, whose root
    // cuts to 1321. That makes 5235123 bytes of noise, above the 5'000'000 the test asks for.
    const int side = int(std::sqrt(megabytes * 1024 * 1024 / 3));
    QImage image(side, side, QImage::Format_RGB888);
    auto* random = QRandomGenerator::global();
    for (int y = 0; y < side; ++y) {
        // Each row is fetched on its own because QImage pads rows to four bytes: 3963 bytes of
        // pixels take up 3964.
        auto* line = image.scanLine(y);
        for (int x = 0; x < side * 3; ++x) line[x] = std::uint8_t(random->generate());
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return ombrel::Bytes(bytes.begin(), bytes.end());
}

} // namespace

TEST_F(DesktopClipboard, TextAndALargePNGCopiedElsewhereReachTheMonitorUnchanged) {
    writeFile(folder / "before.txt", ombrel::toBytes("copied before the start"));
    auto before = copyWithXclip("UTF8_STRING", folder / "before.txt");
    // Gives xclip time to take the clipboard, so that its text is there before the monitor starts.
    pumpFor(300ms);
    monitor->start();
    pumpFor(1200ms);
    EXPECT_TRUE(sent.empty()) << "a copy from before the start is not sent";

    writeFile(folder / "text.txt", ombrel::toBytes("grüße from xclip"));
    // The handle has to stay in scope, since the process behind it serves the text when the
    // monitor asks.
    auto text = copyWithXclip("UTF8_STRING", folder / "text.txt");
    ASSERT_TRUE(pumpUntil([&] { return !sent.empty(); }, 10s));
    EXPECT_EQ(sent[0], ClipboardContent(ClipboardContent::Text{"grüße from xclip"}));

    const auto png = noisePNG(5);
    // Makes sure the image really is large before the transfer is judged by it.
    ASSERT_GT(png.size(), 5'000'000u);
    writeFile(folder / "image.png", png);
    auto image = copyWithXclip("image/png", folder / "image.png");
    ASSERT_TRUE(pumpUntil([&] { return sent.size() >= 2; }, 20s));
    const auto* received = std::get_if<ClipboardContent::Image>(&sent[1]);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->uti, "public.png");
    EXPECT_TRUE(received->data == png) << "the PNG arrives byte for byte";
    // Further pumping gives a repeated report of the same image time to appear.
    pumpFor(1200ms);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(DesktopClipboard, APhonesWriteIsReadableElsewhereAndNotSentBack) {
    monitor->start();
    // Lets the monitor settle on the clipboard as it is before the phone's write changes it.
    pumpFor(600ms);
    monitor->write(ClipboardContent::Text{"written by the phone ✓"});
    auto pasted = xclip({"-o"});
    EXPECT_EQ(pasted.exitCode, 0) << pasted.err;
    EXPECT_EQ(pasted.out, "written by the phone ✓");

    QImage picture(64, 48, QImage::Format_ARGB32);
    picture.fill(QColor(200, 40, 90));
    QByteArray pngBytes;
    QBuffer buffer(&pngBytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    const ombrel::Bytes png(pngBytes.begin(), pngBytes.end());
    monitor->write(ClipboardContent::Image{png, "public.png"});

    // TARGETS lists the types on offer. The phone supplied only a PNG, yet a TIFF has to be
    // offered as well for applications that ask for one.
    const auto targets = xclip({"-o", "-t", "TARGETS"}).out;
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    EXPECT_NE(targets.find("image/tiff"), std::string::npos) << targets;
    // The PNG must come back as the same bytes, not encoded again.
    EXPECT_TRUE(ombrel::toBytes(xclip({"-o", "-t", "image/png"}).out) == png);
    // The TIFF was converted, so there are no bytes to compare it with. It only has to decode to
    // the same 64 by 48 size.
    const auto tiff = xclip({"-o", "-t", "image/tiff"}).out;
    const QImage fromTiff = QImage::fromData(QByteArray(tiff.data(), qsizetype(tiff.size())), "TIFF");
    EXPECT_EQ(fromTiff.size(), QSize(64, 48));

    // The check for silence means something only after the monitor has had time to notice both
    // writes.
    pumpFor(1500ms);
    EXPECT_TRUE(sent.empty()) << "the phone's own content is not sent back";
}
