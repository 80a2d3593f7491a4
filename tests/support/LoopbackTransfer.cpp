#include "support/LoopbackTransfer.hpp"

#include "Ombrel/remote/DatagramBatcher.hpp"
#include "Ombrel/remote/DispatchStreamScheduler.hpp"
#include "Ombrel/remote/RemotePacket.hpp"
#include "Ombrel/remote/UDPSocket.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"
#include "support/StreamTransfer.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>

namespace ombrel {

namespace {

constexpr std::uint64_t connectionID = 77;

// The period is 15 bytes shorter than a 64 KiB block, so consecutive full writes start at
// different places in the table: offset 0 at index 0, offset 65,536 at index 15.
constexpr std::size_t patternPeriod = 65'521;
constexpr std::size_t patternBlock = 65'536;

// The period once, then as many bytes again, so any block up to patternBlock long is one slice.
const std::vector<std::uint8_t>& patternTable() {
    // Built on first use; the language makes this initialisation happen once even when both queues
    // ask at the same time.
    static const std::vector<std::uint8_t> table = [] {
        // The highest start index is 65,520, and a full block from there ends at 131,056, just
        // inside the 131,057 bytes.
        std::vector<std::uint8_t> bytes(patternPeriod + patternBlock);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = StreamTransfer::patternByte(i % patternPeriod, 0);
        return bytes;
    }();
    return table;
}

// noteClosed reads both ends' `closed` flags from either queue, which is why `closed` and `error`
// need the mutex although each end has its own queue.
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
    // Capturing by reference holds because the caller stays blocked until the work has run. Called
    // from a task on the same serial queue, this would wait for itself forever.
    queue->post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

} // namespace

// Copies block by block, finding the table index anew for each. For offset 65,520 and 100,000
// bytes it copies 65,536 bytes from index 65,520, then 34,464 from index 14.
void LoopbackTransfer::fillPattern(std::uint64_t offset, std::span<std::uint8_t> bytes) {
    const auto& table = patternTable();
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t n = std::min(patternBlock, bytes.size() - done);
        std::memcpy(bytes.data() + done, table.data() + (offset + done) % patternPeriod, n);
        done += n;
    }
}

Bytes LoopbackTransfer::pattern(std::uint64_t offset, std::size_t size) {
    const auto& table = patternTable();
    Bytes bytes;
    // Reserving the full size keeps the inserts below from reallocating.
    bytes.reserve(size);
    while (bytes.size() < size) {
        const std::size_t n = std::min(patternBlock, size - bytes.size());
        const auto* from = table.data() + (offset + bytes.size()) % patternPeriod;
        bytes.insert(bytes.end(), from, from + n);
    }
    return bytes;
}

// Walks the same blocks as fillPattern; an empty span matches.
bool LoopbackTransfer::matchesPattern(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    const auto& table = patternTable();
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t n = std::min(patternBlock, bytes.size() - done);
        if (std::memcmp(bytes.data() + done, table.data() + (offset + done) % patternPeriod, n) != 0) return false;
        done += n;
    }
    return true;
}

