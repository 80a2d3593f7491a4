#pragma once

#include "Ombrel/coding/Bytes.hpp"
#include "Ombrel/remote/DatagramBatcher.hpp"
#include "Ombrel/remote/DatagramSocket.hpp"
#include "Ombrel/remote/DispatchStreamScheduler.hpp"
#include "Ombrel/remote/ReliableStream.hpp"
#include "Ombrel/remote/RemoteCandidates.hpp"
#include "Ombrel/remote/RemoteConnection.hpp"
#include "Ombrel/remote/RemoteRole.hpp"
#include "Ombrel/remote/STUNClient.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace ombrel {

class ThreadPool;

// The door into the UDP transport: one socket shared by a STUN client and any number of
// hole-punched connections, routed by the 64-bit connection ID every remote datagram carries.
// A connection punches a path, then carries a reliable stream (offered as a RemoteStream) with
// media datagrams beside it on the same path.
//
// Threads: everything of the endpoint, its connections, punchers, streams and STUN client lives
// on one serial queue ("Ombrel.RemoteEndpoint"), every timer included; the socket reads on a queue
// of its own and hands batches over. Every public operation may be called from any thread: it
// only posts its work to the queue, and results reach the queue each caller names.
class RemoteEndpoint : public std::enable_shared_from_this<RemoteEndpoint> {
public:
    using ConnectResult = RemoteConnection::Result;
    using ConnectCompletion = std::function<void(ConnectResult)>;
    using MediaHandler = std::function<void(Bytes)>;
    using LocalAddressSource = std::function<std::vector<SocketAddress>(std::uint16_t port)>;

    static constexpr std::size_t maxClosedEarly = 64;
    // Connections whose stream closed in order stay reachable for the stream's give-up period,
    // so a peer whose last acknowledgement was lost still gets its repeated FIN answered.
    static constexpr std::size_t maxLingering = 64;

    // A UDP socket on `port` (0: ephemeral) over the pool; throws UDPSocketError.
    static std::shared_ptr<RemoteEndpoint> open(ThreadPool& pool, std::uint16_t port = 0,
                                                ReliableStream::Configuration streamConfiguration = {});
    // Over any socket and resolver, on `queue`; for tests.
    static std::shared_ptr<RemoteEndpoint> create(QueuePtr queue, std::shared_ptr<DatagramSocket> socket,
                                                  STUNClient::Resolver resolver,
                                                  ReliableStream::Configuration streamConfiguration = {});
    // Closes the socket. Connections still in the table go with it and never complete.
    ~RemoteEndpoint();
    RemoteEndpoint(const RemoteEndpoint&) = delete;
    RemoteEndpoint& operator=(const RemoteEndpoint&) = delete;

    std::uint16_t localPort() const { return socket_->localPort(); }
    const QueuePtr& queue() const { return queue_; }

    // Punches a path to the peer's candidates within `durationSeconds` (not a number: 10 s; else
    // clamped to 0.1 ... 600 s). The completion runs once on `completionQueue`: the stream, or why
    // there is none.
    void connect(std::uint64_t connectionID, Bytes token, RemoteRole role, std::vector<SocketAddress> candidates,
                 double durationSeconds, QueuePtr completionQueue, ConnectCompletion completion);
    // Cancels that connection; an ID not in the table is remembered (the latest 64), so a connect
    // with it that comes later is refused once.
    void close(std::uint64_t connectionID);
    // Closes the endpoint for good: every pending connect completes with `cancelled`.
    void cancel();

    // Media accepted on the connection's path, one post per datagram to `queue`. Dropped when
    // the connection is not in the table when this runs.
    void setMediaHandler(std::uint64_t connectionID, QueuePtr queue, MediaHandler handler);
    void sendMedia(Bytes media, std::uint64_t connectionID);
    // One hop for the whole list; empty elements are skipped.
    void sendMediaBatch(std::vector<Bytes> media, std::uint64_t connectionID);

    void queryMappedAddresses(std::vector<STUNServer> servers, QueuePtr completionQueue,
                              std::function<void(std::vector<STUNMapping>)> completion);
    // The STUN-mapped addresses of every server that answers within `stunTimeout` seconds, then the
    // machine's own addresses with the endpoint's port; the completion runs once on `completionQueue`,
    // where the local interfaces are read.
    void gatherCandidates(std::vector<STUNServer> servers, double stunTimeout, QueuePtr completionQueue,
                          std::function<void(RemoteCandidates)> completion);
    // Replaces the interface reader (tests). Call before gathering.
    void setLocalAddressSource(LocalAddressSource source) { localAddresses_ = std::move(source); }

    static Duration punchingDuration(double seconds);

    // For tests, on the endpoint's queue.
    std::size_t connectionCount() const { return connections_.size(); }
    std::size_t lingeringCount() const { return lingering_.size(); }

private:
    struct Token {};

public:
    RemoteEndpoint(Token, QueuePtr queue, std::shared_ptr<DatagramSocket> socket, STUNClient::Resolver resolver,
                   ReliableStream::Configuration streamConfiguration);

private:
    struct Lingering {
        std::uint64_t id = 0;
        std::shared_ptr<RemoteConnection> connection;
        TimePoint until{};
    };
    struct Gathering;

    void startReading();
    void dispatch(std::span<const std::uint8_t> datagram, const SocketAddress& source);
    void performConnect(std::uint64_t connectionID, Bytes token, RemoteRole role,
                        std::vector<SocketAddress> candidates, double durationSeconds, QueuePtr completionQueue,
                        ConnectCompletion completion);
    void connectionFinished(std::uint64_t id, const std::shared_ptr<RemoteConnection>& connection);
    void pruneLingering();
    void sendDatagram(std::span<const std::uint8_t> datagram, const SocketAddress& to);
    static void finishGathering(const std::shared_ptr<Gathering>& gathering);

    const QueuePtr queue_;
    const std::shared_ptr<DatagramSocket> socket_;
    // Stream segments and media: what one turn of the queue sends leaves in one system call.
    std::shared_ptr<DatagramBatcher> batcher_;
    const std::shared_ptr<DispatchStreamScheduler> scheduler_;
    const ReliableStream::Configuration streamConfiguration_;
    std::shared_ptr<STUNClient> stun_;
    std::unordered_map<std::uint64_t, std::shared_ptr<RemoteConnection>> connections_;
    std::deque<std::uint64_t> closedEarly_;
    std::deque<Lingering> lingering_;
    bool isCancelled_ = false;
    LocalAddressSource localAddresses_;
};

} // namespace ombrel
