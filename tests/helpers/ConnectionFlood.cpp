// connection-flood PORT COUNT SECONDS SOURCE...: keeps COUNT TCP connections open to 127.0.0.1:PORT,
// made from the SOURCE addresses in turn, and opens each again as soon as the other end drops it,
// for SECONDS. Prints "holding COUNT" once every connection has been attempted. Sends nothing: the
// connections only take the listener's room, as a hostile peer's would. For the listener's tests.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int openConnection(const sockaddr_in& source, const sockaddr_in& target) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
        (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: connection-flood PORT COUNT SECONDS SOURCE...\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::size_t count = static_cast<std::size_t>(std::atol(argv[2]));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
    std::vector<sockaddr_in> sources;
    for (int i = 4; i < argc; ++i) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (inet_pton(AF_INET, argv[i], &source.sin_addr) != 1) return 2;
        sources.push_back(source);
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);

    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    std::vector<pollfd> fds(count);
    for (std::size_t i = 0; i < count; ++i) {
        fds[i] = pollfd{openConnection(sources[i % sources.size()], target), POLLIN, 0};
    }
    std::printf("holding %zu\n", count);
    std::fflush(stdout);

    char scratch[512];
    while (std::chrono::steady_clock::now() < until) {
        if (poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR) return 1;
        for (std::size_t i = 0; i < count; ++i) {
            auto& entry = fds[i];
            bool dropped = entry.fd < 0;
            if (!dropped && entry.revents != 0) {
                ssize_t n = read(entry.fd, scratch, sizeof scratch);
                dropped = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
            }
            if (dropped) {
                if (entry.fd >= 0) close(entry.fd);
                entry.fd = openConnection(sources[i % sources.size()], target);
            }
            entry.revents = 0;
        }
    }
    return 0;
}