LoopbackTransfer::Result LoopbackTransfer::run(ThreadPool& pool, std::uint64_t bytes,
                                               ReliableStream::Configuration configuration,
                                               std::chrono::seconds timeLimit) {
    Result result;
    End sender, receiver;
    sender.queue = pool.makeQueue("Ombrel.RemoteEndpoint.sender");
    receiver.queue = pool.makeQueue("Ombrel.RemoteEndpoint.receiver");
    sender.socket = UDPSocket::open(pool);
    receiver.socket = UDPSocket::open(pool);
    // The ports are read back from the open sockets, so both must be open before either end can be
    // given its peer's address.
    const auto senderAddress = SocketAddress::ipv4(127, 0, 0, 1, sender.socket->localPort());
    const auto receiverAddress = SocketAddress::ipv4(127, 0, 0, 1, receiver.socket->localPort());

    std::mutex mutex; // guards each end's `closed` and `error`, `finished` and the promise
    bool finished = false;
    std::promise<void> bothClosed;
    // Whichever end closes last fulfils the promise. `finished` keeps a repeated close from
    // setting it twice, which would throw.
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
        auto batcher = DatagramBatcher::make(self.queue, [socket](std::span<const Bytes> datagrams, const SocketAddress& to) {
            socket->send(datagrams, to);
        });
        self.stream = ReliableStream::create(cfg, std::make_shared<DispatchStreamScheduler>(self.queue),
                                             [batcher, peer](const StreamSegment& segment) {
                                                 batcher->add(RemotePacket{RemotePacket::Stream{connectionID, segment}}.encoded(), peer);
                                             });
        // The stream's send callback holds the batcher, which holds the socket, whose handler
        // refers back to the stream. The weak pointer breaks that cycle and drops datagrams that
        // arrive after the stream is released.
        std::weak_ptr<ReliableStream> weak = self.stream;
        self.socket->startViewing(self.queue, [weak](std::span<const std::uint8_t> datagram, const SocketAddress&) {
            auto stream = weak.lock();
            if (!stream) return;
            // Datagrams that do not decode, and packets of other kinds, are ignored and do not end
            // the transfer.
            try {
                auto packet = RemotePacket::decode(datagram);
                if (auto* s = std::get_if<RemotePacket::Stream>(&packet.kind)) stream->receive(s->segment);
            } catch (const RemotePacketError&) {
            }
        });
    };
    // The sequence numbers are mirrored: each end's first send number must be the one its peer
    // expects to receive, 1000 in one direction and 5000 in the other.
    onQueue(sender.queue, [&] { setUp(sender, receiverAddress, 1000, 5000); });
    onQueue(receiver.queue, [&] { setUp(receiver, senderAddress, 5000, 1000); });

    // The receiving end checks the pattern and finishes its own side once the sender's ends.
    onQueue(receiver.queue, [&] {
        receiver.stream->setEventHandler([&](const ReliableStream::Event& event) {
            // Drains everything readable on every event, whatever its kind, so the end check and
            // the closed check below see an up-to-date count.
            while (auto chunk = receiver.stream->read(1 << 20)) {
                if (result.failure.empty() && !matchesPattern(result.received, *chunk)) {
                    // The block compare only says that something differs, so this goes byte by
                    // byte to name the first wrong offset. After one failure, later chunks are
                    // counted but no longer compared.
                    for (std::size_t i = 0; i < chunk->size(); ++i) {
                        if (!matchesPattern(result.received + i, std::span(*chunk).subspan(i, 1))) {
                            result.failure = "byte " + std::to_string(result.received + i) + " differs";
                            break;
                        }
                    }
                }
                result.received += chunk->size();
            }
            // `end` still at its default value means the end has not been seen yet, so the time is
            // taken and finish() called just once.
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
    // Tops the stream up to 8 writes of at most 64 KiB, 512 KiB in all, and runs again as each
    // write completes without an error. For 150,000 bytes the writes are 65,536, 65,536 and
    // 18,928.
    std::function<void()> pump = [&] {
        // A write that completes inside the write() call would re-enter here; the nested call
        // returns and the outer loop goes on with the lowered `pending`.
        if (pumping) return;
        pumping = true;
        while (pending < inFlight && written < bytes && !sender.stream->isClosed()) {
            std::uint64_t size = std::min(writeSize, bytes - written);
            Bytes chunk = pattern(written, size);
            written += size;
            ++pending;
            sender.stream->write(std::move(chunk), [&](std::optional<ReliableStreamError> error) {
                --pending;
                if (!error) pump();
            });
        }
        pumping = false;
        // `written` counts bytes handed over, not completed, so this can run while writes are
        // still pending. With zero bytes to send it runs at once.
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
    // A timeout does not return early: the streams still have to be torn down, and the failure is
    // recorded afterwards.
    bool ended = future.wait_for(timeLimit) == std::future_status::ready;

    // Tear down on each queue so nothing runs against a released stream.
    for (End* self : {&sender, &receiver}) {
        onQueue(self->queue, [&] {
            if (!self->stream->isClosed()) self->stream->abort();
            // The handler refers to locals of run(), so it is removed before they go out of scope.
            self->stream->setEventHandler({});
            // Statistics have to be read before the stream is released below.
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
    // Stays 0 when the receiver never reached the end.
    if (end != std::chrono::steady_clock::time_point{}) result.seconds = std::chrono::duration<double>(end - start).count();
    // The first cause found is kept: a wrong byte, then a timeout, then a wrong count, then a
    // stream error.
    if (result.failure.empty() && !ended) result.failure = "the transfer did not end in time";
    if (result.failure.empty() && result.received != bytes) {
        result.failure = "only " + std::to_string(result.received) + " bytes arrived";
    }
    if (result.failure.empty() && (sender.error || receiver.error)) result.failure = "a stream closed with an error";
    return result;
}

} // namespace ombrel
