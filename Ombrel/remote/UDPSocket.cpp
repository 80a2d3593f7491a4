#include "Ombrel/remote/UDPSocket.hpp"

#include "Ombrel/runtime/StrandQueue.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <asio/bind_executor.hpp>
#include <asio/buffer.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/socket_base.hpp>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

namespace ombrel {

namespace {

std::optional<SocketAddress> fromEndpoint(const asio::ip::udp::endpoint& endpoint) {
    const auto address = endpoint.address();
    if (address.is_v6()) {
        auto v6 = address.to_v6();
        auto bytes = v6.to_bytes();
        return SocketAddress::fromBytes(bytes, endpoint.port(), static_cast<std::uint32_t>(v6.scope_id()));
    }
    if (address.is_v4()) {
        return SocketAddress(SocketAddress::V4{address.to_v4().to_uint()}, endpoint.port());
    }
    return std::nullopt;
}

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

UDPSocket::UDPSocket(Token, ThreadPool& pool)
    : readQueue_(pool.makeStrandQueue("Ombrel.UDPSocket")),
      socket_(pool.context()),
      readBuffer_(readBufferSize, 0) {}

std::shared_ptr<UDPSocket> UDPSocket::open(ThreadPool& pool, std::uint16_t port) {
    auto socket = std::make_shared<UDPSocket>(Token{}, pool);
    socket->openBound(port);
    return socket;
}

void UDPSocket::openBound(std::uint16_t port) {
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
            socket_.set_option(asio::ip::v6_only(false), ec);
            if (ec) return fail("setsockopt(IPV6_V6ONLY)");
        }
        std::error_code ignored;
        socket_.set_option(asio::socket_base::receive_buffer_size(kernelBufferSize), ignored);
        socket_.set_option(asio::socket_base::send_buffer_size(kernelBufferSize), ignored);
        socket_.non_blocking(true, ec);
        if (ec) return fail("fcntl");
        auto any = v6 ? asio::ip::address(asio::ip::address_v6::any()) : asio::ip::address(asio::ip::address_v4::any());
        socket_.bind(asio::ip::udp::endpoint(any, port), ec);
        if (ec) return fail("bind");
        auto local = socket_.local_endpoint(ec);
        if (ec) return fail("getsockname");
        auto address = fromEndpoint(local);
        if (!address) {
            ec = std::make_error_code(std::errc::address_family_not_supported);
            return fail("getsockname");
        }
        localPort_ = address->port();
        return std::nullopt;
    };
    if (!attempt(true)) {
        isDualStack_ = true;
        return;
    }
    if (auto error = attempt(false)) throw *error;
    isDualStack_ = false;
}

UDPSocket::~UDPSocket() { close(); } // no read is under way: a read holds the socket alive

void UDPSocket::start(QueuePtr queue, Handler handler) {
    std::lock_guard lock(mutex_);
    if (started_ || closed_) return;
    started_ = true;
    ownerQueue_ = std::move(queue);
    handler_ = std::make_shared<const Handler>(std::move(handler));
    armRead();
}

void UDPSocket::armRead() {
    std::weak_ptr<UDPSocket> weak = weak_from_this();
    socket_.async_wait(asio::ip::udp::socket::wait_read,
                       asio::bind_executor(readQueue_->strand(), [weak](const std::error_code& error) {
                           if (auto self = weak.lock()) self->readReady(error);
                       }));
}

void UDPSocket::readReady(const std::error_code& error) {
    if (error == asio::error::operation_aborted) return;
    QueuePtr owner;
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        owner = ownerQueue_;
        handler = handler_;
        reading_ = true;
    }
    // Without the lock: senders never wait behind a batch. The descriptor stays open meanwhile:
    // close() leaves its closing to the end of the read.
    std::vector<std::pair<Bytes, SocketAddress>> batch;
    while (batch.size() < maxBatch) {
        asio::ip::udp::endpoint from;
        std::error_code receiveError;
        std::size_t count = socket_.receive_from(asio::buffer(readBuffer_), from, 0, receiveError);
        if (receiveError) break; // nothing more waiting, or an error: the batch ends
        auto source = fromEndpoint(from);
        if (!source) continue;
        batch.emplace_back(Bytes(readBuffer_.begin(), readBuffer_.begin() + static_cast<std::ptrdiff_t>(count)),
                           *source);
    }
    {
        std::lock_guard lock(mutex_);
        reading_ = false;
        if (closed_) {
            closeDescriptorLocked();
            return;
        }
        armRead();
    }
    if (batch.empty()) return;
    owner->post([handler, batch = std::move(batch)]() mutable {
        for (auto& [bytes, source] : batch) (*handler)(std::move(bytes), source);
    });
}

bool UDPSocket::send(std::span<const std::uint8_t> datagram, const SocketAddress& destination) {
    if (!destination.isIPv4() && !isDualStack_) return false;
    auto endpoint = toEndpoint(destination, isDualStack_);
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    std::error_code error;
    std::size_t sent = socket_.send_to(asio::buffer(datagram.data(), datagram.size()), endpoint, 0, error);
    return !error && sent == datagram.size();
}

void UDPSocket::close() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    started_ = true;
    // A read under way runs without the lock and closes the descriptor when it ends, so that no
    // recvfrom ever reads a descriptor closed (and perhaps reused) under it.
    if (!reading_) closeDescriptorLocked();
}

void UDPSocket::closeDescriptorLocked() {
    std::error_code ignored;
    socket_.close(ignored);
}

} // namespace ombrel
