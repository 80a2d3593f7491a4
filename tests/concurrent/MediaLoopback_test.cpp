// Media over real loopback sockets: a sender fed from two threads, a relay that drops, duplicates
// and reorders datagrams, and a phone-side client that rebuilds the frames.

#include "Ombrel/media/MediaClient.hpp"
#include "Ombrel/media/MediaPacketHeader.hpp"
#include "Ombrel/media/MediaServer.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

using namespace ombrel;
using namespace std::chrono_literals;

namespace {

// Fills a whole key with one byte, so that different numbers give different keys that are the same
// on every run.
SessionKey keyOf(std::uint8_t fill) {
    std::array<std::uint8_t, SessionKey::size> bytes;
    bytes.fill(fill);
    return SessionKey(bytes);
}

const SessionKeys macKeys{keyOf(1), keyOf(2), keyOf(3), keyOf(4)};
// The same four keys with each pair swapped, 1, 2, 3, 4 becoming 2, 1, 4, 3, because the two ends
// use the keys of a pair in opposite roles.
const SessionKeys phoneKeys{keyOf(2), keyOf(1), keyOf(4), keyOf(3)};
constexpr std::uint32_t session = 0x5EED;

// Waits, bounded, for a condition that other threads make true.
class Waiter {
public:
    template <class F>
    void update(F change) {
        {
            // The change is made under the lock, so a waiter cannot check its condition and then
            // miss the notification. The lock is released before notifying, so a woken thread can
            // take it at once.
            std::lock_guard lock(mutex_);
            change();
        }
        cv_.notify_all();
    }
    // The condition runs with the lock held, so it may read whatever update() changes. It must not
    // call update() itself, since the mutex is not recursive.
    template <class F>
    bool waitFor(F done, std::chrono::seconds limit = 30s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, done);
    }
    // Lets a test read everything that was recorded under one lock, once the threads are done.
    std::mutex& mutex() { return mutex_; }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
};

// Waits, bounded, for a condition of counters that other threads advance without signalling.
template <class F>
bool eventually(F done, std::chrono::seconds limit = 30s) {
    // The condition is called without any lock, so it may only read atomics or values that guard
    // themselves.
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::yield();
    }
    return true;
}

int udpSocket(std::uint16_t bindPort = 0) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Large buffers keep bursts from being lost in the system, which would look like loss that the
    // relay did not count. The forced options go beyond the system-wide maximum but need a
    // privilege; without it the buffers keep their usual size.
    int size = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(bindPort);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

// Asks the system for the port, which is the only way to learn it after binding to port 0.
std::uint16_t portOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Sits between the phone and the media port. The phone's datagrams pass unchanged; the host's are
// dropped, duplicated or held back and released later, by a fixed pseudo-random choice. It counts
// what it did by kind (video or audio, from the clear header), so a test knows what loss to expect.
class FaultyRelay {
public:
    // Chances per datagram from the host, each between 0 and 1. One draw decides among them, so a
    // datagram suffers at most one of the three.
    struct Faults {
        double drop = 0;
        double duplicate = 0;
        double reorder = 0;
    };

    FaultyRelay(std::uint16_t serverPort, Faults faults, unsigned seed)
        : phoneSide_(udpSocket()), macSide_(udpSocket()), faults_(faults), random_(seed) {
        // Connecting the host's side lets it use plain send and recv, and the system then delivers
        // only datagrams that come from the media port.
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(serverPort);
        ::connect(macSide_, reinterpret_cast<sockaddr*>(&server), sizeof server);
        // Started last, when the sockets and every member that the thread uses are ready.
        thread_ = std::thread([this] { run(); });
    }
    ~FaultyRelay() {
        // The loop looks at this flag at least about every 10 ms when idle. The thread is joined
        // before the sockets are closed, so it never polls a closed descriptor. Datagrams still
        // held back at this point are never released.
        stop_ = true;
        thread_.join();
        ::close(phoneSide_);
        ::close(macSide_);
    }

