/*
 * Speaks a text by writing one complete SSIP session to the speech service's Unix socket. Each
 * call opens its own connection and closes it again, so no state is shared between announcements.
 * Replies are not read, and failures are silent.
 */
#include "Velvane/platform/linux/SpeechDispatcherReader.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace velvane {

// "unix_socket:/run/a.sock" gives "/run/a.sock"; another scheme, or the prefix with nothing after
// it, falls through to the runtime folder. Without an absolute runtime folder the path is empty,
// which connectSocket() rejects.
std::filesystem::path SpeechDispatcherReader::defaultSocket() {
    if (const char* address = std::getenv("SPEECHD_ADDRESS")) {
        const std::string_view value = address;
        constexpr std::string_view prefix = "unix_socket:";
        if (value.starts_with(prefix) && value.size() > prefix.size()) return std::string(value.substr(prefix.size()));
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return {};
    return std::filesystem::path(runtime) / "speech-dispatcher" / "speechd.sock";
}

// Returns a connected descriptor the caller must close, or -1.
int SpeechDispatcherReader::connectSocket() const {
    const std::string path = socket_.string();
    sockaddr_un address{};
    // Strictly shorter than the field, because the terminating zero is copied too.
    if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Speaking must never hold up the main queue for long.
    timeval limit{0, 200'000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

bool SpeechDispatcherReader::isRunning() {
    const int fd = connectSocket();
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// "a\n.b" becomes the lines "a" and "..b". The dot is doubled because a line holding a single dot
// ends the message, and whatever followed would be read as commands. Empty text still yields one
// empty line.
std::string SpeechDispatcherReader::commands(std::string_view text) {
    std::string out = "SET SELF CLIENT_NAME user:quorin:announce\r\nSET SELF PRIORITY important\r\nSPEAK\r\n";
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && line.front() == '.') out += '.';
        out += line;
        out += "\r\n";
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    out += ".\r\nQUIT\r\n";
    return out;
}

void SpeechDispatcherReader::speak(std::string_view text) {
    const int fd = connectSocket();
    if (fd < 0) return;
    const std::string bytes = commands(text);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a connection closed by the service into an error instead of a SIGPIPE
        // that could end the process.
        const auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A send that runs into the time limit also ends here, dropping the rest of the
        // announcement.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace velvane
