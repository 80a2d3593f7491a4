/*
 * Checks where the downloads and configuration folders are found, given a made-up home and desktop
 * folder list. The test writes a user-dirs.dirs file, sets the environment and starts its own
 * program again as a child. The child's static initialiser prints the two folders and exits, and
 * the parent splits that output into the answers it compares. The variables have to be set before
 * the child starts.
 */
#include "Velvane/platform/linux/UserFolders.hpp"
#include "support/Subprocess.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

using namespace velvane;
using ombrel::testing::TemporaryFolder;

namespace {

// What one child run reports, in the order it prints them.
struct Answers {
    std::string downloads; // "-" for none
    std::string configuration;
};

// GLib reads the folders once per process, and other suites of this program use GLib first, so
// each lookup runs in a fresh run of this program: started with QUORIN_USER_FOLDERS_PROBE set, it
// prints the answers before any test runs and ends.
const bool probe = [] {
    // In a normal run the variable is unset, and the tests go on as usual.
    if (!std::getenv("QUORIN_USER_FOLDERS_PROBE")) return false;
    const auto downloads = UserFolders::downloads();
    const std::string text = (downloads ? downloads->string() : "-") + "\n" + UserFolders::configuration().string();
    // Written straight to standard output because _exit flushes no stream. A short write becomes
    // exit code 1, so the parent does not take a cut answer for a whole one.
    const bool written = ::write(1, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 1);
}();

// The answers for a fixture home (and configuration folder, when given).
Answers lookUp(const std::filesystem::path& home, const std::string& configHome) {
    // Remembers a variable and puts it back when lookUp returns, by whichever return. The optional
    // keeps an unset variable apart from an empty one.
    struct Saved {
        const char* name;
        std::optional<std::string> value;
        explicit Saved(const char* n) : name(n) {
            if (const char* v = std::getenv(n)) value = v;
        }
        ~Saved() { value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name); }
    } savedHome("HOME"), savedConfig("XDG_CONFIG_HOME"), savedProbe("QUORIN_USER_FOLDERS_PROBE");
    ::setenv("HOME", home.c_str(), 1);
    // Unset rather than set to an empty text, so that the default below the home, .config, is what
    // gets tested.
    configHome.empty() ? ::unsetenv("XDG_CONFIG_HOME") : ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    ::setenv("QUORIN_USER_FOLDERS_PROBE", "1", 1);
    // The link is resolved here, in the parent, to get the path of this test program.
    const auto result = ombrel::Subprocess::run({std::filesystem::read_symlink("/proc/self/exe").string()});
    const auto newline = result.out.find('\n');
    // Empty answers match none of the expected ones, so a failed child shows up as a failed
    // comparison.
    if (result.exitCode != 0 || newline == std::string::npos) return {};
    return {result.out.substr(0, newline), result.out.substr(newline + 1)};
}

void writeUserDirs(const std::filesystem::path& folder, const std::string& contents) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "user-dirs.dirs") << contents;
}

} // namespace

TEST(UserFolders, ComeFromTheDesktopsOwnFolderList) {
    TemporaryFolder home{"user-folders"};
    const auto h = home.path().string();
    struct Case {
        const char* name;
        std::string configHome;   // empty: unset
        std::string userDirs;     // written into the configuration folder in use
        Answers expected;
    };
    const std::vector<Case> cases{
        {"a translated Downloads folder", "",
         "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
         {h + "/Téléchargements", h + "/.config/quorin"}},
        {"a folder outside the home", "",
         "XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n", {"/srv/incoming", h + "/.config/quorin"}},
        {"a configuration folder of its own", h + "/settings",
         "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n", {h + "/Descargas", h + "/settings/quorin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must be the same folder the child will work out from its environment, or the list
        // written here is not found.
        const auto config = c.configHome.empty() ? home / ".config" : std::filesystem::path(c.configHome);
        writeUserDirs(config, c.userDirs);
        const auto answers = lookUp(home.path(), c.configHome);
        EXPECT_EQ(answers.downloads, c.expected.downloads);
        EXPECT_EQ(answers.configuration, c.expected.configuration);
        // The first two cases share one folder, so each list is removed before the next case.
        std::filesystem::remove(config / "user-dirs.dirs");
    }
}
