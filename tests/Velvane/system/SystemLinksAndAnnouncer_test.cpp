#include "Velvane/system/Announcer.hpp"
#include "Velvane/system/SystemLinks.hpp"

#include <gtest/gtest.h>

namespace velvane {
namespace {

TEST(SystemLinks, SetupGuideHasALanguagePartOnlyForItsTwoTranslations) {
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
    bool openURL(std::string_view) override { return true; }
    bool openSettings() override {
        ++settings;
        return false;
    }
    int settings = 0;
};

TEST(SystemLinks, AccountSettingsFallBackToTheSettingsApplicationAndShowNothingWhenThereIsNone) {
    FakeOpener opener;
    SystemLinks::openAccountSettings(opener);
    EXPECT_EQ(opener.settings, 1);
}

struct FakeReader final : ScreenReader {
    bool isRunning() override { return running; }
    void speak(std::string_view text) override { spoken.emplace_back(text); }
    bool running = false;
    std::vector<std::string> spoken;
};

TEST(Announcer, SpeaksOnlyWhileAScreenReaderRuns) {
    auto reader = std::make_shared<FakeReader>();
    Announcer announcer(reader);
    announcer.announce("Screen Recording allowed");
    reader->running = true;
    announcer.announce("Accessibility allowed");
    EXPECT_EQ(reader->spoken, std::vector<std::string>{"Accessibility allowed"});
    Announcer(nullptr).announce("nowhere"); // no reader at all: nothing, no crash
}

} // namespace
} // namespace velvane
