#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#ifdef QUORIN_HOST_PATH

namespace {

// Reads the child's stderr until `needle` shows up or the deadline passes.
bool waitForOutput(int fd, const std::string& needle, std::string& seen, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (seen.find(needle) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

TEST(HostProcess, StartsLogsAndExitsCleanlyOnSignal) {
    for (int sig : {SIGTERM, SIGINT}) {
        int pipefd[2];
        ASSERT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(pipefd[1], STDERR_FILENO);
            ::setenv("QUORIN_LOG_STDERR", "1", 1);
            ::execl(QUORIN_HOST_PATH, QUORIN_HOST_PATH, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipefd[1]);
        std::string seen;
        EXPECT_TRUE(waitForOutput(pipefd[0], "Quorin host is up", seen, std::chrono::seconds(30))) << seen;
        ::kill(pid, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << "signal " << sig;
        EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
        ::close(pipefd[0]);
    }
}

} // namespace

#endif
