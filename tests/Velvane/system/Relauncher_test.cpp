#include "Velvane/system/Relauncher.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace velvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir {
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "relaunch-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits for a child's end without blocking forever; its exit status, or none at the limit.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

TEST(Relauncher, StartsTheProgramOnlyAfterTheOldProcessIsGoneAndNeverAgainAfterAnErrorExit) {
    TempDir dir;
    const auto program = dir.path / "Quorin $HOME `x` \"q\"" / "run me";
    fs::create_directories(program.parent_path());
    const auto log = dir.path / "log";

    // The old host: a child that waits until told to go.
    const pid_t old = ::fork();
    if (old == 0) {
        ::pause();
        ::_exit(0);
    }
    {
        // The new host notes whether the old one still existed when it started, then fails.
        std::ofstream script(program);
        script << "#!/bin/sh\nif kill -0 " << old << " 2>/dev/null; then s=alive; else s=gone; fi\n"
               << "echo \"started $s $#\" >> '" << log.string() << "'\nexit 3\n";
    }
    fs::permissions(program, fs::perms::owner_all);

    const auto relauncher = Relauncher::start(program, old);
    ASSERT_TRUE(relauncher);
    std::this_thread::sleep_for(700ms);
    EXPECT_FALSE(fs::exists(log)) << "started while the old process still ran";

    ::kill(old, SIGTERM);
    ASSERT_TRUE(reap(old, 2000ms));
    // The script's process becomes the program (exec), so its end is the new host's end.
    EXPECT_EQ(reap(*relauncher, 4000ms), 3);
    EXPECT_EQ(read(log), "started gone 0\n");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(read(log), "started gone 0\n");
}

TEST(Relauncher, AProgramThatCannotStartIsTriedOnceMoreAndThenGivenUp) {
    TempDir dir;
    const auto missing = dir.path / "gone";
    const auto relauncher = Relauncher::start(missing, 999999999);
    ASSERT_TRUE(relauncher);
    const auto status = reap(*relauncher, 4000ms);
    ASSERT_TRUE(status) << "the script kept going";
    EXPECT_NE(*status, 0);
}

} // namespace
} // namespace velvane
