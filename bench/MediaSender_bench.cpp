// A 300 KB video frame through MediaSender (numbering, chunking, sealing, one batch to the socket)
// beside a plain send of datagrams of the same sizes over the same loopback path, in one run.

#include "Ombrel/media/DatagramBatch.hpp"
#include "Ombrel/media/MediaPacket.hpp"
#include "Ombrel/media/MediaServer.hpp"
#include "Ombrel/crypto/Sealer.hpp"
#include "Ombrel/media/VideoPacketizer.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <random>
#include <thread>

using namespace ombrel;
using namespace std::chrono_literals;

namespace {

// Prices the sending of one 300 KB video frame in three ways that share a scale: through a whole
// MediaSender, as ready-made datagrams of the same sizes, and as sealing without a socket.
// SenderRig starts a server, registers a sender and subscribes from a Receiver's socket, so frames
// land where they are counted. The two benchmarks that send take that count before and after their
// loop and pass the difference to reportFrame, which turns iterations into datagrams, wire bytes
// and a delivered share.
constexpr std::size_t frameBytes = 300 * 1024;
constexpr std::uint32_t session = 1;

SessionKey keyOf(std::uint8_t fill) {
    std::array<std::uint8_t, SessionKey::size> bytes;
    bytes.fill(fill);
    return SessionKey(bytes);
}

EncodedVideoFrame makeFrame() {
    EncodedVideoFrame frame{true, {Bytes(24, 1), Bytes(48, 2), Bytes(8, 3)}, {}};
    // serializedSize() is taken while sampleData is still empty, so the samples get what the other
    // fields and the framing leave, and the record comes to the 307,200 bytes that reportFrame
    // counts with.
    frame.sampleData.resize(frameBytes - frame.serializedSize());
    std::mt19937 random(1);
    for (auto& b : frame.sampleData) b = static_cast<std::uint8_t>(random());
    return frame;
}

// A loopback socket that the phone would own, drained by a thread of its own so that its queue
// never fills and both measurements pay for the same delivery.
class Receiver {
public:
    Receiver() : fd_(::socket(AF_INET6, SOCK_DGRAM, 0)) {
        int size = 8 * 1024 * 1024;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address_;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length);
        // recvmmsg gives up after 50 ms of silence, which lets drain() look at stop_ again;
        // without it the destructor's join could wait forever.
        timeval timeout{0, 50'000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        thread_ = std::thread([this] { drain(); });
    }
    // The thread is joined before the socket closes, since drain() goes on reading from fd_ until
    // it sees stop_.
    ~Receiver() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    int fd() const { return fd_; }
    const sockaddr_in6& address() const { return address_; }
    std::uint64_t received() const { return received_; }

private:
    void drain() {
        constexpr unsigned slots = 64;
        // 64 buffers of 2,048 bytes are 128 KiB, kept off the thread's stack. Nothing reads their
        // contents; only the number of datagrams counts.
        static std::array<std::array<std::uint8_t, 2048>, slots> buffers;
        std::array<mmsghdr, slots> messages{};
        std::array<iovec, slots> pieces{};
        while (!stop_) {
            for (unsigned i = 0; i < slots; ++i) {
                pieces[i] = iovec{buffers[i].data(), buffers[i].size()};
                messages[i] = mmsghdr{};
                messages[i].msg_hdr.msg_iov = &pieces[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            // MSG_WAITFORONE blocks for the first datagram only and then takes what is already
            // queued, up to 64. A timeout returns -1, which adds nothing to the count.
            const int n = ::recvmmsg(fd_, messages.data(), slots, MSG_WAITFORONE, nullptr);
            if (n > 0) received_ += static_cast<std::uint64_t>(n);
        }
    }

    int fd_;
    sockaddr_in6 address_{};
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> received_{0};
    std::thread thread_;
};

struct SenderRig {
    ThreadPool pool{2};
    std::shared_ptr<MediaServer> server = MediaServer::create(pool, 0);
    std::shared_ptr<MediaSender> sender;
    Receiver receiver;

    SenderRig() {
        std::atomic<std::uint16_t> port{0};
        server->start(pool.makeQueue("main"), [&](const MediaServer::Event& e) {
            if (const auto* ready = std::get_if<MediaServer::Ready>(&e)) port = ready->port;
        });
        while (port == 0) std::this_thread::sleep_for(1ms);
        const SessionKeys mac{keyOf(1), keyOf(2), keyOf(3), keyOf(4)};
        sender = server->registerSender(session, mac);
        // Sealed with a key from the same set the sender was registered with, and sent from the
        // receiver's own socket, so its source address is the one where arrivals are counted.
        const Bytes subscribe = MediaPacket::seal({}, {MediaPacketType::subscribe, session, 0}, mac.mediaReceive);
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_addr = in6addr_loopback;
        to.sin6_port = htons(port);
        // UDP may drop a datagram, so the subscription is repeated every 5 ms until the sender
        // turns active.
        while (!sender->isActive()) {
            ::sendto(receiver.fd(), subscribe.data(), subscribe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            std::this_thread::sleep_for(5ms);
        }
    }
    // The server stops and both references go while the pool still has its threads; the pool stops
    // last. The receiver is a member, destroyed after this body, so it drains to the end.
    ~SenderRig() {
        server->stop();
        server.reset();
        sender.reset();
        pool.stop();
    }
};

std::size_t datagramsPerFrame(std::size_t record) {
    return VideoPacketizer::chunkCount(record);
}

std::size_t wireBytesPerFrame(std::size_t record) {
    return record + datagramsPerFrame(record) * (VideoPacketizer::headerSize + MediaPacket::overhead);
}

void reportFrame(benchmark::State& state, std::uint64_t received, std::uint64_t sent) {
    const auto frames = static_cast<std::int64_t>(state.iterations());
    state.SetItemsProcessed(frames * static_cast<std::int64_t>(datagramsPerFrame(frameBytes)));
    state.SetBytesProcessed(frames * static_cast<std::int64_t>(wireBytesPerFrame(frameBytes)));
    // 900 received of 1,000 sent gives 0.9. Sealing alone passes zeros and gets 0 instead of a
    // division by zero.
    state.counters["delivered"] = sent ? double(received) / double(sent) : 0.0;
}

// The whole sending path: lock, number, chunk, seal each datagram, then one batch to the socket.
void BM_SealedFrame300KB(benchmark::State& state) {
    SenderRig rig;
    const EncodedVideoFrame frame = makeFrame();
    const auto before = rig.receiver.received();
    for (auto _ : state) benchmark::DoNotOptimize(rig.sender->sendVideo(frame));
    // Datagrams still queued at the receiver when the loop ends get 60 ms to be counted; otherwise
    // the delivered share would read too low.
    std::this_thread::sleep_for(60ms);
    reportFrame(state, rig.receiver.received() - before, state.iterations() * datagramsPerFrame(frameBytes));
}
BENCHMARK(BM_SealedFrame300KB)->UseRealTime();

// The limit: datagrams of exactly those sizes, already made, handed to the same kind of socket with
// the same batched call.
void BM_PlainUdpFrame300KB(benchmark::State& state) {
    Receiver receiver;
    const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    int size = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size);
    std::vector<Bytes> datagrams;
    for (auto& chunk : VideoPacketizer::packetize(0, makeFrame().serialized())) {
        // Padding by the length that sealing adds gives the plain send the same datagram sizes
        // without the cost of sealing.
        chunk.resize(chunk.size() + MediaPacket::overhead);
        datagrams.push_back(std::move(chunk));
    }
    const auto& to = receiver.address();
    const auto before = receiver.received();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sendDatagramBatch(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to, datagrams));
    }
    std::this_thread::sleep_for(60ms);
    reportFrame(state, receiver.received() - before, state.iterations() * datagrams.size());
    ::close(fd);
}
BENCHMARK(BM_PlainUdpFrame300KB)->UseRealTime();

// Sealing alone, for reference: what the sender adds to the plain send.
void BM_SealOnlyFrame300KB(benchmark::State& state) {
    Sealer sealer(keyOf(3));
    const auto chunks = VideoPacketizer::packetize(0, makeFrame().serialized());
    // Runs on across iterations, so no sequence number is used twice with this key.
    std::uint64_t seq = 0;
    for (auto _ : state) {
        for (const auto& chunk : chunks) {
            benchmark::DoNotOptimize(MediaPacket::seal(chunk, {MediaPacketType::video, session, seq++}, sealer));
        }
    }
    reportFrame(state, 0, 0);
}
BENCHMARK(BM_SealOnlyFrame300KB)->UseRealTime();

} // namespace
