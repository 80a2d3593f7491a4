#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace velvane {

// Starts the host again after it has quit, for a change that takes effect only in a new process.
// A small shell script waits until the old process is gone, then starts the program once; it tries
// a second time only when that start could not happen at all, never because the new process
// exited with an error, so a host that fails at start-up is not started over and over.
class Relauncher {
public:
    // $0 is the program, $1 the process to outlive.
    static constexpr std::string_view script =
        "while /bin/kill -0 \"$1\" 2>/dev/null; do /bin/sleep 0.2; done\n"
        "/bin/sleep 0.5\n"
        "[ -x \"$0\" ] || /bin/sleep 1\n"
        "exec \"$0\"";

    // Starts the waiting script for `program` and the process `pid`; its id, or none when it could
    // not be started. The script is not waited for and outlives the caller.
    static std::optional<pid_t> start(const std::filesystem::path& program, pid_t pid);

    // Starts the script for this process and, when that worked, quits through `quit`; false (and
    // nothing quits) when the script could not be started.
    static bool relaunchApplication(const std::filesystem::path& program, const std::function<void()>& quit);
};

} // namespace velvane
