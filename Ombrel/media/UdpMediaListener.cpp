/*
 * Receives media datagrams on one UDP socket and sorts them into a flow per peer address. The
 * constructor opens the socket, start() binds it and reports the port, and then one receive at a
 * time runs on the strand, each handled before the next is armed. Flows send directly on the
 * shared descriptor from any thread, while their cancellation is posted back to the strand, where
 * the flow table lives. The socket belongs to the shared state, so it stays open until the
 * listener, its pending operations and the last flow have let go.
 */
#include "Ombrel/media/UdpMediaListener.hpp"

#include "Ombrel/media/DatagramBatch.hpp"
#include "Ombrel/media/MediaServerError.hpp"
#include "Ombrel/media/MediaServiceClass.hpp"
#include "Ombrel/runtime/StrandQueue.hpp"

#include <asio/bind_executor.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>

#include <sys/socket.h>

#include <array>
#include <atomic>

namespace ombrel {

struct UdpMediaListener::Shared {
    explicit Shared(asio::io_context& context) : socket(context) {}

    asio::ip::udp::socket socket;
    int fd = -1; // fixed once the socket is open; read by senders on any thread
    // No UDP payload can exceed 65535 bytes, so a datagram is never cut short here.
    std::array<std::uint8_t, 65536> buffer{};
    asio::ip::udp::endpoint from;
};

// One peer of the listener's socket.
class UdpMediaFlow final : public MediaFlow, public std::enable_shared_from_this<UdpMediaFlow> {
public:
    using OnCancel = std::function<void(std::weak_ptr<UdpMediaFlow>)>;

    UdpMediaFlow(std::shared_ptr<UdpMediaListener::Shared> shared, asio::ip::udp::endpoint peer, OnCancel onCancel)
        : shared_(std::move(shared)), peer_(peer), onCancel_(std::move(onCancel)) {}

    // A cancel() on another thread does not interrupt a batch that already passed this check. The
    // descriptor stays valid meanwhile, because the flow holds shared_.
    void send(std::span<const Bytes> datagrams) override {
        if (cancelled_.load(std::memory_order_acquire) || datagrams.empty()) return;
        sendDatagramBatch(shared_->fd, peer_.data(), static_cast<socklen_t>(peer_.size()), datagrams);
    }

    void cancel() override {
        // The exchange lets only the first of several concurrent calls through, so onCancel_ runs
        // once per flow.
        if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
        onCancel_(weak_from_this());
    }

    bool isCancelled() const override { return cancelled_.load(std::memory_order_acquire); }
    const asio::ip::udp::endpoint& peer() const { return peer_; }

private:
    const std::shared_ptr<UdpMediaListener::Shared> shared_;
    const asio::ip::udp::endpoint peer_;
    const OnCancel onCancel_;
    std::atomic<bool> cancelled_{false};
};

namespace {

// Room for a frame's burst; the kernel clamps to its own maximum, and a refusal only costs speed.
constexpr int socketBufferBytes = 4 * 1024 * 1024;

void enlargeSendBuffer(int fd) {
    int size = socketBufferBytes;
    // Tries to pass the system's limit, which needs privilege, then falls back to the size the
    // limit allows.
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
}

bool isReportOfAnEarlierSend(const std::error_code& error) {
    // ICMP errors about earlier datagrams surface on a later receive; they say nothing about the socket.
    return error == asio::error::connection_refused || error == asio::error::connection_reset ||
           error == asio::error::host_unreachable || error == asio::error::network_unreachable;
}

} // namespace

std::shared_ptr<UdpMediaListener> UdpMediaListener::make(std::shared_ptr<StrandQueue> queue, std::uint16_t port) {
    return std::make_shared<UdpMediaListener>(std::move(queue), port);
}

UdpMediaListener::UdpMediaListener(std::shared_ptr<StrandQueue> queue, std::uint16_t port)
    : queue_(std::move(queue)), port_(port), shared_(std::make_shared<Shared>(queue_->context())) {
    std::error_code error;
    shared_->socket.open(asio::ip::udp::v6(), error);
    if (!error) {
        // With v6_only off, IPv4 peers reach the same socket as mapped IPv6 addresses. If this
        // fails, the socket is closed so that it can be reopened as IPv4.
        shared_->socket.set_option(asio::ip::v6_only(false), error);
        if (error) shared_->socket.close();
    }
    if (error) {
        error.clear();
        shared_->socket.open(asio::ip::udp::v4(), error);
        if (error) throw MediaServerError(error.message());
    }
    shared_->fd = shared_->socket.native_handle();
    enlargeSendBuffer(shared_->fd);
    MediaServiceClass::apply(shared_->fd);
}

UdpMediaListener::~UdpMediaListener() {
    if (cancelled_) return;
    // A receive may still be pending: stop it on the socket's strand. The socket itself closes when
    // the last flow lets go of it.
    asio::post(queue_->strand(), [shared = shared_] {
        std::error_code ignored;
        shared->socket.cancel(ignored);
    });
}

void UdpMediaListener::start(Handler handler) {
    if (started_ || cancelled_) return;
    started_ = true;
    handler_ = std::move(handler);
    // The constructor may have fallen back to IPv4, so the family is read from the socket; binding
    // an address of the other family would fail.
    const bool v6 = shared_->socket.local_endpoint().protocol() == asio::ip::udp::v6();
    const asio::ip::udp::endpoint any(v6 ? asio::ip::address(asio::ip::address_v6::any())
                                         : asio::ip::address(asio::ip::address_v4::any()),
                                      port_);
    std::error_code error;
    shared_->socket.bind(any, error);
    if (error) {
        fail(error);
        return;
    }
    // Asked of the socket because with port_ 0 the system picks the number. If the query fails,
    // Ready carries 0.
    const std::uint16_t port = shared_->socket.local_endpoint(error).port();
    if (handler_) handler_(Ready{error ? std::uint16_t(0) : port});
    if (!cancelled_) receiveNext();
}

void UdpMediaListener::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    handler_ = nullptr;
    // This drops the listener's references but does not cancel the flows: one held elsewhere can
    // still send, which is why MediaServer::stop() cancels each itself.
    flows_.clear();
    std::error_code ignored;
    shared_->socket.cancel(ignored);
}