    std::uint16_t port() const { return portOf(phoneSide_); }
    std::size_t maxHeld() const { return maxHeld_; }
    std::uint64_t dropped() const { return dropped_; }
    std::uint64_t duplicated() const { return duplicated_; }
    std::uint64_t reordered() const { return reordered_; }
    // Datagrams taken from the host and handed to the phone (copies and late releases included).
    std::uint64_t fromHost() const { return fromHost_; }
    std::uint64_t toPhone() const { return toPhone_; }
    // Of one kind: dropped, or held back at any time (late, or never released).
    std::uint64_t droppedOf(MediaPacketType type) const { return dropped_of_[index(type)]; }
    std::uint64_t heldOf(MediaPacketType type) const { return held_of_[index(type)]; }

private:
    struct Held {
        std::vector<std::uint8_t> bytes;
        // Counted in further datagrams from the host, not in time, so the order of release does
        // not depend on the speed of the machine.
        int releaseAfter;
    };

    // Whatever is not video is counted as audio.
    static std::size_t index(MediaPacketType type) { return type == MediaPacketType::video ? 0 : 1; }

    // The relay's thread alone touches the held datagrams, the phone's address and the random
    // generator, so these need no lock. The counters are atomic because the tests read them while
    // it runs.
    void run() {
        std::vector<std::uint8_t> buffer(65536);
        pollfd fds[2] = {{phoneSide_, POLLIN, 0}, {macSide_, POLLIN, 0}};
        while (!stop_) {
            if (::poll(fds, 2, 10) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                // The phone's address is learnt from its own datagrams; what the host sends goes
                // to wherever the latest one came from.
                socklen_t length = sizeof phone_;
                const ssize_t n = ::recvfrom(phoneSide_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr*>(&phone_), &length);
                if (n > 0) {
                    hasPhone_ = true;
                    ::send(macSide_, buffer.data(), static_cast<std::size_t>(n), 0);
                }
            }
            if (fds[1].revents & POLLIN) {
                // Takes a burst in one go but stops after 256, so that a steady stream from the
                // host cannot keep the phone's datagrams waiting.
                for (int i = 0; i < 256; ++i) {
                    const ssize_t n = ::recv(macSide_, buffer.data(), buffer.size(), MSG_DONTWAIT);
                    if (n <= 0) break;
                    forward(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n));
                    // Counted only after forward() is done. Whoever sees a datagram in this count
                    // therefore finds its deliveries already in toPhone_, which the test's check
                    // for a drained path relies on.
                    ++fromHost_;
                }
            }
        }
    }

    void forward(std::vector<std::uint8_t> datagram) {
        std::uniform_real_distribution<double> chance(0, 1);
        // Each datagram from the host ages all held ones by one, and only the front may leave. If
        // the front has 5 to go and the one behind it 2, the second waits for the first and both
        // leave at the fifth datagram.
        for (auto& held : held_) --held.releaseAfter;
        while (!held_.empty() && held_.front().releaseAfter <= 0) {
            toPhone(held_.front().bytes);
            held_.pop_front();
        }
        // With chances of 0.001, 0.01 and 0.01, a draw below 0.001 drops the datagram, one from
        // there up to 0.011 holds it back, one above 0.99 sends it twice, and the rest pass once.
        // When 64 are already held, a datagram due to be held passes as well.
        const double roll = chance(random_);
        const auto header = MediaPacketHeader::parse(datagram);
        const std::size_t kind = index(header ? header->type : MediaPacketType::audio);
        if (roll < faults_.drop) {
            ++dropped_;
            ++dropped_of_[kind];
        } else if (roll < faults_.drop + faults_.reorder && held_.size() < 64) {
            ++reordered_;
            ++held_of_[kind];
            // With an empty queue ahead of it, a delay of 1 leaves just before the next datagram
            // and so keeps its place, while a delay of 40 lets 39 others overtake.
            held_.push_back({std::move(datagram), std::uniform_int_distribution<int>(1, 40)(random_)});
            maxHeld_ = std::max(maxHeld_.load(), held_.size());
        } else {
            toPhone(datagram);
            if (roll > 1 - faults_.duplicate) {
                ++duplicated_;
                toPhone(datagram);
            }
        }
    }

    void toPhone(const std::vector<std::uint8_t>& datagram) {
        // Until the phone has sent something there is no address to send to. Such a datagram is
        // not counted, so nobody waits for its arrival.
        if (!hasPhone_) return;
        ::sendto(phoneSide_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&phone_),
                 sizeof phone_);
        ++toPhone_;
    }

    int phoneSide_;
    int macSide_;
    Faults faults_;
    std::mt19937 random_;
    sockaddr_in phone_{};
    bool hasPhone_ = false;
    std::deque<Held> held_;
    std::atomic<std::size_t> maxHeld_{0};
    std::atomic<std::uint64_t> dropped_{0}, duplicated_{0}, reordered_{0}, fromHost_{0}, toPhone_{0};
    // Slot 0 is video and slot 1 audio, as index() assigns them.
    std::array<std::atomic<std::uint64_t>, 2> dropped_of_{}, held_of_{};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

