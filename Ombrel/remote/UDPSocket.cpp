/*
 * Sends and receives UDP datagrams in batches over one non-blocking descriptor, which serves both
 * IP versions where the system allows it. After open() has bound it, startViewing() stores the
 * queue and handler and arms a wait; readReady() then takes one batch, arms the next wait and
 * posts the datagrams to the owner's queue. Sends run on the caller's thread under mutex_, which
 * also guards the started, reading and closed flags. The system read itself runs outside the
 * mutex, so reading_ decides whether close() or readReady() closes the descriptor.
 */
#include "Ombrel/remote/UDPSocket.hpp"

#include "Ombrel/media/DatagramBatch.hpp"
#include "Ombrel/runtime/StrandQueue.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <asio/bind_executor.hpp>
#include <asio/buffer.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/socket_base.hpp>

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace ombrel {

namespace {

// A run of datagrams of one size (the last may be shorter) goes to the kernel as one buffer that
// it cuts into those same datagrams: one pass through the stack for the run instead of one per
// datagram. Runs stay within the kernel's segment limit and the largest UDP payload.
constexpr std::size_t maxSegmentsPerRun = 64;
// With 1200-byte datagrams this limit bites before the segment limit: 54 make 64,800 bytes, and a
// 55th would pass it.
constexpr std::size_t maxRunBytes = 65'000;
// Bounds the arrays that the batch send() keeps on the stack: 16 runs of at most 64 pieces.
constexpr std::size_t runsPerCall = 16;

// How many datagrams from `first` form one run.
std::size_t runLength(std::span<const Bytes> datagrams, std::size_t first) {
    // `first` must be a valid index. Its datagram sets the cut size: sizes 1200, 1200, 700, 1200
    // give a run of 3, as the 700 ends it, and the fourth starts the next run.
    const std::size_t size = datagrams[first].size();
    // An empty datagram adds no bytes to a run, so cutting could not bring it back; it travels
    // alone.
    if (size == 0) return 1;
    std::size_t count = 1;
    std::size_t bytes = size;
    while (first + count < datagrams.size() && count < maxSegmentsPerRun) {
        const std::size_t next = datagrams[first + count].size();
        if (next == 0 || next > size || bytes + next > maxRunBytes) break;
        bytes += next;
        ++count;
        if (next < size) break; // only the last of a run may be shorter
    }
    return count;
}

// An IPv4 destination becomes ::ffff:a.b.c.d on a dual-stack socket, which takes IPv6 endpoints.
// send() turns away IPv6 destinations on an IPv4 socket before calling this.
asio::ip::udp::endpoint toEndpoint(const SocketAddress& destination, bool dualStack) {
    Bytes raw = destination.bytes();
    if (destination.isIPv4() && !dualStack) {
        asio::ip::address_v4::bytes_type b;
        std::copy(raw.begin(), raw.end(), b.begin());
        return asio::ip::udp::endpoint(asio::ip::address_v4(b), destination.port());
    }
    asio::ip::address_v6::bytes_type b{};
    std::uint32_t scope = 0;
    if (destination.isIPv4()) {
        b[10] = 0xFF;
        b[11] = 0xFF;
        std::copy(raw.begin(), raw.end(), b.begin() + 12);
    } else {
        std::copy(raw.begin(), raw.end(), b.begin());
        scope = std::get<SocketAddress::V6>(destination.ip()).scopeID;
    }
    return asio::ip::udp::endpoint(asio::ip::address_v6(b, scope), destination.port());
}

} // namespace

// The read slots are allocated once and reused by each batch. That works because the next wait is
// armed after the current batch has been copied out.
UDPSocket::UDPSocket(Token, ThreadPool& pool)
    : readQueue_(pool.makeStrandQueue("Ombrel.UDPSocket")),
      socket_(pool.context()),
      readSlots_(new std::uint8_t[maxBatch * readBufferSize]) {}

// armRead() calls weak_from_this(), so the socket has to be owned by a shared_ptr from the start.
// Throws UDPSocketError when no socket can be bound.
std::shared_ptr<UDPSocket> UDPSocket::open(ThreadPool& pool, std::uint16_t port) {
    auto socket = std::make_shared<UDPSocket>(Token{}, pool);
    socket->openBound(port);
    return socket;
}

void UDPSocket::openBound(std::uint16_t port) {
    // Returns the error, or nothing on success. A failure closes the socket, so that the second
    // attempt can open it again.
    auto attempt = [&](bool v6) -> std::optional<UDPSocketError> {
        std::error_code ec;
        auto fail = [&](const char* call) {
            std::error_code ignored;
            socket_.close(ignored);
            return UDPSocketError(call, ec.value() != 0 ? ec.value() : EIO);
        };
        socket_.open(v6 ? asio::ip::udp::v6() : asio::ip::udp::v4(), ec);
        if (ec) return fail("socket");
        if (v6) {
            // Has to come before bind, after which the system no longer accepts the change.
            socket_.set_option(asio::ip::v6_only(false), ec);
            if (ec) return fail("setsockopt(IPV6_V6ONLY)");
        }
        // Buffer sizes are a wish: if the system refuses them, the socket works with its defaults.
        std::error_code ignored;
        socket_.set_option(asio::socket_base::receive_buffer_size(kernelBufferSize), ignored);
        socket_.set_option(asio::socket_base::send_buffer_size(kernelBufferSize), ignored);
        // Runs sent as one buffer may then arrive as one too; readReady cuts them apart again.
        const int on = 1;
        ::setsockopt(socket_.native_handle(), SOL_UDP, UDP_GRO, &on, sizeof on);
        // Keeps send_to() from blocking on a full buffer while send() holds the mutex.
        socket_.non_blocking(true, ec);
        if (ec) return fail("fcntl");
        auto any = v6 ? asio::ip::address(asio::ip::address_v6::any()) : asio::ip::address(asio::ip::address_v4::any());
        socket_.bind(asio::ip::udp::endpoint(any, port), ec);
        if (ec) return fail("bind");
        // Port 0 lets the system choose, so the real port is read back after the bind.
        auto local = socket_.local_endpoint(ec);
        if (ec) return fail("getsockname");
        auto address = SocketAddress::fromSockaddr(local.data());
        if (!address) {
            ec = std::make_error_code(std::errc::address_family_not_supported);
            return fail("getsockname");
        }
        localPort_ = address->port();
        return std::nullopt;
    };
    // An empty result means success. Any failure of the IPv6 attempt, a busy port included, leads
    // to the IPv4 attempt, and just the latter's error is thrown.
    if (!attempt(true)) {
        isDualStack_ = true;
        return;
    }
    if (auto error = attempt(false)) throw *error;
    isDualStack_ = false;
}

UDPSocket::~UDPSocket() { close(); } // no read is under way: a read holds the socket alive

void UDPSocket::start(QueuePtr queue, Handler handler) {
    // Copies each datagram into its own Bytes, which the handler may keep; a view from
    // startViewing() ends with the call.
    startViewing(std::move(queue), [handler = std::move(handler)](std::span<const std::uint8_t> datagram,
                                                                  const SocketAddress& source) {
        handler(Bytes(datagram.begin(), datagram.end()), source);
    });
}

void UDPSocket::startViewing(QueuePtr queue, ViewHandler handler) {
    std::lock_guard lock(mutex_);
    // The first call wins; later ones, and calls after close(), are ignored.
    if (started_ || closed_) return;
    started_ = true;
    ownerQueue_ = std::move(queue);
    // Shared so that batches waiting in the owner's queue keep the handler alive without copying
    // it.
    handler_ = std::make_shared<const ViewHandler>(std::move(handler));
    armRead();
}

void UDPSocket::armRead() {
    // Called with mutex_ held. The weak pointer lets the socket be destroyed while a wait is
    // pending; once the wait fires, `self` keeps it alive until readReady() returns.
    std::weak_ptr<UDPSocket> weak = weak_from_this();
    socket_.async_wait(asio::ip::udp::socket::wait_read,
                       asio::bind_executor(readQueue_->strand(), [weak](const std::error_code& error) {
                           if (auto self = weak.lock()) self->readReady(error);
                       }));
}

void UDPSocket::readReady(const std::error_code& error) {
    // Closing the socket cancels the pending wait, which arrives here. Other errors go on to the
    // read, which then finds data or fails.
    if (error == asio::error::operation_aborted) return;
    QueuePtr owner;
    std::shared_ptr<const ViewHandler> handler;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        owner = ownerQueue_;
        handler = handler_;
        // From here until it is cleared, close() leaves the descriptor open.
        reading_ = true;
    }
    // Without the lock: senders never wait behind a batch. The descriptor stays open meanwhile:
    // close() leaves its closing to the end of the read.
    std::array<mmsghdr, maxBatch> messages{};
    std::array<iovec, maxBatch> pieces{};
    std::array<sockaddr_storage, maxBatch> sources{};
    // Room for one int per message, in which the kernel reports the segment size of a joined run.
    std::array<std::array<char, CMSG_SPACE(sizeof(int))>, maxBatch> controls{};
    for (std::size_t i = 0; i < maxBatch; ++i) {
        pieces[i].iov_base = readSlots_.get() + i * readBufferSize;
        pieces[i].iov_len = readBufferSize;
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &sources[i];
        messages[i].msg_hdr.msg_namelen = sizeof sources[i];
        messages[i].msg_hdr.msg_control = controls[i].data();
        messages[i].msg_hdr.msg_controllen = controls[i].size();
    }
    int received = -1;
    do {
        // Takes at most maxBatch messages without waiting; what stays in the kernel is left for
        // the next wait.
        received = ::recvmmsg(socket_.native_handle(), messages.data(), maxBatch, MSG_DONTWAIT, nullptr);
    } while (received < 0 && errno == EINTR);
    // Nothing waiting, or an error: an empty batch, and the next wait. The batch copies what was
    // read into one buffer, so the slots are free for the next read at once.
    struct Datagram {
        std::size_t offset;
        std::size_t length;
        SocketAddress source;
    };
    std::size_t total = 0;
    for (int i = 0; i < received; ++i) total += messages[static_cast<std::size_t>(i)].msg_len;
    Bytes bytes;
    bytes.reserve(total);
    std::vector<Datagram> datagrams;
    datagrams.reserve(received > 0 ? static_cast<std::size_t>(received) : 0);
    for (int i = 0; i < received; ++i) {
        const auto index = static_cast<std::size_t>(i);
        auto source = SocketAddress::fromStorage(sources[index]);
        // A source that is neither IPv4 nor IPv6 cannot be represented, so its datagram is
        // dropped.
        if (!source) continue;
        const auto* slot = readSlots_.get() + index * readBufferSize;
        const std::size_t length = messages[index].msg_len;
        // Offsets, not pointers, so that the entries stay valid when `bytes` moves into the posted
        // closure.
        const std::size_t offset = bytes.size();
        bytes.insert(bytes.end(), slot, slot + length);
        // A run the kernel kept together holds datagrams of `segment` bytes, the last maybe shorter.
        std::size_t segment = 0;
        msghdr& header = messages[index].msg_hdr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
                int size = 0;
                std::memcpy(&size, CMSG_DATA(c), sizeof size);
                if (size > 0) segment = static_cast<std::size_t>(size);
            }
        }
        // No reported size, or one that covers the whole message, means a single datagram. An
        // empty datagram also lands here and is delivered as an empty view.
        if (segment == 0 || segment >= length) {
            datagrams.push_back({offset, length, *source});
            continue;
        }
        // A length of 3100 with segments of 1200 gives pieces at 0, 1200 and 2400, the last of 700
        // bytes.
        for (std::size_t at = 0; at < length; at += segment) {
            datagrams.push_back({offset + at, std::min(segment, length - at), *source});
        }
    }
    {
        // Clearing reading_ and testing closed_ under one lock makes sure that a close() during
        // the read is noticed here or closes the descriptor itself. In the first case the batch is
        // dropped.
        std::lock_guard lock(mutex_);
        reading_ = false;
        if (closed_) {
            closeDescriptorLocked();
            return;
        }
        armRead();
    }
    if (datagrams.empty()) return;
    // The closure owns the bytes that the views point into. readReady() runs on a strand, so the
    // next batch cannot be posted before this one and arrival order is kept.
    owner->post([handler, bytes = std::move(bytes), datagrams = std::move(datagrams)] {
        for (const auto& d : datagrams) (*handler)(std::span<const std::uint8_t>(bytes).subspan(d.offset, d.length), d.source);
    });
}

