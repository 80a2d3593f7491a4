// The host program starts, says it is up, and leaves with status 0 on SIGTERM and SIGINT.

#include "support/DesktopProcess.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>

#ifdef QUORIN_HOST_PATH

namespace {

using namespace ombrel::testing;

// Runs a fresh host and home folder for each signal, so the second pass does not depend on what
// the first left behind.
TEST(HostProcess, StartsLogsAndExitsCleanlyOnSignal) {
    for (int sig : {SIGTERM, SIGINT}) {
        const TemporaryFolder home("hostprocess");
        int pipefd[2];
        ASSERT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
        const pid_t pid = desktop::start({QUORIN_HOST_PATH}, pipefd[1], home.path());
        ASSERT_GE(pid, 0);
        ::close(pipefd[1]);
        std::string seen;
        std::smatch match;
        // EXPECT rather than ASSERT, so a host that never says it is up is still signalled and
        // reaped below.
        EXPECT_TRUE(desktop::readUntil(pipefd[0], std::regex("Quorin host is up"), seen, match, std::chrono::seconds(30)))
            << seen;
        ::kill(pid, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A host that left the signal at its default action would be killed by it, making
        // WIFEXITED false and the exit status meaningless.
        EXPECT_TRUE(WIFEXITED(status)) << "signal " << sig;
        EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
        ::close(pipefd[0]);
    }
}

} // namespace

#endif
