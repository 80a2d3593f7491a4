/*
 * Runs the catalogue against real desktop entry and icon files in a temporary folder, while
 * launching, icon drawing and the queues are simulated. A test writes its files with entry() and
 * icon(), then calls load() or launch(), which start the request, run the clock until idle and
 * hand back what the completion received. The folders home, local and system are passed in that
 * order, and the tests of precedence rest on it. Launching is judged against the latest load, so a
 * test loads before it launches. The last test needs no fixture: it changes environment variables
 * and puts them back.
 */
#include "Velvane/desktop/AppCatalog.hpp"

#include "support/FakeDesktopApplications.hpp"
#include "support/SimulatedClock.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace velvane {
namespace {

namespace fs = std::filesystem;
using ombrel::testing::writeFile;
using testing::FakeDesktopApplications;
using testing::FakeIconRenderer;

constexpr const char* kOwnID = "org.quorin.Velvane.desktop";

class AppCatalogTest : public ::testing::Test {
protected:
    AppCatalogTest() {
        // All three folders exist from the start, so a test that writes nothing to one of them
        // scans an empty folder, not a missing one.
        for (const char* f : {"home", "local", "system"}) fs::create_directories(folder_ / f / "applications");
    }

    fs::path apps(const char* folder) const { return folder_ / folder / "applications"; }

    // `extra` replaces the default Icon line instead of adding to it: an entry written with
    // "Hidden=true\n" names no icon at all.
    void entry(const fs::path& file, const std::string& name, const std::string& extra = "Icon=app\n") {
        fs::create_directories(file.parent_path());
        writeFile(file, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n" + extra);
    }
    void icon(const char* folder, const std::string& name, const char* sizeDir = "128x128") {
        const auto dir = folder_ / folder / "icons" / "hicolor" / sizeDir / "apps";
        fs::create_directories(dir);
        // The content is not a real picture. What drawing yields is set by file name and edge
        // length in the fake renderer.
        writeFile(dir / (name + ".png"), "png");
    }

    // The completion writes into locals of this function, so the clock has to run until idle
    // before it returns.
    std::vector<AppCataloging::Entry> load() {
        std::optional<std::vector<AppCataloging::Entry>> result;
        const ombrel::Queue* calledOn = nullptr;
        catalog_.load([&](std::vector<AppCataloging::Entry> entries) {
            // Noted inside the callback, because only there does the current queue tell where the
            // completion was delivered.
            calledOn = clock_.currentQueue();
            result = std::move(entries);
        });
        EXPECT_FALSE(result); // never before the scan on the catalogue's queue
        clock_.runUntilIdle();
        EXPECT_EQ(calledOn, main_.get());
        return result.value_or(std::vector<AppCataloging::Entry>{});
    }

    // An empty string means the launch succeeded. The fallback text keeps a completion that never
    // came from being read as success.
    std::string launch(const AppCataloging::Entry& entry) {
        std::optional<std::string> error;
        catalog_.launch(entry, [&](std::string e) { error = std::move(e); });
        clock_.runUntilIdle();
        return error.value_or("(no completion)");
    }

    // Keeps the order of the list, so comparing the result checks the sorting as well as the
    // content.
    static std::vector<std::string> ids(const std::vector<AppCataloging::Entry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.info.bundleID);
        return out;
    }