// Reports false, without waiting, when the socket is closed, the buffer is full or the system
// refuses the datagram.
bool UDPSocket::send(std::span<const std::uint8_t> datagram, const SocketAddress& destination) {
    if (!destination.isIPv4() && !isDualStack_) return false;
    auto endpoint = toEndpoint(destination, isDualStack_);
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    std::error_code error;
    std::size_t sent = socket_.send_to(asio::buffer(datagram.data(), datagram.size()), endpoint, 0, error);
    return !error && sent == datagram.size();
}

std::size_t UDPSocket::send(std::span<const Bytes> datagrams, const SocketAddress& destination) {
    if (datagrams.empty() || (!destination.isIPv4() && !isDualStack_)) return 0;
    const auto native = destination.sockaddr(isDualStack_);
    // The system structures take a non-const pointer, though sending just reads the address.
    auto* to = const_cast<::sockaddr*>(reinterpret_cast<const ::sockaddr*>(&native.storage));
    std::lock_guard lock(mutex_);
    if (closed_) return 0;
    const int fd = socket_.native_handle();
    // `next` is the position in the input and `taken` counts what the kernel accepted; they part
    // when datagrams are skipped after an error.
    std::size_t next = 0;
    std::size_t taken = 0;
    while (next < datagrams.size() && segmentation_) {
        std::array<mmsghdr, runsPerCall> messages{};
        std::array<iovec, runsPerCall * maxSegmentsPerRun> pieces{};
        std::array<std::array<char, CMSG_SPACE(sizeof(std::uint16_t))>, runsPerCall> controls{};
        std::array<std::size_t, runsPerCall> counts{};
        std::size_t runs = 0;
        std::size_t piece = 0;
        for (std::size_t first = next; runs < runsPerCall && first < datagrams.size(); ++runs) {
            const std::size_t count = runLength(datagrams, first);
            msghdr& header = messages[runs].msg_hdr;
            header.msg_name = to;
            header.msg_namelen = native.length;
            header.msg_iov = &pieces[piece];
            header.msg_iovlen = count;
            for (std::size_t i = 0; i < count; ++i, ++piece) {
                pieces[piece].iov_base = const_cast<std::uint8_t*>(datagrams[first + i].data());
                pieces[piece].iov_len = datagrams[first + i].size();
            }
            // A run of one needs no cutting and goes as an ordinary message.
            if (count > 1) {
                header.msg_control = controls[runs].data();
                header.msg_controllen = controls[runs].size();
                cmsghdr* c = CMSG_FIRSTHDR(&header);
                c->cmsg_level = SOL_UDP;
                c->cmsg_type = UDP_SEGMENT;
                c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
                // Fits 16 bits, because a run of two or more stays within maxRunBytes.
                const auto size = static_cast<std::uint16_t>(datagrams[first].size());
                std::memcpy(CMSG_DATA(c), &size, sizeof size);
            }
            counts[runs] = count;
            first += count;
        }
        // The result counts messages, each standing for counts[i] datagrams. If 3 of 16 runs go,
        // the position moves past those 3 and the next pass builds its runs from there. An error
        // is reported just when the first message fails, so errno below concerns counts[0].
        const int sent = ::sendmmsg(fd, messages.data(), static_cast<unsigned>(runs), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            for (int i = 0; i < sent; ++i) {
                next += counts[static_cast<std::size_t>(i)];
                taken += counts[static_cast<std::size_t>(i)];
            }
            continue;
        }
        if (errno == EINTR) continue;
        // The send buffer is full. Returning the count so far avoids waiting with the mutex held,
        // and the caller can see how many were taken.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return taken;
        if (counts[0] > 1 && (errno == EIO || errno == EINVAL || errno == EMSGSIZE || errno == EOPNOTSUPP)) {
            // The path or the device cannot take a run in one piece (no checksum offload, a small
            // MTU): from now on this socket sends datagram by datagram.
            segmentation_ = false;
            // `next` has not moved, so the refused run is sent again below, one datagram at a
            // time.
            break;
        }
        if (errno == EBADF || errno == ENOTSOCK) return taken;
        next += counts[0]; // this datagram cannot go; the next ones may
    }
    if (next < datagrams.size()) {
        taken += sendDatagramBatch(fd, to, native.length, datagrams.subspan(next), std::chrono::milliseconds(0));
    }
    return taken;
}

// Repeated calls do nothing. A batch already posted to the owner's queue is still delivered, since
// its closure does not look at closed_.
void UDPSocket::close() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    started_ = true;
    // A read under way runs without the lock and closes the descriptor when it ends, so that no
    // recvfrom ever reads a descriptor closed (and perhaps reused) under it.
    if (!reading_) closeDescriptorLocked();
}

// The caller holds mutex_ and has made sure that no read is using the descriptor.
void UDPSocket::closeDescriptorLocked() {
    std::error_code ignored;
    socket_.close(ignored);
}

} // namespace ombrel