EncodedVideoFrame makeFrame(std::uint32_t index, std::size_t recordSize, std::mt19937& random) {
    EncodedVideoFrame frame;
    frame.isKeyframe = index % 30 == 0;
    // Adds up what the record needs besides the sample data: 2 bytes, and for a keyframe 2 more
    // plus the length of each parameter set. That makes 2 + 26 + 50 + 10 = 88, so the smallest
    // record the tests ask for, 100 bytes, still leaves 12 for samples.
    std::size_t used = 2;
    if (frame.isKeyframe) {
        for (std::size_t length : {24, 48, 8}) {
            frame.parameterSets.emplace_back(length, static_cast<std::uint8_t>(index));
            used += 2 + length;
        }
    }
    frame.sampleData.resize(recordSize - used);
    // Random content, so that swapped or misplaced chunks show up when frames are compared.
    for (auto& b : frame.sampleData) b = static_cast<std::uint8_t>(random());
    return frame;
}

// A running media server on a port of the system's choice. The constructor returns once the port
// is known, and events change the members under the waiter's lock.
struct MediaRig {
    ThreadPool pool{4};
    QueuePtr mainQueue = pool.makeQueue("main");
    std::shared_ptr<MediaServer> server = MediaServer::create(pool, 0);
    Waiter waiter;
    std::optional<std::uint16_t> port;
    int subscribed = 0;

    MediaRig() {
        server->start(mainQueue, [this](const MediaServer::Event& event) {
            waiter.update([&] {
                if (const auto* ready = std::get_if<MediaServer::Ready>(&event)) port = ready->port;
                if (std::holds_alternative<MediaServer::Subscribed>(event)) ++subscribed;
            });
        });
        EXPECT_TRUE(waiter.waitFor([&] { return port.has_value(); }));
    }
    ~MediaRig() {
        // A test may already have stopped and released the server itself. Otherwise it goes before
        // the pool on which its work runs.
        if (server) server->stop();
        server.reset();
        pool.stop();
    }
};

} // namespace

