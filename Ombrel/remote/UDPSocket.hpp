#pragma once

#include "Ombrel/coding/Bytes.hpp"
#include "Ombrel/remote/SocketAddress.hpp"
#include "Ombrel/remote/UDPSocketError.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <asio/ip/udp.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

namespace ombrel {

class StrandQueue;
class ThreadPool;

// The one datagram socket of a remote endpoint: STUN, probes, stream segments, media and keepalives
// of every connection go through it. It prefers one IPv6 socket that also carries IPv4 and falls
// back to IPv4 alone. Reading happens on a strand of its own ("Ombrel.UDPSocket"), up to 64
// datagrams (or runs the kernel kept together, cut apart here) per system call into buffers kept
// for the socket's life; each read reaches the owner's queue in one hop, in one buffer. Sending is
// synchronous on the caller's thread and never blocks; a batch goes out in one system call, each
// run of datagrams of one size as one buffer the kernel cuts into those datagrams (UDP
// segmentation offload), so what reaches the network is the same datagrams either way.
class UDPSocket : public std::enable_shared_from_this<UDPSocket> {
public:
    using Handler = std::function<void(Bytes datagram, SocketAddress source)>;
    // Sees each datagram in place, in a buffer shared by the datagrams of one read and released
    // after the last of them: one allocation per read instead of one per datagram.
    using ViewHandler = std::function<void(std::span<const std::uint8_t> datagram, const SocketAddress& source)>;

    static constexpr std::size_t maxBatch = 64;
    static constexpr std::size_t readBufferSize = 65'536;
    static constexpr int kernelBufferSize = 1'048'576;

    // Port 0 asks for an ephemeral port. Throws UDPSocketError; nothing stays open then.
    static std::shared_ptr<UDPSocket> open(ThreadPool& pool, std::uint16_t port = 0);
    ~UDPSocket();
    UDPSocket(const UDPSocket&) = delete;
    UDPSocket& operator=(const UDPSocket&) = delete;

    // Effective once (either of them); ignored after close().
    void start(QueuePtr queue, Handler handler);
    void startViewing(QueuePtr queue, ViewHandler handler);
    // True only when the system took the whole datagram. Never queues or retries.
    bool send(std::span<const std::uint8_t> datagram, const SocketAddress& destination);
    // The datagrams in order, many per system call; how many the system took. Never waits for room.
    std::size_t send(std::span<const Bytes> datagrams, const SocketAddress& destination);
    // Stops reading and sending at once and releases the descriptor (at the end of a read under
    // way, if one is); final and idempotent.
    void close();

    std::uint16_t localPort() const { return localPort_; }
    bool isDualStack() const { return isDualStack_; }

private:
    struct Token {};

public:
    UDPSocket(Token, ThreadPool& pool);

private:
    void openBound(std::uint16_t port);
    void armRead();           // state lock held
    void readReady(const std::error_code& error);
    void closeDescriptorLocked();

    std::shared_ptr<StrandQueue> readQueue_;
    asio::ip::udp::socket socket_;
    std::uint16_t localPort_ = 0;
    bool isDualStack_ = false;

    // Guards the three flags below and every use of the socket object but the reads; held across
    // sendto and the closing of the descriptor, never across recvfrom or a handler.
    std::mutex mutex_;
    bool started_ = false;
    bool closed_ = false;
    bool reading_ = false; // a batch is being read, without the lock
    bool segmentation_ = true; // runs of equal datagrams go out as one buffer; off after a refusal

    // Touched only on the read strand, or before start.
    QueuePtr ownerQueue_;
    std::shared_ptr<const ViewHandler> handler_;
    // One slot per datagram of a batch, each as large as a datagram can be. Only the pages a
    // datagram reaches are ever touched.
    std::unique_ptr<std::uint8_t[]> readSlots_;
};

} // namespace ombrel
