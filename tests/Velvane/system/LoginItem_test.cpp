/*
 * These tests follow a program path through LoginItem: into an Exec value, back out as arguments,
 * and into a desktop entry that is written, read and run. Helper functions read the entry from
 * disk, so the checks rest on the file and not only on what the object reports. The entry file is
 * the state that counts: a second LoginItem over the same file must give the same answer, and text
 * added to it by hand can turn the state off. Each test that touches the disk works in its own
 * temporary folder.
 */
#include "Velvane/system/LoginItem.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velvane {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "loginitem-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs the writable pattern.data(). The result
        // is copied into path_ before pattern goes out of scope.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form reports a failed cleanup in ec. A filesystem exception leaving a
        // destructor would end the whole test run.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string execLine(const std::string& entry) {
    std::istringstream lines(entry);
    // rfind with position 0 tests only the start of the line. "Exec=/bin/true" gives "/bin/true",
    // and an entry without such a line gives an empty string.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Exec=", 0) == 0) return line.substr(5);
    return {};
}

// Paths a person could have, and some that only an attacker would pick: each must come back as
// exactly one argument, the same bytes.
const char* const hostilePaths[] = {
    "/opt/Quorin App/quorin",
    "/home/a\"b/quorin",
    "/home/$HOME/`id`/quorin",
    "/home/back\\slash\\n/quorin",
    "/home/100%/%u %f %%/quorin",
    "/home/semi;colon&amp|pipe/quorin",
    "/home/tab\there/new\nline/quorin",
    "/home/'single'/quorin",
};

TEST(LoginItem, ExecValueRoundTripsHostilePathsAsOneArgument) {
    for (const char* path : hostilePaths) {
        const auto value = LoginItem::execValue(path);
        // Desktop entries are read line by line, so a raw newline would cut the Exec value short.
        // The path with "new\nline" exercises this.
        EXPECT_EQ(value.find('\n'), std::string::npos) << path;
        const auto arguments = LoginItem::execArguments(value);
        ASSERT_TRUE(arguments) << value;
        EXPECT_EQ(*arguments, std::vector<std::string>{path}) << value;
    }
}

TEST(LoginItem, MalformedExecValuesAreRejected) {
    // In order: a quote never closed, a backslash before a character that needs none, a percent
    // sign with nothing after it, text directly after a closing quote, and a backslash at the very
    // end.
    for (const char* value : {"\"unterminated", "\"bad \\q escape\"", "lone%", "\"x\"y", "trailing\\"}) {
        EXPECT_FALSE(LoginItem::execArguments(value)) << value;
    }
}

TEST(LoginItem, AutostartEntryInTheConfigHomeRunsExactlyTheProgram) {
    TempDir dir;
    const auto config = dir.path() / "config";
    // The old value is copied before setenv, because the pointer from getenv may not survive a
    // change to the environment.
    const std::string oldConfig = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const auto file = LoginItem::defaultFile();
    // Restored as soon as the path is computed, so later tests in this process don't see the
    // temporary folder. An empty old value is treated as unset.
    if (oldConfig.empty()) ::unsetenv("XDG_CONFIG_HOME"); else ::setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
    EXPECT_EQ(file, config / "autostart" / "org.quorin.Velvane.desktop");

    // A real program under a hostile folder name: the entry's Exec must start that very file.
    const auto folder = dir.path() / "Quorin \"$HOME\" `x` 100% back\\slash";
    fs::create_directories(folder);
    const auto program = folder / "run me";
    const auto marker = dir.path() / "ran";
    {
        // The inner scope closes the script before it is run. Until then its text may still sit in
        // the buffer, and Linux refuses to execute a file that is open for writing.
        std::ofstream script(program);
        script << "#!/bin/sh\necho \"$0\" > '" << marker.string() << "'\n";
    }
    fs::permissions(program, fs::perms::owner_all);

    LoginItem item(file, program);
    // Neither the entry nor its autostart folder exists yet. A missing file reads as off, and
    // setEnabled(true) has to create the folder too.
    EXPECT_EQ(item.state(), LoginItem::State::off);
    item.setEnabled(true);
    EXPECT_EQ(item.state(), LoginItem::State::on);
    const auto entry = read(file);
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    const auto arguments = LoginItem::execArguments(execLine(entry));
    ASSERT_TRUE(arguments);
    ASSERT_EQ(arguments->size(), 1u);
    EXPECT_EQ(arguments->front(), program.string());
    // No temporary file is left beside the entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    const pid_t child = ::fork();
    // The child must never return into the test: _exit skips the destructors and the rest of the
    // suite, and 127 makes the parent's status check fail if execl did not start the program.
    if (child == 0) {
        ::execl(arguments->front().c_str(), arguments->front().c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read(marker), program.string() + "\n");

    // A fresh reader sees the same; switching off removes the entry.
    EXPECT_EQ(LoginItem(file, program).state(), LoginItem::State::on);
    item.setEnabled(false);
    EXPECT_EQ(item.state(), LoginItem::State::off);
    EXPECT_FALSE(fs::exists(file));
}

TEST(LoginItem, EntriesHiddenOrDisabledByTheDesktopReadAsOff) {
    TempDir dir;
    const auto file = dir.path() / "autostart" / "org.quorin.Velvane.desktop";
    const struct {
        const char* extra;
        LoginItem::State state;
    } cases[] = {
        {"", LoginItem::State::on},
        {"Hidden=true\n", LoginItem::State::off},
        {"Hidden=false\n", LoginItem::State::on},
        {"X-GNOME-Autostart-enabled=false\n", LoginItem::State::off},
        {"[Other Group]\nHidden=true\n", LoginItem::State::on},
    };
    for (const auto& c : cases) {
        fs::create_directories(file.parent_path());
        // The temporary stream replaces the previous case's file and closes at the end of the
        // statement, so state() reads a complete entry. In the last case Hidden belongs to another
        // group and must not count.
        std::ofstream(file) << "[Desktop Entry]\nType=Application\nExec=/bin/true\n" << c.extra;
        EXPECT_EQ(LoginItem(file, "/bin/true").state(), c.state) << c.extra;
    }
}

TEST(LoginItem, AFailedRegistrationLeavesTheStateTheFileHas) {
    TempDir dir;
    // A file where the autostart folder should be: nothing can be written below it.
    const auto blocked = dir.path() / "autostart";
    std::ofstream(blocked) << "not a folder";
    LoginItem item(blocked / "org.quorin.Velvane.desktop", "/bin/true");
    // The failed write must not throw out of setEnabled. The state stays off because no entry
    // exists at that path.
    item.setEnabled(true);
    EXPECT_EQ(item.state(), LoginItem::State::off);
    EXPECT_EQ(read(blocked), "not a folder");
}

} // namespace
} // namespace velvane