TEST(MediaLoopback, FramesAndAudioSurviveAFaultyPath) {
    MediaRig rig;
    auto sender = rig.server->registerSender(session, macKeys);
    FaultyRelay relay(*rig.port, {0.001, 0.01, 0.01}, 20240611);

    // Everything the phone sees is recorded under one lock and checked at the end.
    struct Seen {
        std::vector<std::uint32_t> frameIDs;
        std::map<std::uint32_t, EncodedVideoFrame> frames;
        std::vector<std::uint64_t> audioSeqs;
        std::vector<Bytes> audio;
        std::size_t maxPendingFrames = 0;
        std::size_t maxTracked = 0;
    } seen;
    Waiter phone;
    // The client talks to the relay's port and never sees the media port, so all its traffic
    // passes through the faults.
    auto client = MediaClient::udp(rig.pool, "127.0.0.1", relay.port(), session, phoneKeys);
    auto phoneQueue = rig.pool.makeQueue("phone");
    auto audioQueue = rig.pool.makeQueue("phone audio");
    // Frames and audio are given separate queues, so this may run on two threads at once; the
    // waiter's lock keeps the record consistent.
    client->start(phoneQueue, audioQueue, [&](MediaClient::Event event) {
        phone.update([&] {
            if (auto* frame = std::get_if<MediaClient::Frame>(&event)) {
                seen.frameIDs.push_back(frame->frameID);
                // A repeated frame would not replace the first one here, but its identifier is
                // listed twice above and fails the check on the order.
                seen.frames.emplace(frame->frameID, std::move(frame->frame));
            } else if (auto* audio = std::get_if<MediaClient::Audio>(&event)) {
                seen.audioSeqs.push_back(audio->seq);
                seen.audio.push_back(std::move(audio->packet));
            }
        });
    });
    // Nothing may be sent earlier. The subscription came through the relay, so the relay knows the
    // phone's address from here on.
    ASSERT_TRUE(rig.waiter.waitFor([&] { return rig.subscribed == 1; }));

    constexpr std::uint32_t frameCount = 200;
    constexpr int audioCount = 500;
    // Numbers are compared as differences from this start: if it is 5 and the sender has reached
    // 8, the relay must have taken 3 datagrams.
    const std::uint64_t firstSeq = sender->numbering().seq;
    // The path is drained once the relay took every datagram sent so far and the phone got every
    // one the relay passed on. Each feeder waits for that after each send, as an encoder is paced
    // by the path, so no socket buffer overflows and every loss is the relay's doing.
    auto drained = [&] {
        return eventually([&] {
            return relay.fromHost() >= sender->numbering().seq - firstSeq &&
                   client->statistics().datagrams >= relay.toPhone();
        });
    };
    std::mutex sentMutex;
    std::map<std::uint32_t, EncodedVideoFrame> sent; // by frame identifier, which counts from 0
    std::atomic<bool> videoDone{false};

    std::thread video([&] {
        // A generator of its own with a fixed seed, so the frames are the same on every run
        // however the audio thread is scheduled.
        std::mt19937 random(7);
        for (std::uint32_t i = 0; i < frameCount; ++i) {
            std::size_t size;
            // Ten of the 200 frames are large, at 10, 30 and so on up to 190. The last of them has
            // a fixed size of 1 MiB, so the upper end is always tried.
            if (i % 20 == 10) {
                size = i == 190 ? 1024 * 1024 : std::uniform_int_distribution<std::size_t>(300'000, 1024 * 1024)(random);
            } else {
                size = std::uniform_int_distribution<std::size_t>(100, 60'000)(random);
            }
            auto frame = makeFrame(i, size, random);
            {
                std::lock_guard lock(sentMutex);
                sent.emplace(i, frame);
            }
            EXPECT_TRUE(sender->sendVideo(frame));
            EXPECT_TRUE(drained());
            // Taken while traffic is under way, because a limit that was exceeded for a while
            // would no longer show at the end.
            const auto stats = client->statistics();
            phone.update([&] {
                seen.maxPendingFrames = std::max<std::size_t>(seen.maxPendingFrames, stats.pendingFrames);
                seen.maxTracked = std::max<std::size_t>(seen.maxTracked, stats.trackedFrameIDs);
            });
        }
        videoDone = true;
    });
    std::thread audio([&] {
        for (int i = 0; i < audioCount; ++i) {
            // The packet carries its own number: the length follows from it, the first byte is the
            // high part and the others the low part. Number 300 gives 200 bytes, a first byte of 1
            // and then 44, which is read back below as 256 + 44.
            Bytes packet(200 + i % 100, static_cast<std::uint8_t>(i));
            packet[0] = static_cast<std::uint8_t>(i >> 8);
            EXPECT_TRUE(sender->sendAudio(packet));
            EXPECT_TRUE(drained());
        }
    });
    video.join();
    audio.join();
    // Each thread waited after its own last send; this covers both together before the client
    // stops and the record is read.
    ASSERT_TRUE(drained());
    client->stop();

    std::lock_guard lock(phone.mutex());
    std::lock_guard sentLock(sentMutex);
    for (std::size_t i = 1; i < seen.frameIDs.size(); ++i) {
        ASSERT_LT(seen.frameIDs[i - 1], seen.frameIDs[i]) << "frame identifiers strictly increase, none twice";
    }
    std::size_t large = 0;
    for (const auto& [id, frame] : seen.frames) {
        ASSERT_TRUE(sent.contains(id));
        ASSERT_EQ(frame, sent.at(id)) << "frame " << id << " is byte-exact";
        if (frame.serializedSize() >= 300'000) ++large;
    }
    // The loss the relay's choices allow. A frame is lost only for a chunk the relay dropped, or one
    // it held back (released after a later frame completed, or never); each such datagram costs one
    // frame at most. The host's datagrams are the same every run and the relay decides in their
    // order, so seed 20240611 gives the same faults every run: 9 dropped, 122 held back, 123
    // duplicated; 180 to 190 of the 200 frames arrive, depending on where audio interleaves, and
    // 85 % leaves room for that.
    const std::uint64_t videoFaults = relay.droppedOf(MediaPacketType::video) + relay.heldOf(MediaPacketType::video);
    EXPECT_GE(seen.frames.size() + videoFaults, frameCount);
    // 85 % of 200 is 170 frames.
    EXPECT_GE(seen.frames.size(), frameCount * 85 / 100);
    EXPECT_GE(large, 1u) << "some large frames make it through";

    std::set<std::uint64_t> audioSeqs(seen.audioSeqs.begin(), seen.audioSeqs.end());
    EXPECT_EQ(audioSeqs.size(), seen.audioSeqs.size()) << "no audio packet is played twice";
    // Likewise a packet is missing only when the relay dropped or held it back: a handful of 500.
    const std::uint64_t audioFaults = relay.droppedOf(MediaPacketType::audio) + relay.heldOf(MediaPacketType::audio);
    EXPECT_GE(seen.audio.size() + audioFaults, static_cast<std::size_t>(audioCount));
    // 95 % of 500 is 475 packets.
    EXPECT_GE(seen.audio.size(), audioCount * 95 / 100u);
    for (const auto& packet : seen.audio) {
        ASSERT_GE(packet.size(), 200u);
        const int index = (packet[0] << 8) | packet[1];
        EXPECT_EQ(packet.size(), 200u + index % 100);
    }

    EXPECT_LE(seen.maxPendingFrames, MediaClient::maxPendingFrames);
    EXPECT_LE(seen.maxTracked, MediaClient::maxTrackedFrameIDs + 1);
    // Shows that the faults really happened; without them the checks above would prove little.
    EXPECT_GT(relay.duplicated(), 0u);
    EXPECT_GT(relay.reordered(), 0u);
    const auto stats = client->statistics();
    EXPECT_EQ(stats.unopened, 0u);
    std::printf("frames %zu/%u (large %zu, %llu video datagrams dropped or held), audio %zu/%d (%llu dropped or "
                "held), relay dropped %llu duplicated %llu reordered %llu\n",
                seen.frames.size(), frameCount, large, static_cast<unsigned long long>(videoFaults), seen.audio.size(),
                audioCount, static_cast<unsigned long long>(audioFaults),
                static_cast<unsigned long long>(relay.dropped()), static_cast<unsigned long long>(relay.duplicated()),
                static_cast<unsigned long long>(relay.reordered()));
}

TEST(MediaLoopback, StoppingWhileSendersWriteIsSafe) {
    for (int round = 0; round < 5; ++round) {
        // On the heap, so that the round itself decides when the rig goes, after the client and
        // the sender.
        auto rig = std::make_unique<MediaRig>();
        auto sender = rig->server->registerSender(session, macKeys);
        auto client = MediaClient::udp(rig->pool, "127.0.0.1", *rig->port, session, phoneKeys);
        client->start(rig->pool.makeQueue("phone"), nullptr, [](MediaClient::Event) {});
        ASSERT_TRUE(rig->waiter.waitFor([&] { return rig->subscribed == 1; }));

        std::atomic<bool> running{true};
        std::array<std::atomic<std::uint64_t>, 3> rounds{};
        std::vector<std::thread> writers;
        for (int t = 0; t < 3; ++t) {
            writers.emplace_back([&, t] {
                EncodedVideoFrame frame{false, {}, Bytes(20'000, static_cast<std::uint8_t>(t))};
                // The results of the sends are ignored, since they may well fail after the stop.
                // What matters is that the calls keep returning.
                while (running) {
                    sender->sendVideo(frame);
                    sender->sendAudio(Bytes(100, 1));
                    ++rounds[static_cast<std::size_t>(t)];
                }
            });
        }
        // Every writer is under way, then again after each step of the stop.
        auto everyWriterMoves = [&] {
            // Two more rounds are needed, not one. If a writer stands at 5, its sixth round may
            // have begun before this reading, but the seventh surely began after it and so ran
            // entirely in the new state.
            std::array<std::uint64_t, 3> before;
            for (std::size_t t = 0; t < 3; ++t) before[t] = rounds[t];
            return eventually([&] {
                for (std::size_t t = 0; t < 3; ++t) {
                    if (rounds[t] < before[t] + 2) return false;
                }
                return true;
            });
        };
        ASSERT_TRUE(everyWriterMoves());
        // Rounds 0, 2 and 4 end the flow through the server, rounds 1 and 3 through the sender
        // itself.
        if (round % 2 == 0) {
            rig->server->unregister(session);
        } else {
            sender->stop();
        }
        rig->server->stop();
        rig->server.reset(); // the socket stays open while a writer still holds the flow
        EXPECT_TRUE(everyWriterMoves());
        running = false;
        // The writers use the sender by reference, so they must be finished before it is released
        // below.
        for (auto& w : writers) w.join();
        client->stop();
        client.reset();
        sender.reset();
        rig.reset();
    }
}

namespace {

// The descriptor of this process's UDP socket whose own port (or, with `peer`, whose connected
// peer's port) is `port`, or -1.
int socketWithPort(std::uint16_t port, bool peer) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // The entries are named after the descriptors. The one that reads this directory is among
        // them, but it is no socket and is passed over below.
        const int fd = std::stoi(entry.path().filename().string());
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM) continue;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int found = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                               : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        // An unconnected UDP socket has no peer and is skipped here, so a search by peer finds
        // only connected ones.
        if (found != 0) continue;
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        const std::uint16_t p = ntohs(address.ss_family == AF_INET6 ? v6->sin6_port : v4->sin_port);
        if (p == port) return fd;
    }
    return -1;
}

// A failed query gives -1, which matches none of the values that the test expects.
int intOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    return ::getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

} // namespace

TEST(MediaLoopback, MediaSocketsCarryTheInteractiveVideoClass) {
    MediaRig rig;
    auto sender = rig.server->registerSender(session, macKeys);
    auto client = MediaClient::udp(rig.pool, "127.0.0.1", *rig.port, session, phoneKeys);
    client->start(rig.pool.makeQueue("phone"), nullptr, [](MediaClient::Event) {});
    ASSERT_TRUE(rig.waiter.waitFor([&] { return rig.subscribed == 1; }));

    const int server = socketWithPort(*rig.port, false);
    // The phone's own port is unknown, as the system chose it, but its socket is connected to the
    // media port and is found by that.
    const int phone = socketWithPort(*rig.port, true);
    ASSERT_GE(server, 0);
    ASSERT_GE(phone, 0);
    for (int fd : {server, phone}) {
        SCOPED_TRACE(fd == server ? "the media port" : "the phone's flow");
        // The class occupies the upper six bits of the byte, hence the shift: 34 becomes 136.
        EXPECT_EQ(intOption(fd, IPPROTO_IP, IP_TOS), 34 << 2); // DSCP AF41
        EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_PRIORITY), 5);
    }
    // IPv4 and IPv6 packets take their class from different options, so a dual-stack socket needs
    // both.
    EXPECT_EQ(intOption(server, IPPROTO_IPV6, IPV6_TCLASS), 34 << 2); // the media port is dual-stack
    client->stop();
}

