/*
 * Writes small desktop entry files and checks what is read from each: the name, the icon and the
 * two flags that concern listing, or nothing when the entry is no usable application. Hidden
 * entries are still read and reported with their flag, so leaving them out is up to the caller.
 */
#include "Velvane/platform/linux/GioDesktopApplications.hpp"

#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

namespace velvane {
namespace {

TEST(GioDesktopApplicationsTest, ReadsWhatTheCatalogueNeedsAndRefusesEntriesThatAreNoApplication) {
    ombrel::testing::TemporaryFolder folder;
    struct Case {
        const char* name;
        std::string text;
        std::optional<DesktopEntryInfo> expected;
    };
    // Shared by the entries that are applications, so each case differs only in the lines it adds.
    const std::string head = "[Desktop Entry]\nType=Application\nExec=true\n";
    // In the expected values the third field follows Hidden and the fourth NoDisplay. An entry
    // without an Icon line gives an empty icon.
    const Case cases[] = {
        {"plain", head + "Name=Editor\nIcon=org.example.Editor\n", DesktopEntryInfo{"Editor", "org.example.Editor"}},
        {"hidden", head + "Name=Gone\nHidden=true\n", DesktopEntryInfo{"Gone", "", true, false}},
        {"not for lists", head + "Name=Daemon\nNoDisplay=true\nIcon=/opt/d.png\n",
         DesktopEntryInfo{"Daemon", "/opt/d.png", false, true}},
        {"a link", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org\n", std::nullopt},
        {"its program is missing", head + "Name=Ghost\nTryExec=/nonexistent/ghost\n", std::nullopt},
        {"not a desktop entry", "just text", std::nullopt},
    };
    GioDesktopApplications apps;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder / (std::string(c.name) + ".desktop");
        ombrel::testing::writeFile(file, c.text);
        EXPECT_EQ(apps.read(file), c.expected);
    }
    EXPECT_FALSE(apps.read(folder / "absent.desktop"));
    // Launching reports failure through a non-empty text, not by throwing.
    EXPECT_NE(apps.launch(folder / "absent.desktop"), "");
}

} // namespace
} // namespace velvane
