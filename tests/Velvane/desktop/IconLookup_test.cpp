/*
 * Builds a small tree of icon files in a temporary folder, gives two of its roots to one
 * IconLookup, and checks which path comes back for a range of names asked for at size 128. The
 * files are written before the lookup is built, so the test does not depend on when the folders
 * are read. Decoys lie beside the expected files, so a wrong preference shows up as a different
 * path.
 */
#include "Velvane/desktop/IconLookup.hpp"

#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

namespace velvane {
namespace {

namespace fs = std::filesystem;

TEST(IconLookupTest, PrefersTheExactSizeThenScalableThenLargerThenSmaller) {
    ombrel::testing::TemporaryFolder folder;
    // Returns the full path, so that a file can serve as an expected result as well as a decoy.
    const auto put = [&](const std::string& relative) {
        const auto path = folder / relative;
        fs::create_directories(path.parent_path());
        ombrel::testing::writeFile(path, "x");
        return path;
    };
    const auto user = folder / "user";
    const auto system = folder / "system";
    put("system/icons/hicolor/48x48/apps/small.png");
    put("system/icons/hicolor/256x256/apps/small.png");
    const auto exact = put("system/icons/hicolor/128x128/apps/small.png");
    put("system/icons/hicolor/scalable/apps/svg.svg");
    const auto scalable = put("user/icons/hicolor/scalable/apps/svg.svg");   // earlier folder wins
    put("system/icons/hicolor/512x512/apps/svg.png");
    // Both sizes of this icon exceed 128, and 256 is nearer to it than 512.
    const auto nearer = put("system/icons/hicolor/256x256/apps/big.png");
    put("system/icons/hicolor/512x512/apps/big.png");
    put("system/icons/hicolor/16x16/apps/tiny.png");
    // Neither size reaches 128, so 64 beats 16 even though it lies in another category folder.
    const auto largestSmaller = put("system/icons/hicolor/64x64/categories/tiny.png");
    put("system/icons/hicolor/64x64@2/apps/scaled.png");                     // scaled folders are not read
    const auto pixmap = put("system/pixmaps/legacy.png");
    const auto absolute = put("elsewhere/own.svg");
    put("system/icons/hicolor/128x128/apps/old.xpm");
    put("system/icons/hicolor/128x128/apps/dotted.name.png");

    const IconLookup lookup({user, system});
    struct Case {
        std::string icon;
        std::optional<fs::path> expected;
    };
    // A name is not a path: joined to the pixmaps folder, "../pixmaps/legacy" plus ".png" would
    // reach a real file, yet it has to find nothing. The ending of "small.png" is dropped, while
    // ".name" in "dotted.name" stays part of the name.
    const Case cases[] = {
        {"small", exact},
        {"small.png", exact},
        {"svg", scalable},
        {"big", nearer},
        {"tiny", largestSmaller},
        {"scaled", std::nullopt},
        {"legacy", pixmap},
        {absolute.string(), absolute},
        {(folder / "elsewhere" / "missing.png").string(), std::nullopt},
        {"old", std::nullopt},
        {"dotted.name", folder / "system/icons/hicolor/128x128/apps/dotted.name.png"},
        {"../pixmaps/legacy", std::nullopt},
        {"apps/small", std::nullopt},
        {"..", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.icon);
        EXPECT_EQ(lookup.find(c.icon, 128), c.expected);
    }
}

} // namespace
} // namespace velvane