TEST(MediaLoopback, PortInUseAndUnknownHostAreReported) {
    MediaRig first;
    ThreadPool pool(2);
    // The first rig stays alive through the whole test, so its port is surely taken.
    auto second = MediaServer::create(pool, *first.port);
    Waiter waiter;
    std::optional<MediaServer::Failed> failed;
    second->start(pool.makeQueue("main"), [&](const MediaServer::Event& e) {
        waiter.update([&] {
            if (const auto* f = std::get_if<MediaServer::Failed>(&e)) failed = *f;
        });
    });
    ASSERT_TRUE(waiter.waitFor([&] { return failed.has_value(); }));
    EXPECT_TRUE(failed->addressInUse);
    EXPECT_FALSE(failed->reason.empty());

    std::optional<std::string> reason;
    // The top-level name "invalid" is reserved and never resolves, so the failure comes from the
    // lookup and needs no network.
    auto client = MediaClient::udp(pool, "host.invalid", 47470, session, phoneKeys);
    client->start(pool.makeQueue("phone"), nullptr, [&](MediaClient::Event e) {
        waiter.update([&] {
            if (const auto* f = std::get_if<MediaClient::Failed>(&e)) reason = f->reason;
        });
    });
    ASSERT_TRUE(waiter.waitFor([&] { return reason.has_value(); }));
    EXPECT_FALSE(reason->empty());
    client->stop();
    second->stop();
    // The callbacks refer to locals of this test, so both ends are released and the pool is
    // stopped before those go out of scope.
    client.reset();
    second.reset();
    pool.stop();
}
