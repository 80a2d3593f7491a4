#include "Ombrel/control/TCPControlTransport.hpp"

#include "Ombrel/runtime/StrandQueue.hpp"

#include <asio/bind_executor.hpp>
#include <asio/connect.hpp>
#include <asio/write.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace ombrel {

struct TCPControlTransport::Private {};

namespace {

asio::io_context& contextOf(const std::shared_ptr<StrandQueue>& queue) {
    if (!queue) throw std::invalid_argument("a TCP control transport needs a queue");
    return queue->context();
}

std::optional<std::string> hostText(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

// The completion of a read or write started by work on the transport's strand, to run on that
// strand. It is marked a continuation of that work: an operation the socket satisfies at once
// then completes on the calling thread once its current work is done, rather than waking another
// thread for it.
template <class Function>
struct StrandContinuation {
    StrandQueue::Strand strand;
    Function function;

    using executor_type = StrandQueue::Strand;
    executor_type get_executor() const noexcept { return strand; }

    void operator()(std::error_code error, std::size_t transferred) { function(error, transferred); }
    friend bool asio_handler_is_continuation(StrandContinuation*) { return true; }
};

template <class Function>
StrandContinuation<Function> continuationOn(const StrandQueue::Strand& strand, Function function) {
    return StrandContinuation<Function>{strand, std::move(function)};
}

std::error_code lastSystemError() {
    return {errno, asio::error::get_system_category()};
}

// The outcome of a connect the socket reports done (writable, or in error).
std::error_code connectOutcome(int fd) {
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return lastSystemError();
    return {error, asio::error::get_system_category()};
}

} // namespace

std::shared_ptr<TCPControlTransport> TCPControlTransport::accepted(std::shared_ptr<StrandQueue> queue,
                                                                   asio::ip::tcp::socket socket,
                                                                   ControlTCPParameters parameters) {
    std::optional<NetworkEndpoint> endpoint;
    std::error_code ec;
    auto remote = socket.remote_endpoint(ec);
    if (!ec) {
        if (auto host = hostText(remote.address())) endpoint = NetworkEndpoint{*host, remote.port()};
    }
    return std::make_shared<TCPControlTransport>(std::move(queue), std::move(socket), std::move(endpoint), parameters,
                                                 Private{});
}

std::shared_ptr<TCPControlTransport> TCPControlTransport::connecting(std::shared_ptr<StrandQueue> queue,
                                                                     NetworkEndpoint endpoint,
                                                                     ControlTCPParameters parameters) {
    return std::make_shared<TCPControlTransport>(std::move(queue), std::nullopt, std::move(endpoint), parameters,
                                                 Private{});
}

TCPControlTransport::TCPControlTransport(std::shared_ptr<StrandQueue> queue, std::optional<asio::ip::tcp::socket> socket,
                                         std::optional<NetworkEndpoint> endpoint, ControlTCPParameters parameters,
                                         Private)
    : strand_(std::move(queue)),
      socket_(socket ? std::move(*socket) : asio::ip::tcp::socket(contextOf(strand_))),
      resolver_(contextOf(strand_)),
      parameters_(parameters),
      endpoint_(std::move(endpoint)),
      accepted_(socket.has_value()) {}

TCPControlTransport::~TCPControlTransport() {
    std::error_code ignored;
    socket_.close(ignored);
}

QueuePtr TCPControlTransport::queue() const {
    return strand_;
}

template <class Handler>
auto TCPControlTransport::onStrand(Handler handler) const {
    return asio::bind_executor(strand_->strand(), std::move(handler));
}

std::optional<std::string> TCPControlTransport::remoteHost() const {
    std::lock_guard lock(mutex_);
    return remoteHost_;
}

void TCPControlTransport::start(QueuePtr queue, StateHandler stateHandler, ViabilityHandler viabilityHandler) {
    if (queue != strand_) throw std::invalid_argument("a TCP control transport starts on its own queue");
    bool cancelledBefore = false;
    {
        std::lock_guard lock(mutex_);
        if (queue_) return; // started before
        queue_ = queue;
        cancelledBefore = cancelledBeforeStart_;
    }
    stateHandler_ = std::move(stateHandler);
    viabilityHandler_ = std::move(viabilityHandler); // TCP has no notion of a temporarily unusable path
    if (cancelledBefore) {
        // Everything asked before start ends now, with the cancellation after it, all on the queue.
        phase_ = Phase::cancelled;
        queue_->post([self = shared_from_this()] {
            self->failPending(TransportError::from(asio::error::operation_aborted));
            self->reportState(ControlTransportState::cancelled());
            self->stateHandler_ = nullptr;
            self->viabilityHandler_ = nullptr;
        });
        return;
    }
    if (accepted_) {
        // Connected already: ready at once when started on the queue (as a control connection
        // does), else on the queue's next turn.
        phase_ = Phase::connecting;
        if (queue_->isCurrent()) {
            connected();
        } else {
            queue_->post([self = shared_from_this()] {
                if (self->phase_ == Phase::connecting) self->connected();
            });
        }
    } else {
        connectNow();
    }
}

void TCPControlTransport::connectNow() {
    phase_ = Phase::connecting;
    std::weak_ptr<TCPControlTransport> weak = shared_from_this();
    connectTimer_ = queue_->postAfter(parameters_.connectionTimeout, [weak] {
        auto self = weak.lock();
        if (self && self->phase_ == Phase::connecting) {
            self->fail(TransportError::from(std::make_error_code(std::errc::timed_out)));
        }
    });
    auto self = shared_from_this();
    auto onConnect = onStrand([self](std::error_code ec) {
        if (self->phase_ != Phase::connecting) return;
        if (ec) {
            self->fail(TransportError::from(ec));
        } else {
            self->connected();
        }
    });
    const auto& endpoint = *endpoint_;
    // An address literal needs no resolver, whose work runs on a thread of its own.
    std::error_code notLiteral;
    auto address = asio::ip::make_address(endpoint.host, notLiteral);
    if (!notLiteral) {
        connectDirectly(asio::ip::tcp::endpoint(address, endpoint.port), onConnect);
        return;
    }
    auto onRangeConnect = [onConnect](std::error_code ec, const asio::ip::tcp::endpoint&) { onConnect(ec); };
    auto onResolve = onStrand([self, onRangeConnect](std::error_code ec, asio::ip::tcp::resolver::results_type results) {
        if (self->phase_ != Phase::connecting) return;
        if (ec) {
            self->fail(TransportError::from(ec));
            return;
        }
        asio::async_connect(self->socket_, results, self->onStrand(onRangeConnect));
    });
    resolver_.async_resolve(endpoint.host, std::to_string(endpoint.port), onResolve);
}

// The socket is opened and connected before the reactor learns of it. Registered unconnected, it
// reports itself writable and hung up at once, and each step of the TCP handshake then wakes the
// pool thread that waits on the reactor, for nothing. A handshake that is over by the time connect
// returns (as on loopback) goes on on this thread without waiting on the reactor at all. Either way
// the outcome arrives on a later turn of the strand, as an asynchronous connect's would.
template <class Completion>
void TCPControlTransport::connectDirectly(const asio::ip::tcp::endpoint& target, Completion onConnect) {
    auto complete = [this, onConnect](std::error_code ec) mutable {
        asio::post(strand_->strand(), [onConnect = std::move(onConnect), ec]() mutable { onConnect(ec); });
    };
    const int fd = ::socket(target.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        complete(lastSystemError());
        return;
    }
    // Interrupted, a connect goes on in the background like one in progress.
    if (::connect(fd, target.data(), static_cast<socklen_t>(target.size())) != 0 && errno != EINPROGRESS &&
        errno != EINTR) {
        const auto error = lastSystemError();
        ::close(fd);
        complete(error);
        return;
    }
    std::error_code error;
    socket_.assign(target.protocol(), fd, error);
    if (error) {
        ::close(fd);
        complete(error);
        return;
    }
    pollfd done{fd, POLLOUT, 0};
    if (::poll(&done, 1, 0) == 1) {
        complete(connectOutcome(fd));
        return;
    }
    socket_.async_wait(asio::socket_base::wait_write, onStrand([self = shared_from_this(), onConnect](std::error_code ec) mutable {
        if (!ec && self->socket_.is_open()) ec = connectOutcome(self->socket_.native_handle());
        onConnect(ec);
    }));
}

void TCPControlTransport::connected() {
    // The connect time-out is left to fire and find the transport connected: cancelling it hands
    // its cancelled wait to another pool thread, woken for nothing on the way to the first send.
    parameters_.apply(socket_);
    std::error_code ec;
    // Reads take what has arrived without blocking once the socket reports it readable.
    socket_.non_blocking(true, ec);
    auto remote = socket_.remote_endpoint(ec);
    if (!ec) {
        std::lock_guard lock(mutex_);
        remoteHost_ = hostText(remote.address());
    }
    phase_ = Phase::ready;
    reportState(ControlTransportState::ready());
    if (phase_ != Phase::ready) return;
    writeNext();
    readNow();
}

void TCPControlTransport::fail(TransportError error) {
    if (phase_ == Phase::failed || phase_ == Phase::cancelled) return;
    phase_ = Phase::failed;
    connectTimer_.cancel();
    resolver_.cancel();
    std::error_code ignored;
    socket_.close(ignored);
    reportState(ControlTransportState::failed(error));
    failPending(error);
}

void TCPControlTransport::failPending(const TransportError& error) {
    auto writes = std::move(writes_);
    writes_.clear();
    for (auto& write : writes) {
        unsentBytes_ -= write.content.size();
        if (write.completion) write.completion(error);
    }
    if (pendingRead_ && !reading_) {
        auto completion = std::move(pendingRead_);
        pendingRead_ = nullptr;
        completion(std::nullopt, false, error);
    }
}

void TCPControlTransport::reportState(ControlTransportState state) {
    if (stateHandler_) stateHandler_(std::move(state));
}

void TCPControlTransport::send(Bytes content, SendCompletion completion) {
    if (phase_ == Phase::failed || phase_ == Phase::cancelled) {
        failLater(std::move(completion), TransportError::from(asio::error::operation_aborted));
        return;
    }
    if (content.size() > parameters_.maxUnsentBytes - unsentBytes_) {
        TransportError error{std::make_error_code(std::errc::no_buffer_space),
                             "The other end stopped reading: more than " +
                                 std::to_string(parameters_.maxUnsentBytes) + " bytes waited to be sent."};
        fail(error);
        failLater(std::move(completion), error);
        return;
    }
    unsentBytes_ += content.size();
    writes_.push_back(Write{std::move(content), std::move(completion)});
    writeNext();
}

void TCPControlTransport::failLater(SendCompletion completion, TransportError error) {
    if (!completion) return;
    if (writing_) {
        // Behind the write still on its way, whose completion comes first.
        lateFailures_.push_back(LateFailure{std::move(completion), std::move(error)});
        return;
    }
    queue_->post([completion = std::move(completion), error = std::move(error)] { completion(error); });
}

void TCPControlTransport::writeNext() {
    if (writing_ || writes_.empty() || phase_ != Phase::ready) return;
    writing_ = true;
    auto write = std::make_shared<Write>(std::move(writes_.front()));
    writes_.pop_front();
    auto handler = continuationOn(strand_->strand(), [self = shared_from_this(), write](std::error_code ec, std::size_t) {
        self->writing_ = false;
        self->unsentBytes_ -= write->content.size();
        if (write->completion) {
            write->completion(ec ? std::optional(TransportError::from(ec)) : std::nullopt);
        }
        auto late = std::move(self->lateFailures_);
        self->lateFailures_.clear();
        for (auto& failure : late) failure.completion(failure.error);
        self->writeNext();
    });
    auto buffer = asio::buffer(write->content);
    // Each attempt offers the socket all that is left: Asio's own conditions cut a write into
    // 64 KB system calls, two for every file chunk's frame.
    auto rest = [size = write->content.size()](std::error_code ec, std::size_t written) -> std::size_t {
        return ec ? 0 : size - written;
    };
    asio::async_write(socket_, buffer, rest, std::move(handler));
}

void TCPControlTransport::receive(std::size_t maximumLength, ReceiveCompletion completion) {
    if (phase_ == Phase::failed || phase_ == Phase::cancelled) {
        queue_->post([completion = std::move(completion)] {
            completion(std::nullopt, false, TransportError::from(asio::error::operation_aborted));
        });
        return;
    }
    pendingReadLength_ = maximumLength == 0 ? 1 : maximumLength;
    pendingRead_ = std::move(completion);
    readNow();
}

void TCPControlTransport::readNow() {
    if (!pendingRead_ || reading_ || delivering_ || phase_ != Phase::ready) return;
    reading_ = true;
    // Asio tries the read at once, and otherwise reads on the thread that sees the socket report
    // bytes. A wait for readability, followed by a read of our own, would also re-arm the socket
    // (epoll_ctl) and ask how much it holds (ioctl) for every message.
    const std::size_t length = std::min(waitingReadBuffer_.size(), *pendingReadLength_);
    auto completion = [self = shared_from_this(), length](std::error_code ec, std::size_t read) {
        self->readAvailable(ec, read, read == length);
    };
    socket_.async_read_some(asio::buffer(waitingReadBuffer_.data(), length),
                            continuationOn(strand_->strand(), std::move(completion)));
}

void TCPControlTransport::readAvailable(std::error_code ec, std::size_t inBuffer, bool moreWaiting) {
    reading_ = false;
    // A read asked for from inside a completion is tried at once, without a wait on the socket,
    // while the last read left bytes behind (a peer streaming file chunks): each wait is a hand-over
    // through Asio's reactor thread. A read that took all the socket held (a message, then its
    // answer) would find nothing at once, so the next one waits for the socket rather than spend
    // system calls learning that. The turn gives way after a bounded amount so that the queue's
    // other work (the answers going the other way) is not held back by a busy reader.
    std::size_t taken = 0;
    while (pendingRead_) {
        // Cancelled or failed meanwhile: the read ends as a cancelled wait would have ended it.
        if (!ec && phase_ != Phase::ready) ec = asio::error::operation_aborted;
        Bytes content;
        if (!ec && inBuffer > 0) {
            const auto begin = waitingReadBuffer_.begin();
            content.assign(begin, begin + static_cast<std::ptrdiff_t>(inBuffer));
            inBuffer = 0;
        } else if (!ec && !moreWaiting) {
            readNow();
            return;
        } else if (!ec) {
            std::error_code unknown;
            const std::size_t available = socket_.available(unknown);
            moreWaiting = unknown || available > *pendingReadLength_;
            // At least one byte, so that a finished stream reads as its end.
            content.resize(std::clamp<std::size_t>(available, 1, *pendingReadLength_));
            content.resize(socket_.read_some(asio::buffer(content), ec));
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                readNow(); // no data (yet): wait for it
                return;
            }
        }
        auto completion = std::move(pendingRead_);
        pendingRead_ = nullptr;
        taken += content.size();
        delivering_ = true;
        if (ec == asio::error::eof) {
            completion(std::nullopt, true, std::nullopt);
        } else if (ec) {
            completion(std::nullopt, false, TransportError::from(ec));
        } else {
            completion(std::move(content), false, std::nullopt);
        }
        delivering_ = false;
        if (ec || taken >= maxReadPerTurn) break;
    }
    if (pendingRead_ && phase_ == Phase::ready && !reading_) {
        reading_ = true;
        asio::post(strand_->strand(), [self = shared_from_this()] { self->readAvailable({}, 0, true); });
    }
}