    ombrel::testing::TemporaryFolder folder_;
    ombrel::SimulatedClock clock_;
    ombrel::QueuePtr main_ = clock_.makeQueue("main");
    std::shared_ptr<FakeDesktopApplications> desktop_ = std::make_shared<FakeDesktopApplications>();
    std::shared_ptr<FakeIconRenderer> renderer_ = std::make_shared<FakeIconRenderer>();
    // Declared last because it is built from the members above. The order of the folders is their
    // precedence: an ID found in home is taken before the same ID in local or system.
    AppCatalog catalog_{clock_, main_, desktop_, renderer_, kOwnID, [this] {
                            return std::vector<fs::path>{folder_ / "home", folder_ / "local", folder_ / "system"};
                        }};
};

TEST_F(AppCatalogTest, ListsEachIdOnceFromItsFirstFolderSkippingWhatIsNotForTheList) {
    entry(apps("system") / "org.example.Editor.desktop", "Editor (system)");
    entry(apps("home") / "org.example.Editor.desktop", "Editor");             // the user's copy wins
    entry(apps("system") / "org.example.Gone.desktop", "Gone");
    // The hidden copy still claims its ID, so the system's copy does not show through. The Viewer
    // below is the opposite case: its first copy is not an application and claims nothing.
    entry(apps("home") / "org.example.Gone.desktop", "Gone", "Hidden=true\n"); // deleted by the user
    entry(apps("system") / "org.example.Daemon.desktop", "Daemon", "NoDisplay=true\n");
    // Left out because of its file name; the name shown inside the entry plays no part.
    entry(apps("system") / kOwnID, "Quorin");
    entry(apps("local") / "vendor" / "tool.desktop", "Tool");                   // id "vendor-tool"
    writeFile(apps("home") / "org.example.Viewer.desktop", "[Desktop Entry]\nType=Link\nName=Broken\n");
    entry(apps("system") / "org.example.Viewer.desktop", "Viewer");            // an unusable copy hides nothing
    entry(apps("system") / ".hidden.desktop", "Dot file");
    entry(apps("system") / "notes.txt", "Not an entry");
    entry(apps("system") / "org.example.Nameless.desktop", "");

    const auto entries = load();
    // Case is ignored: Editor, org.example.Nameless, Tool, Viewer. A plain byte comparison would
    // put the lower-case "org" after Viewer.
    EXPECT_EQ(ids(entries), (std::vector<std::string>{"org.example.Editor", "org.example.Nameless", "vendor-tool",
                                                      "org.example.Viewer"}));  // by name
    EXPECT_EQ(entries[0].info.name, "Editor");
    // An entry with an empty name is listed under its ID.
    EXPECT_EQ(entries[1].info.name, "org.example.Nameless");
    EXPECT_EQ(entries[2].launchTarget, "vendor-tool.desktop");
}

TEST_F(AppCatalogTest, SortsByNameAsAFileBrowserDoesKeepingScanOrderBetweenEqualNames) {
    entry(apps("system") / "a.desktop", "App 10");
    entry(apps("system") / "b.desktop", "app 2");
    entry(apps("system") / "c.desktop", "Zebra");
    entry(apps("home") / "d.desktop", "Same");
    entry(apps("local") / "c0.desktop", "Same");
    entry(apps("system") / "0.desktop", "Same");
    // Digits compare as numbers and case is ignored, so "app 2" precedes "App 10". The three
    // entries named "Same" stay in folder order, home, local, system; sorting them by ID would
    // give 0, c0, d.
    EXPECT_EQ(ids(load()), (std::vector<std::string>{"b", "a", "d", "c0", "0", "c"}));
}

TEST_F(AppCatalogTest, IconsAre128PixelsElse64WithinTheSizeLimitElseAbsent) {
    struct Case {
        const char* name;
        std::size_t at128;
        std::size_t at64;
        std::optional<int> expectedEdge;
    };
    const Case cases[] = {
        {"fits at 128", 3000, 100, 128},
        {"exactly the limit at 128", 49152, 100, 128},
        {"too big at 128", 49153, 49152, 64},
        {"too big at both", 60000, 50000, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string name = "icon" + std::to_string(i);
        entry(apps("system") / (name + ".desktop"), c.name, "Icon=" + name + "\n");
        icon("system", name);
        // The number of bytes the renderer yields for this file at this edge length. One byte,
        // 49152 against 49153, decides between the 128 and the 64 pixel icon.
        renderer_->sizes[{name + ".png", 128}] = c.at128;
        renderer_->sizes[{name + ".png", 64}] = c.at64;
    }
    entry(apps("system") / "plain.desktop", "Without an icon file", "Icon=missing\n");
    for (const auto& e : load()) {
        SCOPED_TRACE(e.info.name);
        if (e.info.name == "Without an icon file") {
            EXPECT_FALSE(e.info.iconPNG);
            continue;
        }
        // The list comes back sorted by name, not in the order of the table, so the case is looked
        // up by its name.
        const auto& c = *std::find_if(std::begin(cases), std::end(cases),
                                      [&](const Case& k) { return e.info.name == k.name; });
        ASSERT_EQ(e.info.iconPNG.has_value(), c.expectedEdge.has_value());
        if (c.expectedEdge) {
            EXPECT_LE(e.info.iconPNG->size(), ombrel::AppInfo::maxIconBytes);
            // The first byte is compared with the edge length, which tells which of the two
            // drawings was kept.
            EXPECT_EQ(e.info.iconPNG->front(), *c.expectedEdge);
        }
    }
}

TEST_F(AppCatalogTest, ARepeatedLoadDrawsOnlyTheIconsOfChangedEntriesOrIconFiles) {
    for (const char* name : {"one", "two", "three"}) {
        entry(apps("system") / (std::string(name) + ".desktop"), name, std::string("Icon=") + name + "\n");
        icon("system", name);
    }
    load();
    // One drawing for each icon: where 128 pixels fit, 64 is not tried.
    EXPECT_EQ(renderer_->drawn.size(), 3u);
    renderer_->drawn.clear();

    load();
    EXPECT_TRUE(renderer_->drawn.empty());

    // Set an hour ahead, so the change shows even where file times are coarse. "two" gets a newer
    // entry, "three" a newer icon file, and "one" stays as it was.
    const auto later = fs::file_time_type::clock::now() + std::chrono::hours(1);
    fs::last_write_time(apps("system") / "two.desktop", later);
    fs::last_write_time(folder_ / "system" / "icons" / "hicolor" / "128x128" / "apps" / "three.png", later);
    load();
    // Sorted because the order of drawing is not part of what is checked.
    std::sort(renderer_->drawn.begin(), renderer_->drawn.end());
    EXPECT_EQ(renderer_->drawn, (std::vector<std::pair<std::string, int>>{{"three.png", 128}, {"two.png", 128}}));
}

TEST_F(AppCatalogTest, LaunchesOnlyWhatTheLastListHeld) {
    entry(apps("home") / "org.example.Editor.desktop", "Editor");
    entry(apps("system") / "org.example.Editor.desktop", "Editor (system)");
    entry(apps("system") / "org.example.Daemon.desktop", "Daemon", "NoDisplay=true\n");
    const auto entries = load();
    ASSERT_EQ(entries.size(), 1u);

    EXPECT_EQ(launch(entries[0]), "");
    ASSERT_EQ(desktop_->launched.size(), 1u);
    EXPECT_EQ(desktop_->launched[0], apps("home") / "org.example.Editor.desktop");

    // Ids never listed, and anything that looks like a path, are refused without a launch.
    for (const char* target : {"org.example.Daemon.desktop", "org.example.Other.desktop",
                               "../../system/applications/org.example.Editor.desktop", ""}) {
        SCOPED_TRACE(target);
        // The entry carries nothing but the target, so the refusal can only come from comparing
        // that with the list.
        EXPECT_NE(launch({{}, target}), "");
    }
    EXPECT_EQ(desktop_->launched.size(), 1u);

    desktop_->launchError = "Failed to execute child process";
    // The desktop's own message reaches the caller unchanged. The fake counts this failed attempt
    // too, which is why the last count below is 2.
    EXPECT_EQ(launch(entries[0]), "Failed to execute child process");

    // An entry removed since is no longer launched.
    fs::remove(apps("home") / "org.example.Editor.desktop");
    // Both copies have to go: with the home copy alone removed, the system's copy would take over
    // the same ID.
    fs::remove(apps("system") / "org.example.Editor.desktop");
    load();
    EXPECT_NE(launch(entries[0]), "");
    EXPECT_EQ(desktop_->launched.size(), 2u);
}

TEST(AppCatalogFoldersTest, DataFoldersFollowTheXDGVariables) {
    struct Case {
        const char* dataHome;
        const char* dataDirs;
        std::vector<fs::path> expected;
    };
    // Null means unset, and an empty value counts the same. Relative paths are dropped:
    // "/a::rel:/b" leaves /a and /b, and a relative data home falls back to .local/share below
    // HOME.
    const Case cases[] = {
        {"/h", "/a:/b", {"/h", "/a", "/b"}},
        {nullptr, nullptr, {"/home/u/.local/share", "/usr/local/share", "/usr/share"}},
        {"relative", "/a::rel:/b", {"/home/u/.local/share", "/a", "/b"}},
        {"", "", {"/home/u/.local/share", "/usr/local/share", "/usr/share"}},
    };
    // Copies the value, since the pointer from getenv may not survive a later setenv.
    const auto keep = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto home = keep("HOME"), dataHome = keep("XDG_DATA_HOME"), dataDirs = keep("XDG_DATA_DIRS");
    const auto set = [](const char* name, const char* value) {
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    };
    ::setenv("HOME", "/home/u", 1);
    for (const auto& c : cases) {
        set("XDG_DATA_HOME", c.dataHome);
        set("XDG_DATA_DIRS", c.dataDirs);
        // Does not end the test on failure, so the variables are still put back after the loop.
        EXPECT_EQ(AppCatalog::dataFolders(), c.expected);
    }
    set("HOME", home ? home->c_str() : nullptr);
    set("XDG_DATA_HOME", dataHome ? dataHome->c_str() : nullptr);
    set("XDG_DATA_DIRS", dataDirs ? dataDirs->c_str() : nullptr);
}

} // namespace
} // namespace velvane