void UdpMediaListener::fail(const std::error_code& error) {
    // cancel() clears handler_, so the handler is moved out first; otherwise the failure could not
    // be reported.
    auto handler = std::move(handler_);
    cancel();
    if (handler) handler(Failed{error.message(), error == asio::error::address_in_use});
}

// Only one receive may be outstanding, since all of them share one buffer and one `from`. Callers
// arm the next only after the datagram has been handled.
void UdpMediaListener::receiveNext() {
    std::weak_ptr<UdpMediaListener> weak = weak_from_this();
    auto shared = shared_;
    shared->socket.async_receive_from(
        asio::buffer(shared->buffer), shared->from,
        asio::bind_executor(queue_->strand(), [weak, shared](const std::error_code& error, std::size_t length) {
            if (auto self = weak.lock()) self->handleReceive(error, length);
        }));
}

void UdpMediaListener::handleReceive(const std::error_code& error, std::size_t length) {
    // An aborted receive is the result of cancelling, not a failure, and is not reported.
    if (cancelled_ || error == asio::error::operation_aborted) return;
    if (error) {
        if (isReportOfAnEarlierSend(error)) {
            receiveNext();
        } else {
            fail(error);
        }
        return;
    }
    const asio::ip::udp::endpoint from = shared_->from;
    // The lookup inserts an empty slot for an unknown peer, filled just below. A cancelled flow
    // whose notice has not arrived yet is replaced too, so its peer's next datagram counts as a
    // new flow.
    auto& slot = flows_[from];
    const bool isNew = !slot || slot->isCancelled();
    if (isNew) {
        std::weak_ptr<UdpMediaListener> weak = weak_from_this();
        // A flow may be cancelled on any thread; the listener hears of it on its strand.
        slot = std::make_shared<UdpMediaFlow>(shared_, from, [weak, strand = queue_->strand()](std::weak_ptr<UdpMediaFlow> flow) {
            asio::post(strand, [weak, flow] {
                auto self = weak.lock();
                auto cancelled = flow.lock();
                if (self && cancelled) self->flowCancelled(cancelled);
            });
        });
    }
    // A copy, because the handler may cancel the listener, which clears flows_ and leaves `slot`
    // dangling.
    MediaFlowPtr flow = slot;
    if (handler_) handler_(Datagram{flow, isNew, std::span<const std::uint8_t>(shared_->buffer.data(), length)});
    if (!cancelled_) receiveNext();
}

void UdpMediaListener::flowCancelled(const std::shared_ptr<UdpMediaFlow>& flow) {
    if (cancelled_) return;
    auto found = flows_.find(flow->peer());
    // The peer may already have a replacement flow in this slot, so the entry goes only if it is
    // still the cancelled one.
    if (found != flows_.end() && found->second == flow) flows_.erase(found);
    // Reported even when a replacement exists; the pointer names the old flow, which the caller
    // keeps alive during the call.
    if (handler_) handler_(FlowEnded{flow.get()});
}

} // namespace ombrel
