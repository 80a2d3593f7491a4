/*
 * Starts a child with fork and execvp, its three standard streams tied to pipes, and collects what
 * it writes. The constructor sends the input before it returns; after that waitForLine and finish
 * both read through pump, which polls the two output pipes and fills the buffers. A descriptor of
 * -1 marks a pipe that has ended, and a set exitCode_ means the child needs no further waiting.
 */
#include "support/Subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ombrel {

Subprocess::Subprocess(std::vector<std::string> argv, std::string input) {
    int outPipe[2], errPipe[2], inPipe[2];
    // Close-on-exec keeps these descriptors out of the new program; dup2 leaves the flag off its
    // copies at 0, 1 and 2.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 || pipe2(inPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    // execvp needs a null-terminated array; the pointers refer to the strings in argv, which must
    // stay unchanged until then.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        dup2(inPipe[0], STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        // Nothing else of ours goes along: a socket the child kept open would outlive our closing it
        // and keep waking our event loop.
        ::close_range(3, ~0U, 0);
        execvp(args[0], args.data());
        // Reached when execvp fails. _exit skips the exit handlers and stdio buffers inherited
        // from the parent, and 127 is what shells report for a command not found.
        _exit(127);
    }
    // If the parent kept these write ends open, reading the child's output would not reach end of
    // file.
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    out_ = outPipe[0];
    err_ = errPipe[0];
    // Applies to the whole process: when the child has closed its input, write() then fails with
    // EPIPE instead of a signal ending us.
    signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    while (written < input.size()) {
        ssize_t n = write(inPipe[1], input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    close(inPipe[1]);
}

Subprocess::~Subprocess() {
    kill();
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

void Subprocess::kill() {
    // Once the child has been reaped its pid may belong to another process, so a set exitCode_
    // blocks the signal.
    if (pid_ > 0 && !exitCode_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        exitCode_ = -1;
    }
}

bool Subprocess::pump(std::chrono::steady_clock::time_point deadline) {
    if (out_ < 0 && err_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // poll takes a negative timeout as no limit, so a passed deadline has to become 0, which still
    // collects what is ready.
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int ready = poll(fds, 2, static_cast<int>(left.count()));
    // A timeout returns true, since more may still come; the callers check the deadline
    // themselves.
    if (ready <= 0) return ready == 0 ? true : errno == EINTR;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        // POLLHUP can come without POLLIN once the write end is closed; read() then returns 0 and
        // the pipe is marked as ended.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
            close(fds[i].fd);
            (i == 0 ? out_ : err_) = -1;
        } else if (i == 0) {
            // Kept twice: waitForLine consumes outBuffer_, while outAll_ lets finish return lines
            // already taken.
            outBuffer_.append(buffer, static_cast<std::size_t>(n));
            outAll_.append(buffer, static_cast<std::size_t>(n));
        } else {
            errAll_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return true;
}

std::optional<std::string> Subprocess::waitForLine(const std::function<bool(const std::string&)>& match,
                                                   std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::size_t end;
        while ((end = outBuffer_.find('\n')) != std::string::npos) {
            std::string line = outBuffer_.substr(0, end);
            // Lines that do not match are removed too, so a later call does not see them again.
            // Text without a newline stays until the rest arrives.
            outBuffer_.erase(0, end + 1);
            if (match(line)) return line;
        }
        if (std::chrono::steady_clock::now() >= deadline || out_ < 0) return std::nullopt;
        if (!pump(deadline)) return std::nullopt;
    }
}

Subprocess::Result Subprocess::finish(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    Result result;
    while ((out_ >= 0 || err_ >= 0) && std::chrono::steady_clock::now() < deadline) pump(deadline);
    if (out_ >= 0 || err_ >= 0) {
        result.timedOut = true;
        kill();
    }
    if (!exitCode_) {
        int status = 0;
        waitpid(pid_, &status, 0);
        // A child ended by a signal has no exit status and reports -1.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    result.exitCode = *exitCode_;
    result.out = outAll_;
    result.err = errAll_;
    return result;
}

Subprocess::Result Subprocess::run(std::vector<std::string> argv, std::string input, std::chrono::milliseconds timeout) {
    Subprocess process(std::move(argv), std::move(input));
    return process.finish(timeout);
}

} // namespace ombrel
