#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ombrel {

// A child process for tests: started without a shell, its standard output and error read
// through pipes, every wait bounded. Destroying it kills a child that still runs.
class Subprocess {
public:
    struct Result {
        int exitCode = -1; // -1 when it was killed or did not end
        std::string out;
        std::string err;
        bool timedOut = false;
    };

    // argv[0] is looked up in PATH when it holds no slash. `input` is written to its standard
    // input, which is then closed.
    explicit Subprocess(std::vector<std::string> argv, std::string input = {});
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    // Reads standard output until a complete line satisfies `match`; that line, or nothing when
    // the output ends or `timeout` passes first.
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds timeout);
    // Reads everything until the child exits (killing it after `timeout`).
    Result finish(std::chrono::milliseconds timeout);

    // Runs a command to its end.
    static Result run(std::vector<std::string> argv, std::string input = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    // Reads what is available from both pipes until `deadline`; false when nothing more can come.
    bool pump(std::chrono::steady_clock::time_point deadline);
    void kill();

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outBuffer_; // standard output not yet returned as lines
    std::string outAll_;
    std::string errAll_;
    std::optional<int> exitCode_;
};

} // namespace ombrel
