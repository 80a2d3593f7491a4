// The application catalogue on the real desktop libraries (GIO, cairo, librsvg) over a fixture
// XDG tree, on real queues: the list, its icons, and launching with literal arguments.

#include "Velvane/desktop/AppCatalog.hpp"
#include "Velvane/platform/linux/CairoIconRenderer.hpp"
#include "Velvane/platform/linux/GioDesktopApplications.hpp"

#include "Ombrel/runtime/RunLoopQueue.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace velvane {
namespace {

namespace fs = std::filesystem;
using ombrel::testing::readFile;
using ombrel::testing::writeFile;

// Builds an XDG tree in a temporary folder and points the environment at it, so that GIO lists
// these entries and not the machine's. GLib reads the two variables once and keeps the result, so
// they have to be set before the first GIO call in the process.
class AppCatalogDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto home = folder_ / "home";
        const auto system = folder_ / "system";
        fs::create_directories(home / "applications");
        fs::create_directories(system / "applications" / "vendor");
        fs::create_directories(system / "icons" / "hicolor" / "scalable" / "apps");

        // Writes each argument on a line of its own, then renames the file into place.
        recorder_ = folder_ / "recorder";
        // $0 is the script's own path, so the output lands beside it. The rename makes the .out
        // file appear complete, and a test that polls for it cannot read half of it.
        writeFile(recorder_, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.tmp\"\n"
                             "mv \"$0.tmp\" \"$0.out\"\n");
        ::chmod(recorder_.c_str(), 0755);

        const auto entry = [](const fs::path& file, const std::string& body) {
            writeFile(file, "[Desktop Entry]\nType=Application\n" + body);
        };
        // In the file: each quoted argument escapes " ` $ \ with a backslash, and the key file
        // itself doubles every backslash.
        entry(home / "applications" / "org.example.Recorder.desktop",
              "Name=Recorder 10\nIcon=recorder\nExec=" + recorder_.string() +
                  R"( "name with spaces" "say \\"hi\\" it's" "\\$HOME;\\`id\\` | rm" plain)" "\n");
        // Has the same file name as the entry in the home folder, which takes precedence, so this
        // name must not be listed.
        entry(system / "applications" / "org.example.Recorder.desktop", "Name=Shadowed\nExec=false\n");
        // An entry in a subfolder gets an id that joins folder and file with a dash, here
        // vendor-noise.
        entry(system / "applications" / "vendor" / "noise.desktop", "Name=Recorder 9\nIcon=noise\nExec=true\n");
        entry(system / "applications" / "org.example.Hidden.desktop", "Name=Hidden\nExec=true\nNoDisplay=true\n");
        // The test passes this id to the catalogue and expects the entry to be left out.
        entry(system / "applications" / "org.quorin.Velvane.desktop", "Name=Quorin\nExec=true\n");

        writeFile(system / "icons" / "hicolor" / "scalable" / "apps" / "recorder.svg",
                  R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><rect width="8" height="8" fill="#36c"/></svg>)");
        // Every pixel gets a pseudo-random colour, which PNG can hardly compress, so the icon is
        // too large at 128 pixels and has to be drawn smaller. The fixed seed gives the same
        // picture on each run.
        std::string noise = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 128 128">)";
        unsigned state = 12345;
        for (int i = 0; i < 128 * 128; ++i) {
            state = state * 1103515245u + 12345u;
            char fill[8];
            std::snprintf(fill, sizeof fill, "#%06x", (state >> 8) & 0xffffff);
            noise += "<rect x=\"" + std::to_string(i % 128) + "\" y=\"" + std::to_string(i / 128) +
                     "\" width=\"1\" height=\"1\" fill=\"" + fill + "\"/>";
        }
        writeFile(system / "icons" / "hicolor" / "scalable" / "apps" / "noise.svg", noise + "</svg>");

        // Has to come before the setenv calls, or TearDown would restore the fixture's own paths.
        saved_ = {keep("XDG_DATA_HOME"), keep("XDG_DATA_DIRS")};
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_DIRS", system.c_str(), 1);
    }
    void TearDown() override {
        restore("XDG_DATA_HOME", saved_.first);
        restore("XDG_DATA_DIRS", saved_.second);
    }

    // Tells an unset variable from an empty one, and copies the text because a later setenv may
    // invalidate what getenv returned.
    static std::optional<std::string> keep(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }

    ombrel::testing::TemporaryFolder folder_;
    fs::path recorder_;
    std::pair<std::optional<std::string>, std::optional<std::string>> saved_;
    ombrel::ThreadPool pool_{2};
    std::shared_ptr<ombrel::RunLoopQueue> main_ = std::make_shared<ombrel::RunLoopQueue>("main");
};

TEST_F(AppCatalogDesktopTest, ListsTheFixtureTreeAndLaunchesWithLiteralArguments) {
    AppCatalog catalog(pool_, main_, std::make_shared<GioDesktopApplications>(), std::make_shared<CairoIconRenderer>(),
                       "org.quorin.Velvane.desktop");
    std::vector<AppCataloging::Entry> entries;
    // The completion runs on main_, which this thread serves in run(), so entries needs no lock;
    // stop() lets run() return.
    catalog.load([&](std::vector<AppCataloging::Entry> e) {
        EXPECT_TRUE(main_->isCurrent());
        entries = std::move(e);
        main_->stop();
    });
    main_->run();

    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].info.bundleID, "vendor-noise"); // "Recorder 9" before "Recorder 10"
    EXPECT_EQ(entries[1].info.bundleID, "org.example.Recorder");
    EXPECT_EQ(entries[1].info.name, "Recorder 10");
    for (const auto& e : entries) {
        ASSERT_TRUE(e.info.iconPNG);
        EXPECT_LE(e.info.iconPNG->size(), ombrel::AppInfo::maxIconBytes);
    }
    // The detailed icon only fits at 64 pixels: its header says so.
    const auto& noise = *entries[0].info.iconPNG;
    // In a PNG the width is a big-endian number in bytes 16 to 19, after the 8-byte signature and
    // the length and type of the first chunk, so byte 19 alone holds a width below 256.
    EXPECT_EQ(noise[19], 64);
    EXPECT_EQ((*entries[1].info.iconPNG)[19], 128);

    std::optional<std::string> error;
    catalog.launch(entries[1], [&](std::string e) {
        error = std::move(e);
        // Posted and not called directly, so that the stop is carried out inside run() even if
        // launch() answers before run() begins.
        main_->post([this] { main_->stop(); });
    });
    main_->run();
    // An empty text means success; an optional that was never set would fail here too.
    ASSERT_EQ(error, "");

    const auto out = fs::path(recorder_.string() + ".out");
    // The launch is reported without waiting for the program's output, so this polls for up to 200
    // times 25 ms, 5 seconds.
    for (int i = 0; i < 200 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The third argument is \\$HOME in the file, \$HOME once the key file is read and $HOME after
    // the Exec quoting. It arrives like that because no shell expands it.
    EXPECT_EQ(readFile(out), "name with spaces\nsay \"hi\" it's\n$HOME;`id` | rm\nplain\n");
    // Nothing launched is left for us to reap.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

} // namespace
} // namespace velvane
