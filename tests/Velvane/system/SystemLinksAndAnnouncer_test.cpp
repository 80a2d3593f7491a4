/*
 * SystemLinks is tested for the addresses and file paths it computes and for the order in which it
 * tries to open them; Announcer is tested for when it speaks. Recording fakes stand in for the
 * desktop and the screen reader. Each keeps the calls it received in a vector, and a flag set by
 * the test decides how it answers.
 */
#include "Velvane/system/Announcer.hpp"
#include "Velvane/system/SystemLinks.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace velvane {
namespace {

TEST(SystemLinks, SetupGuideHasALanguagePartOnlyForItsTwoTranslations) {
    // Only the first language counts, and it must match exactly: {"en", "tr"}, "tr-TR" and "ar_EG"
    // all get the address without a language part.
    const struct {
        std::vector<std::string> languages;
        const char* url;
    } cases[] = {
        {{"tr", "en"}, "https://site.example/tr/setup.html#remote"},
        {{"ar"}, "https://site.example/ar/setup.html#remote"},
        {{"en", "tr"}, "https://site.example/setup.html#remote"},
        {{"de"}, "https://site.example/setup.html#remote"},
        {{"tr-TR"}, "https://site.example/setup.html#remote"},
        {{"ar_EG"}, "https://site.example/setup.html#remote"},
        {{}, "https://site.example/setup.html#remote"},
    };
    for (const auto& c : cases) EXPECT_EQ(SystemLinks::setupGuideURL("https://site.example", c.languages), c.url);
}

struct FakeOpener final : LinkOpener {
    bool openURL(std::string_view url) override {
        // The URL is recorded before the answer is given, so refused attempts show up in opened
        // too.
        opened.emplace_back(url);
        return accepts;
    }
    bool openSettings() override { return false; }
    bool accepts = true;
    std::vector<std::string> opened;
};

TEST(SystemLinks, RendezvousServiceFileIsTheVariablesElseTheOneInHome) {
    // The first argument has the form getenv returns. Null and empty both fall back to the file in
    // home, and a relative path is resolved against the current directory.
    EXPECT_EQ(SystemLinks::rendezvousServiceFile("/etc/q/services.conf", "/home/ana"), "/etc/q/services.conf");
    EXPECT_EQ(SystemLinks::rendezvousServiceFile(nullptr, "/home/ana"), "/home/ana/.pg_service.conf");
    EXPECT_EQ(SystemLinks::rendezvousServiceFile("", "/home/ana"), "/home/ana/.pg_service.conf");
    EXPECT_EQ(SystemLinks::rendezvousServiceFile("conf/pg.conf", "/home/ana"),
              std::filesystem::current_path() / "conf/pg.conf");
}

TEST(SystemLinks, RendezvousSettingsOpenTheFileElseItsFolderElseNothing) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("links-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / ".pg_service.conf";
    std::ofstream(file) << "[quorin]\n";
    const struct {
        const char* what;
        std::filesystem::path serviceFile;
        bool accepts;
        std::vector<std::string> opened;
    } cases[] = {
        {"file exists", file, true, {file.string()}},
        {"handler refuses the file", file, false, {file.string(), dir.string()}},
        {"no file yet", dir / "missing.conf", true, {dir.string()}},
        {"no folder either", dir / "gone" / "missing.conf", true, {}},
    };
    // A refused file leads to one more attempt, with its folder, and then it stops even if that is
    // refused. A missing file is never offered to the opener, and with no folder either the opener
    // is not called at all.
    for (const auto& c : cases) {
        FakeOpener opener;
        opener.accepts = c.accepts;
        SystemLinks::openRendezvousSettings(opener, c.serviceFile);
        EXPECT_EQ(opener.opened, c.opened) << c.what;
    }
    std::filesystem::remove_all(dir);
}

struct FakeReader final : ScreenReader {
    bool isRunning() override { return running; }
    void speak(std::string_view text) override { spoken.emplace_back(text); }
    bool running = false;
    std::vector<std::string> spoken;
};

TEST(Announcer, SpeaksOnlyWhileAScreenReaderRuns) {
    // The test keeps its own reference to the reader, so it can switch running on and read spoken
    // while the announcer uses the same object.
    auto reader = std::make_shared<FakeReader>();
    Announcer announcer(reader);
    // Spoken text is dropped while no reader runs, not queued: starting the reader later brings
    // out only the second message.
    announcer.announce("Screen Recording allowed");
    reader->running = true;
    announcer.announce("Accessibility allowed");
    EXPECT_EQ(reader->spoken, std::vector<std::string>{"Accessibility allowed"});
    Announcer(nullptr).announce("nowhere"); // no reader at all: nothing, no crash
}

} // namespace
} // namespace velvane
