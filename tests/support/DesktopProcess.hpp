#pragma once

// Helpers of the suites that run the host program on the test display: start it in a HOME of the
// test's beside a tray host, read its log, wait for its exit, find its windows, run a desktop tool.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ombrel::testing::desktop {

// Whether `program` is on PATH.
inline bool onPath(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Standard output of a shell command.
inline std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        ::pclose(p);
    }
    return out;
}

// Starts `argv` in `home` (its configuration and data below it), its standard error into `stderrFd`.
inline pid_t start(const std::vector<std::string>& argv, int stderrFd, const std::filesystem::path& home) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (stderrFd >= 0) ::dup2(stderrFd, STDERR_FILENO);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("QUORIN_LOG_STDERR", "1", 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Reads `fd` into `seen` until `pattern` matches or `limit` passes.
inline bool readUntil(int fd, const std::regex& pattern, std::string& seen, std::smatch& match, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (!std::regex_search(seen, match, pattern)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// The exit status of `pid` once it ends within `limit` (the negated signal when killed).
inline std::optional<int> exitStatus(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

// Starts `program` (the host) in `home` and waits for it to listen: its port, or 0 with what it logged
// in `seen`. `pid` and `log` (the read end of its standard error) are set either way.
inline int startListening(const std::string& program, const std::filesystem::path& home, pid_t& pid, int& log,
                          std::string& seen) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
    pid = start({program}, fds[1], home);
    ::close(fds[1]);
    log = fds[0];
    std::smatch match;
    if (!readUntil(log, std::regex(R"(Listening on port (\d+))"), seen, match, std::chrono::seconds(30))) return 0;
    return std::stoi(match[1]);
}

// The windows of X class `windowClass`, bottom to top.
inline std::vector<std::string> windowsOfClass(const std::string& windowClass, bool visibleOnly) {
    const auto out =
        run("xdotool search " + std::string(visibleOnly ? "--onlyvisible " : "") + "--class " + windowClass + " 2>/dev/null");
    std::vector<std::string> ids;
    std::size_t begin = 0;
    for (auto end = out.find('\n'); end != std::string::npos; begin = end + 1, end = out.find('\n', begin))
        ids.push_back(out.substr(begin, end - begin));
    return ids;
}

inline std::pair<int, int> windowSize(const std::string& id) {
    const auto out = run("xdotool getwindowgeometry " + id);
    std::smatch m;
    if (std::regex_search(out, m, std::regex(R"(Geometry: (\d+)x(\d+))"))) return {std::stoi(m[1]), std::stoi(m[2])};
    return {0, 0};
}

// The host's icon once the tray has embedded it (a visible window of its class no larger than 64×64),
// or empty after five seconds.
inline std::string trayIcon() {
    for (int i = 0; i < 50; ++i) {
        for (const auto& id : windowsOfClass("quorin", true)) {
            const auto [w, h] = windowSize(id);
            if (w > 0 && w <= 64 && h <= 64) return id;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

// A tray host at the top right of the test display for as long as this lives.
class TrayHost {
public:
    explicit TrayHost(const std::filesystem::path& home)
        : pid_(start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "160",
                      "--height", "32"},
                     -1, home)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~TrayHost() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

private:
    pid_t pid_;
};

} // namespace ombrel::testing::desktop
