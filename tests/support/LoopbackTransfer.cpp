#include "support/LoopbackTransfer.hpp"

#include "Ombrel/remote/DatagramBatcher.hpp"
#include "Ombrel/remote/DispatchStreamScheduler.hpp"
#include "Ombrel/remote/RemotePacket.hpp"
#include "Ombrel/remote/UDPSocket.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"
#include "support/StreamTransfer.hpp"

#include <chrono>
#include <future>
#include <mutex>

namespace ombrel {

namespace {

constexpr std::uint64_t connectionID = 77;

struct End {
    QueuePtr queue;
    std::shared_ptr<UDPSocket> socket;
    std::shared_ptr<ReliableStream> stream;
    bool closed = false;
    std::optional<ReliableStreamError> error;
};

// Runs `work` on `queue` and waits for it.
void onQueue(const QueuePtr& queue, const std::function<void()>& work) {
    std::promise<void> done;
    queue->post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

} // namespace

LoopbackTransfer::Result LoopbackTransfer::run(ThreadPool& pool, std::uint64_t bytes,
                                               ReliableStream::Configuration configuration,
                                               std::chrono::seconds timeLimit) {
    Result result;
    End sender, receiver;
    sender.queue = pool.makeQueue("Ombrel.RemoteEndpoint.sender");
    receiver.queue = pool.makeQueue("Ombrel.RemoteEndpoint.receiver");
    sender.socket = UDPSocket::open(pool);
    receiver.socket = UDPSocket::open(pool);
    const auto senderAddress = SocketAddress::ipv4(127, 0, 0, 1, sender.socket->localPort());
    const auto receiverAddress = SocketAddress::ipv4(127, 0, 0, 1, receiver.socket->localPort());

    std::mutex mutex; // guards each end's `closed` and `error`, `finished` and the promise
    bool finished = false;
    std::promise<void> bothClosed;
    auto noteClosed = [&](End& self, std::optional<ReliableStreamError> error) {
        std::lock_guard lock(mutex);
        self.closed = true;
        self.error = error;
        if (!finished && sender.closed && receiver.closed) {
            finished = true;
            bothClosed.set_value();
        }
    };
    std::chrono::steady_clock::time_point start, end;

    auto setUp = [&](End& self, const SocketAddress& peer, std::uint32_t sendISN, std::uint32_t receiveISN) {
        auto cfg = configuration;
        cfg.initialSendSequence = sendISN;
        cfg.initialReceiveSequence = receiveISN;
        auto socket = self.socket;
        // Each step's segments leave in one system call.
        auto batcher = DatagramBatcher::make(self.queue, [socket, peer](std::span<const Bytes> datagrams) {
            socket->send(datagrams, peer);
        });
        self.stream = ReliableStream::create(cfg, std::make_shared<DispatchStreamScheduler>(self.queue),
                                             [batcher](const StreamSegment& segment) {
                                                 batcher->add(RemotePacket{RemotePacket::Stream{connectionID, segment}}.encoded());
                                             });
        std::weak_ptr<ReliableStream> weak = self.stream;
        self.socket->start(self.queue, [weak](Bytes datagram, SocketAddress) {
            auto stream = weak.lock();
            if (!stream) return;
            try {
                auto packet = RemotePacket::decode(datagram);
                if (auto* s = std::get_if<RemotePacket::Stream>(&packet.kind)) stream->receive(s->segment);
            } catch (const RemotePacketError&) {
            }
        });
    };
    onQueue(sender.queue, [&] { setUp(sender, receiverAddress, 1000, 5000); });
    onQueue(receiver.queue, [&] { setUp(receiver, senderAddress, 5000, 1000); });

    // The receiving end checks the pattern and finishes its own side once the sender's ends.
    onQueue(receiver.queue, [&] {
        receiver.stream->setEventHandler([&](const ReliableStream::Event& event) {
            while (auto chunk = receiver.stream->read(1 << 20)) {
                for (std::size_t i = 0; i < chunk->size(); ++i) {
                    if ((*chunk)[i] != StreamTransfer::patternByte(result.received + i, 0) && result.failure.empty()) {
                        result.failure = "byte " + std::to_string(result.received + i) + " differs";
                    }
                }
                result.received += chunk->size();
            }
            if (receiver.stream->isAtEnd() && end == std::chrono::steady_clock::time_point{}) {
                end = std::chrono::steady_clock::now();
                receiver.stream->finish();
            }
            if (auto* closed = std::get_if<ReliableStream::Closed>(&event)) {
                noteClosed(receiver, closed->error);
            }
        });
    });

    // The sending end keeps a few writes in flight.
    std::uint64_t written = 0;
    int pending = 0;
    bool pumping = false;
    constexpr std::uint64_t writeSize = 64 * 1024;
    constexpr int inFlight = 8;
    std::function<void()> pump = [&] {
        if (pumping) return;
        pumping = true;
        while (pending < inFlight && written < bytes && !sender.stream->isClosed()) {
            std::uint64_t size = std::min(writeSize, bytes - written);
            Bytes chunk(size);
            for (std::uint64_t i = 0; i < size; ++i) chunk[i] = StreamTransfer::patternByte(written + i, 0);
            written += size;
            ++pending;
            sender.stream->write(std::move(chunk), [&](std::optional<ReliableStreamError> error) {
                --pending;
                if (!error) pump();
            });
        }
        pumping = false;
        if (written == bytes) sender.stream->finish();
    };
    onQueue(sender.queue, [&] {
        sender.stream->setEventHandler([&](const ReliableStream::Event& event) {
            if (auto* closed = std::get_if<ReliableStream::Closed>(&event)) {
                noteClosed(sender, closed->error);
            }
        });
        start = std::chrono::steady_clock::now();
        pump();
    });

    auto future = bothClosed.get_future();
    bool ended = future.wait_for(timeLimit) == std::future_status::ready;

    // Tear down on each queue so nothing runs against a released stream.
    for (End* self : {&sender, &receiver}) {
        onQueue(self->queue, [&] {
            if (!self->stream->isClosed()) self->stream->abort();
            self->stream->setEventHandler({});
            if (self == &sender) result.sender = self->stream->statistics();
            self->socket->close();
            self->stream.reset();
        });
    }
    {
        std::lock_guard lock(mutex);
        result.senderError = sender.error;
        result.receiverError = receiver.error;
    }
    if (end != std::chrono::steady_clock::time_point{}) result.seconds = std::chrono::duration<double>(end - start).count();
    if (result.failure.empty() && !ended) result.failure = "the transfer did not end in time";
    if (result.failure.empty() && result.received != bytes) {
        result.failure = "only " + std::to_string(result.received) + " bytes arrived";
    }
    if (result.failure.empty() && (sender.error || receiver.error)) result.failure = "a stream closed with an error";
    return result;
}

} // namespace ombrel
