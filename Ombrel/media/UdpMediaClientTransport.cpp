/*
 * Carries media datagrams between the client and one host over a connected UDP socket. start()
 * resolves the name, takes the first address that connects, then arms a read wait and reports
 * ready. Each wait leads to drain(), which reads in batches, passes datagrams to the handler and
 * arms the next wait. Pending operations hold the socket and buffers strongly but the transport
 * weakly, so it can be destroyed while they are outstanding.
 */
#include "Ombrel/media/UdpMediaClientTransport.hpp"

#include "Ombrel/media/MediaServiceClass.hpp"
#include "Ombrel/runtime/StrandQueue.hpp"

#include <asio/bind_executor.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <vector>

namespace ombrel {

namespace {

constexpr std::size_t receiveSlots = 64;
// Larger than any datagram the host sends (a video chunk is at most 1140 bytes, an audio packet a
// few hundred); a longer one arrives truncated and is dropped.
constexpr std::size_t slotSize = 4096;
// How many receive calls one turn on the strand may make before other work gets its turn.
constexpr int receiveRoundsPerTurn = 16;
// A burst of a large keyframe must not overflow the socket before the strand drains it.
constexpr int receiveBufferBytes = 4 * 1024 * 1024;

void enlargeReceiveBuffer(int fd) {
    int size = receiveBufferBytes;
    // The forced variant may exceed the system's limit but needs privilege; without it the plain
    // option applies, clamped to that limit.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
}

} // namespace

struct UdpMediaClientTransport::Shared {
    explicit Shared(asio::io_context& context) : resolver(context), socket(context) {}

    asio::ip::udp::resolver resolver;
    asio::ip::udp::socket socket;
    // One block of 64 * 4096 = 262144 bytes; slot i begins at i * slotSize.
    std::vector<std::uint8_t> buffers = std::vector<std::uint8_t>(receiveSlots * slotSize);
};

UdpMediaClientTransport::UdpMediaClientTransport(std::shared_ptr<StrandQueue> queue, std::string host,
                                                 std::uint16_t port)
    : queue_(std::move(queue)), host_(std::move(host)), port_(port),
      shared_(std::make_shared<Shared>(queue_->context())) {}

UdpMediaClientTransport::~UdpMediaClientTransport() {
    if (cancelled_) return;
    // The destructor may run off the strand, so the resolver and socket are closed there, through
    // `shared` and never through `this`.
    asio::post(queue_->strand(), [shared = shared_] {
        std::error_code ignored;
        shared->resolver.cancel();
        shared->socket.close(ignored);
    });
}

void UdpMediaClientTransport::start(Handlers handlers) {
    // A transport starts at most once, and one that was cancelled cannot be started again.
    if (started_ || cancelled_) return;
    started_ = true;
    handlers_ = std::move(handlers);
    std::weak_ptr<UdpMediaClientTransport> weak = weak_from_this();
    auto shared = shared_;
    shared->resolver.async_resolve(
        host_, std::to_string(port_), asio::ip::resolver_base::numeric_service,
        asio::bind_executor(queue_->strand(), [weak, shared](const std::error_code& error,
                                                             const asio::ip::udp::resolver::results_type& results) {
            auto self = weak.lock();
            if (!self || self->cancelled_) return;
            if (error) {
                self->fail(error.message());
                return;
            }
            // This stands as the reason if the resolver returns no entries and the loop never
            // runs.
            std::error_code failure = asio::error::host_not_found;
            for (const auto& entry : results) {
                std::error_code ignored;
                // Closes what a failed earlier attempt left open, since opening an open socket is
                // an error.
                shared->socket.close(ignored);
                failure.clear();
                shared->socket.open(entry.endpoint().protocol(), failure);
                // Connecting a UDP socket sends nothing; it only fixes the peer and route. Success
                // therefore does not show that the host is listening.
                if (!failure) shared->socket.connect(entry.endpoint(), failure);
                if (!failure) break;
            }
            if (failure) {
                self->fail(failure.message());
                return;
            }
            enlargeReceiveBuffer(shared->socket.native_handle());
            MediaServiceClass::apply(shared->socket.native_handle());
            // Set before the ready handler runs, so that the handler can already send.
            self->ready_ = true;
            self->waitForDatagrams();
            if (self->handlers_.ready) self->handlers_.ready();
        }));
}

void UdpMediaClientTransport::send(std::span<const std::uint8_t> datagram) {
    if (!ready_ || cancelled_) return;
    // No completion: a datagram the socket cannot take now is simply lost, like one lost on the way.
    (void)::send(shared_->socket.native_handle(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void UdpMediaClientTransport::cancel() {
    if (cancelled_) return;
    // Set first; completions still queued on the strand see it and return without touching the
    // closed socket.
    cancelled_ = true;
    ready_ = false;
    handlers_ = Handlers{};
    std::error_code ignored;
    shared_->resolver.cancel();
    shared_->socket.close(ignored);
}

void UdpMediaClientTransport::fail(const std::string& reason) {
    ready_ = false;
    if (handlers_.failed) handlers_.failed(reason);
}

void UdpMediaClientTransport::waitForDatagrams() {
    std::weak_ptr<UdpMediaClientTransport> weak = weak_from_this();
    auto shared = shared_;
    shared->socket.async_wait(asio::ip::udp::socket::wait_read,
                              asio::bind_executor(queue_->strand(), [weak, shared](const std::error_code& error) {
                                  auto self = weak.lock();
                                  if (!self || self->cancelled_ || error) return;
                                  self->drain();
                              }));
}

void UdpMediaClientTransport::drain() {
    const int fd = shared_->socket.native_handle();
    std::array<mmsghdr, receiveSlots> messages{};
    std::array<iovec, receiveSlots> pieces{};
    // At most 16 * 64 = 1024 datagrams are read per turn.
    for (int round = 0; round < receiveRoundsPerTurn; ++round) {
        for (std::size_t i = 0; i < receiveSlots; ++i) {
            pieces[i].iov_base = shared_->buffers.data() + i * slotSize;
            pieces[i].iov_len = slotSize;
            // The kernel writes its results into these headers, so they are rebuilt for every
            // round.
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int received = ::recvmmsg(fd, messages.data(), receiveSlots, MSG_DONTWAIT, nullptr);
        if (received < 0) {
            // Both cases use up a round, so repeated errors cannot hold the strand indefinitely.
            if (errno == EINTR || errno == ECONNREFUSED) continue; // the latter reports an earlier send
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return; // a receive error ends the receive loop
        }
        for (int i = 0; i < received; ++i) {
            // A handler may have cancelled the transport; the rest of the batch is then dropped.
            if (cancelled_) return;
            if (messages[i].msg_hdr.msg_flags & MSG_TRUNC) continue;
            if (handlers_.datagram) {
                // The span points into a slot that the next round overwrites, so the handler must
                // copy whatever it wants to keep.
                handlers_.datagram(std::span<const std::uint8_t>(shared_->buffers.data() + i * slotSize,
                                                                 messages[i].msg_len));
            }
        }
        // A batch that is not full means the socket was empty, which saves a call that would only
        // return EAGAIN.
        if (static_cast<std::size_t>(received) < receiveSlots) break;
    }
    // If the round limit ended the loop, the socket is still readable and the new wait completes
    // promptly, behind work already queued on the strand.
    if (!cancelled_) waitForDatagrams();
}

} // namespace ombrel
