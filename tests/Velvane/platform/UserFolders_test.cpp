#include "Velvane/platform/linux/UserFolders.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

using namespace velvane;
using ombrel::testing::TemporaryFolder;

namespace {

struct Answers {
    std::string downloads; // "-" for none
    std::string configuration;
};

// GLib reads the folders once per process, so each lookup runs in a child of its own whose
// environment names the fixture's home (and configuration folder, when given).
Answers lookUp(const std::filesystem::path& home, const std::string& configHome) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::setenv("HOME", home.c_str(), 1);
        configHome.empty() ? ::unsetenv("XDG_CONFIG_HOME") : ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        const auto downloads = UserFolders::downloads();
        const std::string text = (downloads ? downloads->string() : "-") + "\n" + UserFolders::configuration().string();
        const bool written = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto newline = text.find('\n');
    if (newline == std::string::npos) return {};
    return {text.substr(0, newline), text.substr(newline + 1)};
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
        const auto config = c.configHome.empty() ? home / ".config" : std::filesystem::path(c.configHome);
        writeUserDirs(config, c.userDirs);
        const auto answers = lookUp(home.path(), c.configHome);
        EXPECT_EQ(answers.downloads, c.expected.downloads);
        EXPECT_EQ(answers.configuration, c.expected.configuration);
        std::filesystem::remove(config / "user-dirs.dirs");
    }
}
