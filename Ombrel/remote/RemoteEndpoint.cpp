/*
 * Runs many connections and a STUN client over one socket. Public calls post to the endpoint's
 * queue, where connect builds a connection with its puncher and enters it in the table under its
 * ID. Incoming datagrams go to the STUN client or, by ID, to a connection in the table, and
 * failing that to one that closed in order and still lingers. A finished connection leaves the
 * table through its finishing action. Callbacks held by the parts refer back weakly, so the
 * endpoint can be released while they exist.
 */
#include "Ombrel/remote/RemoteEndpoint.hpp"

#include "Ombrel/coding/ByteOrder.hpp"
#include "Ombrel/remote/LocalAddresses.hpp"
#include "Ombrel/remote/RemotePacketError.hpp"
#include "Ombrel/remote/STUNMessage.hpp"
#include "Ombrel/remote/UDPDatagramSocket.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <algorithm>
#include <cmath>

namespace ombrel {

std::shared_ptr<RemoteEndpoint> RemoteEndpoint::open(ThreadPool& pool, std::uint16_t port,
                                                     ReliableStream::Configuration streamConfiguration) {
    auto socket = std::make_shared<UDPDatagramSocket>(UDPSocket::open(pool, port));
    return create(pool.makeQueue("Ombrel.RemoteEndpoint"), std::move(socket), STUNClient::systemResolver(pool),
                  streamConfiguration);
}

std::shared_ptr<RemoteEndpoint> RemoteEndpoint::create(QueuePtr queue, std::shared_ptr<DatagramSocket> socket,
                                                       STUNClient::Resolver resolver,
                                                       ReliableStream::Configuration streamConfiguration) {
    auto endpoint = std::make_shared<RemoteEndpoint>(Token{}, std::move(queue), std::move(socket),
                                                     std::move(resolver), streamConfiguration);
    // Reading cannot start in the constructor: weak_from_this yields an empty pointer until
    // make_shared has finished, and each datagram would then be dropped.
    endpoint->startReading();
    return endpoint;
}

RemoteEndpoint::RemoteEndpoint(Token, QueuePtr queue, std::shared_ptr<DatagramSocket> socket,
                               STUNClient::Resolver resolver, ReliableStream::Configuration streamConfiguration)
    : queue_(std::move(queue)), socket_(std::move(socket)),
      scheduler_(std::make_shared<DispatchStreamScheduler>(queue_)), streamConfiguration_(streamConfiguration),
      localAddresses_(&LocalAddresses::current) {
    // The batcher and the STUN client hold the socket weakly, so a send after the endpoint has
    // released it does nothing.
    std::weak_ptr<DatagramSocket> weakSocket = socket_;
    batcher_ = DatagramBatcher::make(queue_, [weakSocket](std::span<const Bytes> datagrams, const SocketAddress& to) {
        if (auto socket = weakSocket.lock()) socket->send(datagrams, to);
    });
    stun_ = std::make_shared<STUNClient>(
        queue_, scheduler_,
        [weakSocket](std::span<const std::uint8_t> datagram, const SocketAddress& to) {
            if (auto socket = weakSocket.lock()) socket->send(datagram, to);
        },
        std::move(resolver));
}

RemoteEndpoint::~RemoteEndpoint() {
    socket_->close();
}

void RemoteEndpoint::startReading() {
    // Reading starts only once the STUN client exists, so no answer can come before it.
    std::weak_ptr<RemoteEndpoint> weak = weak_from_this();
    socket_->start(queue_, [weak](std::span<const std::uint8_t> datagram, const SocketAddress& source) {
        if (auto self = weak.lock()) self->dispatch(datagram, source);
    });
}

void RemoteEndpoint::sendDatagram(std::span<const std::uint8_t> datagram, const SocketAddress& to) {
    batcher_->add(datagram, to);
}

// Turns seconds into a whole number of nanoseconds within the limits: 2.5 gives 2,500,000,000,
// while 0.05 or a negative value gives 100 ms and infinity gives 600 s. The NaN test has to come
// first, because NaN fails both comparisons and would reach llround, whose result is then
// unspecified.
Duration RemoteEndpoint::punchingDuration(double seconds) {
    if (std::isnan(seconds)) return HolePuncher::defaultDuration;
    if (seconds <= 0.1) return std::chrono::milliseconds(100);
    if (seconds > 600) return std::chrono::seconds(600);
    return Duration(std::llround(seconds * 1e9));
}

void RemoteEndpoint::dispatch(std::span<const std::uint8_t> datagram, const SocketAddress& source) {
    if (isCancelled_) return;
    // STUN answers arrive on the same socket as remote packets, so they are picked out before the
    // packet checks.
    if (STUNMessage::isMessage(datagram)) {
        stun_->handle(datagram, source);
        return;
    }
    if (!RemotePacket::isPacket(datagram)) return;
    std::optional<RemotePacket> packet;
    // Input from the network may be malformed; a decoding error drops that one datagram instead of
    // escaping into the socket's read callback.
    try {
        packet = RemotePacket::decode(datagram);
    } catch (const RemotePacketError&) {
        return;
    }
    const std::uint64_t id = packet->connectionID();
    if (auto found = connections_.find(id); found != connections_.end()) {
        auto connection = found->second; // it may leave the table while it handles the packet
        connection->receive(*packet, source);
        return;
    }
    // A lingering connection is there to answer a late segment, so probes and media for an ID
    // outside the table are dropped.
    if (!std::holds_alternative<RemotePacket::Stream>(packet->kind)) return;
    // Pruning first keeps an entry whose time is up from answering. No timer does this: entries
    // expire only when a packet or another finished connection brings control here.
    pruneLingering();
    for (const auto& entry : lingering_) {
        if (entry.id == id) {
            auto connection = entry.connection;
            connection->receive(*packet, source);
            return;
        }
    }
}

void RemoteEndpoint::pruneLingering() {
    const TimePoint now = scheduler_->now();
    std::erase_if(lingering_, [now](const Lingering& entry) { return now >= entry.until; });
}

void RemoteEndpoint::connect(std::uint64_t connectionID, Bytes token, RemoteRole role,
                             std::vector<SocketAddress> candidates, double durationSeconds, QueuePtr completionQueue,
                             ConnectCompletion completion) {
    // The strong reference keeps the endpoint alive until the posted task has run.
    // shared_from_this needs a shared owner, which create provides.
    auto self = shared_from_this();
    queue_->post([self, connectionID, token = std::move(token), role, candidates = std::move(candidates),
                  durationSeconds, completionQueue = std::move(completionQueue),
                  completion = std::move(completion)]() mutable {
        self->performConnect(connectionID, std::move(token), role, std::move(candidates), durationSeconds,
                             std::move(completionQueue), std::move(completion));
    });
}

void RemoteEndpoint::performConnect(std::uint64_t connectionID, Bytes token, RemoteRole role,
                                    std::vector<SocketAddress> candidates, double durationSeconds,
                                    QueuePtr completionQueue, ConnectCompletion completion) {
    // Moves the completion out, so it can serve only one refusal; each use below returns at once.
    // The answer is posted, never called from inside this method.
    auto refuse = [&] {
        completionQueue->post([completion = std::move(completion)] {
            if (completion) completion(RemoteConnectError::cancelled);
        });
    };
    // A second connect with an ID in use is refused and leaves the running connection untouched.
    if (isCancelled_ || connections_.contains(connectionID)) return refuse();
    if (auto early = std::find(closedEarly_.begin(), closedEarly_.end(), connectionID); early != closedEarly_.end()) {
        // The mark is used up by this refusal, so the next connect with the same ID goes ahead.
        closedEarly_.erase(early);
        return refuse();
    }
    // The ID now belongs to the new connection. An old entry left here could answer segments meant
    // for the new one once that has left the table.
    std::erase_if(lingering_, [connectionID](const Lingering& entry) { return entry.id == connectionID; });

    const Duration duration = punchingDuration(durationSeconds);
    std::weak_ptr<DatagramSocket> weakSocket = socket_;
    // Probes go straight to the socket and do not wait for the batcher.
    auto sendBytes = [weakSocket](std::span<const std::uint8_t> datagram, const SocketAddress& to) {
        if (auto socket = weakSocket.lock()) socket->send(datagram, to);
    };
    // Segments go through the batcher, which lives as long as the endpoint and so also carries
    // the reset of a connection that has just left the table.
    std::weak_ptr<DatagramBatcher> weakBatcher = batcher_;
    auto batchBytes = [weakBatcher](std::span<const std::uint8_t> datagram, const SocketAddress& to) {
        if (auto batcher = weakBatcher.lock()) batcher->add(datagram, to);
    };
    auto connection = std::make_shared<RemoteConnection>(
        connectionID, role, token, queue_, scheduler_, streamConfiguration_, batchBytes,
        [completionQueue, completion = std::move(completion)](RemoteConnection::Result result) {
            // The result arises on the endpoint's queue and is posted on, so the caller's code
            // runs on the queue it named.
            completionQueue->post([completion, result = std::move(result)]() mutable {
                if (completion) completion(std::move(result));
            });
        });
    auto puncher = HolePuncher::create(connectionID, token, role, {}, duration, scheduler_,
                                       [sendBytes](const RemotePacket& packet, const SocketAddress& to) {
                                           Bytes datagram = packet.encoded();
                                           sendBytes(datagram, to);
                                       });
    puncher->addCandidates(candidates);
    connection->setPuncher(puncher);
    connections_[connectionID] = connection;

    std::weak_ptr<RemoteEndpoint> weakSelf = weak_from_this();
    std::weak_ptr<RemoteConnection> weakConnection = connection;
    // The connection stores this action, so a strong capture of the connection would keep it alive
    // until the action ran.
    connection->setFinishingAction([weakSelf, weakConnection, connectionID] {
        auto self = weakSelf.lock();
        auto connection = weakConnection.lock();
        if (self && connection) self->connectionFinished(connectionID, connection);
    });
    // Starting comes last: the candidates, the table entry and the finishing action are in place,
    // so even an event raised during the start finds a complete connection and a failure can
    // remove it.
    puncher->start([weakConnection](const HolePuncher::Event& event) {
        if (auto connection = weakConnection.lock()) connection->handlePuncherEvent(event);
    });
}

void RemoteEndpoint::connectionFinished(std::uint64_t id, const std::shared_ptr<RemoteConnection>& connection) {
    auto found = connections_.find(id);
    // The pointer is compared as well as the ID, so a late finish cannot remove a newer connection
    // that has taken the same ID. It also ends here when close or cancel has already emptied the
    // entry.
    if (found == connections_.end() || found->second != connection) return;
    connections_.erase(found);
    const auto& stream = connection->stream();
    // Only a stream that closed without an error lingers. A failed punch has no stream, and
    // neither an aborted connection nor a cancelled endpoint has a peer to wait for.
    if (!isCancelled_ && stream && stream->stream()->isClosed() && !stream->stream()->closeError()) {
        pruneLingering();
        // Each entry gets the same period, so the front is the oldest and the next to expire; with
        // 64 held, it makes room for the new one.
        if (lingering_.size() >= maxLingering) lingering_.pop_front();
        lingering_.push_back(Lingering{id, connection, scheduler_->now() + streamConfiguration_.giveUpAfter});
    }
}

void RemoteEndpoint::close(std::uint64_t connectionID) {
    auto self = shared_from_this();
    queue_->post([self, connectionID] {
        if (auto found = self->connections_.find(connectionID); found != self->connections_.end()) {
            auto connection = found->second;
            // Erased before the cancel, so connectionFinished finds no entry and the closed
            // connection does not linger. The local pointer keeps it alive meanwhile.
            self->connections_.erase(found);
            connection->cancel();
            return;
        }
        // Reached for any ID outside the table, including one that has already finished. A
        // repeated close keeps the ID's first place, and a 65th distinct ID pushes out the oldest.
        auto& early = self->closedEarly_;
        if (std::find(early.begin(), early.end(), connectionID) != early.end()) return;
        if (early.size() >= maxClosedEarly) early.pop_front();
        early.push_back(connectionID);
    });
}

void RemoteEndpoint::cancel() {
    auto self = shared_from_this();
    queue_->post([self] {
        // Set before anything is cancelled, so connects already queued behind this task are
        // refused and finishing connections do not linger.
        self->isCancelled_ = true;
        self->stun_->cancel();
        // The table is moved out before the loop, because each cancel runs connectionFinished,
        // which would otherwise erase from the map being walked.
        auto connections = std::move(self->connections_);
        self->connections_.clear();
        self->lingering_.clear();
        for (auto& [id, connection] : connections) connection->cancel();
        // Must come before the socket closes, or the batched resets could no longer leave.
        self->batcher_->flush(); // the resets the cancels sent
        self->socket_->close();
    });
}

void RemoteEndpoint::setMediaHandler(std::uint64_t connectionID, QueuePtr queue, MediaHandler handler) {
    auto self = shared_from_this();
    queue_->post([self, connectionID, queue = std::move(queue), handler = std::move(handler)]() mutable {
        if (auto found = self->connections_.find(connectionID); found != self->connections_.end()) {
            found->second->setMediaHandler(std::move(queue), std::move(handler));
        }
    });
}

void RemoteEndpoint::sendMedia(Bytes media, std::uint64_t connectionID) {
    std::vector<Bytes> batch;
    batch.push_back(std::move(media));
    sendMediaBatch(std::move(batch), connectionID);
}

void RemoteEndpoint::sendMediaBatch(std::vector<Bytes> media, std::uint64_t connectionID) {
    auto self = shared_from_this();
    queue_->post([self, media = std::move(media), connectionID] {
        auto found = self->connections_.find(connectionID);
        if (found == self->connections_.end()) return;
        const auto& connection = found->second;
        Bytes datagram;
        for (const auto& element : media) {
            // An empty element would make a datagram every receiver refuses as truncated.
            if (element.empty() || !connection->path()) continue;
            datagram.clear();
            datagram.reserve(element.size() + RemotePacket::headerSize);
            // The header is one type byte and the ID in 8 big-endian bytes, so a 1,000-byte
            // element becomes a 1,009-byte datagram. It is written by hand here and must stay in
            // step with what RemotePacket decodes.
            datagram.push_back(RemotePacket::mediaType);
            appendUInt64BigEndian(datagram, connectionID);
            datagram.insert(datagram.end(), element.begin(), element.end());
            self->sendDatagram(datagram, *connection->path());
        }
    });
}

// Two hops: the query starts on the endpoint's queue, where the STUN client lives, and its
// mappings are posted to the caller's queue. An empty completion is accepted and the result
// discarded.
void RemoteEndpoint::queryMappedAddresses(std::vector<STUNServer> servers, QueuePtr completionQueue,
                                          std::function<void(std::vector<STUNMapping>)> completion) {
    auto self = shared_from_this();
    queue_->post([self, servers = std::move(servers), completionQueue = std::move(completionQueue),
                  completion = std::move(completion)]() mutable {
        self->stun_->query(std::move(servers), [completionQueue, completion = std::move(completion)](
                                                   std::vector<STUNMapping> mappings) {
            completionQueue->post([completion, mappings = std::move(mappings)]() mutable {
                if (completion) completion(std::move(mappings));
            });
        });
    });
}

} // namespace ombrel