void TCPControlTransport::cancel() {
    QueuePtr queue;
    {
        std::lock_guard lock(mutex_);
        if (!queue_) {
            // Not started: nothing is in flight. start() sees the flag, under the same lock, and
            // reports the cancellation on the queue it is given.
            cancelledBeforeStart_ = true;
            std::error_code ignored;
            socket_.close(ignored);
            return;
        }
        queue = queue_;
    }
    if (queue->isCurrent()) {
        cancelOnQueue();
    } else {
        queue->post([self = shared_from_this()] { self->cancelOnQueue(); });
    }
}

void TCPControlTransport::resetNow() {
    std::error_code ignored;
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
    phase_ = Phase::cancelled;
}

void TCPControlTransport::cancelOnQueue() {
    if (phase_ == Phase::cancelled) return;
    bool report = phase_ != Phase::failed;
    phase_ = Phase::cancelled;
    connectTimer_.cancel();
    resolver_.cancel();
    std::error_code ignored;
    socket_.close(ignored);
    failPending(TransportError::from(asio::error::operation_aborted));
    // Reported on a later turn of the queue, never from inside the caller's cancel().
    if (report && stateHandler_) {
        queue_->post([handler = std::move(stateHandler_)] { handler(ControlTransportState::cancelled()); });
    }
    stateHandler_ = nullptr;
    viabilityHandler_ = nullptr;
}

} // namespace ombrel
