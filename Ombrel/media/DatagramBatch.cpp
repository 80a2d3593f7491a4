/*
 * Works in rounds: each describes the datagrams from `next` on to sendmmsg, and the result decides
 * whether to advance, wait, skip one or stop. Because the headers are rebuilt from `next` every
 * round, a partly sent batch resumes at the first datagram not taken.
 */
#include "Ombrel/media/DatagramBatch.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace ombrel {

namespace {

// Most datagrams per call: 150 go out as 64, 64 and 22 if the kernel takes each batch whole.
constexpr std::size_t batchSize = 64;

} // namespace

std::size_t sendDatagramBatch(int fd, const sockaddr* to, socklen_t toLength, std::span<const Bytes> datagrams,
                              std::chrono::milliseconds patience) {
    using Clock = std::chrono::steady_clock;
    std::array<mmsghdr, batchSize> messages{};
    std::array<iovec, batchSize> pieces{};
    // Fixed once, so all waits in this call share one allowance.
    const auto giveUpAt = Clock::now() + patience;
    std::size_t next = 0;
    std::size_t taken = 0;
    while (next < datagrams.size()) {
        const std::size_t count = std::min(batchSize, datagrams.size() - next);
        for (std::size_t i = 0; i < count; ++i) {
            const Bytes& datagram = datagrams[next + i];
            pieces[i].iov_base = const_cast<std::uint8_t*>(datagram.data());
            pieces[i].iov_len = datagram.size();
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = const_cast<sockaddr*>(to);
            messages[i].msg_hdr.msg_namelen = to ? toLength : 0;
        }
        const int sent = ::sendmmsg(fd, messages.data(), static_cast<unsigned>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
        // May be less than `count`; what stopped the batch shows up as the error of the next call.
        if (sent > 0) {
            next += static_cast<std::size_t>(sent);
            taken += static_cast<std::size_t>(sent);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUpAt - Clock::now());
            // The remainder is cut to whole milliseconds, so less than one counts as expired.
            if (left.count() <= 0) break;
            if (errno == ENOBUFS) {
                // The device queue is full, not the socket: writability says nothing, so pause briefly.
                ::poll(nullptr, 0, 1);
                continue;
            }
            pollfd waiter{fd, POLLOUT, 0};
            if (::poll(&waiter, 1, static_cast<int>(left.count())) <= 0) break;
            continue;
        }
        // The descriptor itself is unusable, so trying the remaining datagrams would be pointless.
        if (errno == EBADF || errno == ENOTSOCK) break;
        // sendmmsg reports an error only when the first message fails, so exactly that one is
        // skipped, and it is not counted in `taken`.
        ++next; // this datagram cannot go; the next ones may
    }
    return taken;
}

} // namespace ombrel
