// What a phone feels of the control channel on loopback: the time from opening a TCP connection
// to a ready (authenticated, key-confirmed) control connection, and the round trip of a ping and
// its pong. Beside them, in the same run, the same measures over plain TCP: connecting alone, and
// an echo of messages of the same sizes as the sealed ping and pong frames; and the connection
// beside its floor, a plain TCP connect plus both ends' key-schedule operations in OpenSSL.

#include "Ombrel/control/ControlConnection.hpp"
#include "Ombrel/control/TCPControlTransport.hpp"
#include "Ombrel/protocol/Framing.hpp"
#include "Ombrel/crypto/Sealer.hpp"
#include "Ombrel/runtime/StrandQueue.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"
#include "support/TestControlHost.hpp"

#include "OpenSSLScheduleFloor.hpp"

#include <benchmark/benchmark.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace ombrel;
using namespace std::chrono_literals;

namespace {

const DeviceInfo phoneDevice{"0F0E0D0C-0000-4000-8000-00000000BEEF", "Bench", DeviceInfo::Platform::iOS, 5};

// One trusted phone identity against one host for the whole run.
struct Setup {
    TestControlHost host;
    StaticIdentity identity = StaticIdentity::generate();
    Setup() { host.trust(Bytes(identity.publicKey().begin(), identity.publicKey().end())); }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

// A phone connection whose events wake the benchmark thread.
struct PhoneLink {
    using Clock = std::chrono::steady_clock;

    ThreadPool& pool;
    QueuePtr events;
    std::shared_ptr<ControlConnection> connection;
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    bool ended = false;
    std::uint64_t pongs = 0;
    // When the connection was opened and when ready was delivered, on `events`.
    Clock::time_point openedAt, readyAt;

    explicit PhoneLink(ThreadPool& p) : pool(p), events(p.makeQueue("bench events")) {}

    // Opened from the calling thread; events arrive on a queue of their own.
    void open() {
        auto& s = setup();
        openedAt = Clock::now();
        connection = ControlConnection::connect({"127.0.0.1", s.host.port()},
                                                ControlRole::client(s.host.publicKey()), s.identity, phoneDevice, pool);
        connection->start(events, [this](const ControlConnection::Event& e) { handle(e); });
    }
    // Opened by work on the connection's own strand, which also takes its events.
    void openFromItsQueue() {
        auto queue = pool.makeStrandQueue("bench connection");
        events = queue;
        queue->post([this, queue] {
            auto& s = setup();
            openedAt = Clock::now();
            auto transport =
                TCPControlTransport::connecting(queue, {"127.0.0.1", s.host.port()}, ControlConnection::tcpParameters);
            connection = ControlConnection::make(transport, ControlRole::client(s.host.publicKey()), s.identity,
                                                 phoneDevice, pool);
            connection->start(events, [this](const ControlConnection::Event& e) { handle(e); });
        });
    }
    void handle(const ControlConnection::Event& e) {
        const bool isReady = std::holds_alternative<ControlConnection::Ready>(e);
        if (isReady) readyAt = Clock::now(); // before the lock, which the waiting thread may hold
        std::lock_guard lock(mutex);
        ready = ready || isReady;
        auto message = std::get_if<ControlConnection::Message>(&e);
        if (message && std::holds_alternative<ControlMessage::Pong>(message->message)) ++pongs;
        if (e.isFinal()) ended = true;
        changed.notify_all();
    }
    bool waitReady() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 30s, [&] { return ready || ended; });
        return ready;
    }
    // Closes and waits for the final event, so that no event outlives the link.
    void close() {
        if (!connection) return;
        connection->close();
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 30s, [&] { return ended; });
    }
    bool waitPongs(std::uint64_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 30s, [&] { return pongs >= count || ended; });
        return pongs >= count;
    }
};

void BM_ControlConnectToReady(benchmark::State& state) {
    ThreadPool pool(2);
    for (auto _ : state) {
        PhoneLink link(pool);
        link.open();
        if (!link.waitReady()) {
            state.SkipWithError("the connection did not become ready");
            link.close();
            break;
        }
        link.close();
    }
}
BENCHMARK(BM_ControlConnectToReady)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PlainTCPConnect(benchmark::State& state) {
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
    auto endpoint = acceptor.local_endpoint();
    for (auto _ : state) {
        asio::ip::tcp::socket client(context);
        client.connect(endpoint);
        auto server = acceptor.accept();
        benchmark::DoNotOptimize(server.native_handle());
    }
}
BENCHMARK(BM_PlainTCPConnect)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The floor a connection is set beside: a plain TCP connect and accept, and both ends' key-schedule
// operations in OpenSSL, on keys made once.
class ConnectFloor {
public:
    ConnectFloor() : acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}), endpoint_(acceptor_.local_endpoint()) {}

    // Runs the floor once, adding its parts to the totals.
    void sample() {
        using Clock = std::chrono::steady_clock;
        const auto t0 = Clock::now();
        {
            asio::ip::tcp::socket client(context_);
            client.connect(endpoint_);
            auto server = acceptor_.accept();
            benchmark::DoNotOptimize(server.native_handle());
        }
        const auto t1 = Clock::now();
        runScheduleFloor(phoneSide_);
        runScheduleFloor(hostSide_);
        const auto t2 = Clock::now();
        tcp_ += std::chrono::duration<double>(t1 - t0).count();
        crypto_ += std::chrono::duration<double>(t2 - t1).count();
    }

    // Counters: "ready_us", "tcp_us", "crypto_us" and "ratio" (ready / (tcp + crypto)).
    void report(benchmark::State& state, double readySeconds) const {
        const auto n = static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
        state.counters["ready_us"] = readySeconds / n * 1e6;
        state.counters["tcp_us"] = tcp_ / n * 1e6;
        state.counters["crypto_us"] = crypto_ / n * 1e6;
        state.counters["ratio"] = tcp_ + crypto_ > 0 ? readySeconds / (tcp_ + crypto_) : 0;
    }

private:
    asio::io_context context_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::endpoint endpoint_;
    const X25519PrivateKey a_ = X25519PrivateKey::generate(), b_ = X25519PrivateKey::generate();
    const X25519PrivateKey c_ = X25519PrivateKey::generate(), d_ = X25519PrivateKey::generate();
    OpenSSLScheduleFloor phoneSide_{a_, c_, b_, d_};
    OpenSSLScheduleFloor hostSide_{b_, d_, a_, c_};
    double tcp_ = 0, crypto_ = 0;
};

// Per iteration: a phone connection from its opening (`open`) to the moment `readyAt` gives, closed
// afterwards outside the measure, then the floor. The reported time is the connection's.
template <class Open, class ReadyAt>
void connectToReadyBesideFloor(benchmark::State& state, Open open, ReadyAt readyAt) {
    ThreadPool pool(2);
    ConnectFloor floor;
    double ready = 0;
    for (auto _ : state) {
        PhoneLink link(pool);
        open(link);
        const bool isReady = link.waitReady();
        const auto readyTime = readyAt(link);
        link.close();
        if (!isReady) {
            state.SkipWithError("the connection did not become ready");
            break;
        }
        floor.sample();
        const double seconds = std::chrono::duration<double>(readyTime - link.openedAt).count();
        state.SetIterationTime(seconds);
        ready += seconds;
    }
    floor.report(state, ready);
}

// Opened from the benchmark thread, ready once that thread, waiting for it, runs again.
void BM_ControlConnectToReadyBesideFloor(benchmark::State& state) {
    connectToReadyBesideFloor(state, [](PhoneLink& link) { link.open(); },
                              [](PhoneLink&) { return PhoneLink::Clock::now(); });
}
BENCHMARK(BM_ControlConnectToReadyBesideFloor)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Opened by work on the connection's own queue, ready where its event is delivered, on that queue:
// the connection's path without the benchmark thread's two hand-overs (the open reaching the pool,
// ready waking the waiting thread).
void BM_ControlConnectToReadyFromConnectionQueueBesideFloor(benchmark::State& state) {
    connectToReadyBesideFloor(state, [](PhoneLink& link) { link.openFromItsQueue(); },
                              [](PhoneLink& link) { return link.readyAt; });
}
BENCHMARK(BM_ControlConnectToReadyFromConnectionQueueBesideFloor)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The median of the round trips: the goal is set on it, and it keeps a round trip that another
// process on the machine delayed from weighing on the figure.
double median(std::vector<double>& micros) {
    if (micros.empty()) return 0;
    auto middle = micros.begin() + static_cast<std::ptrdiff_t>(micros.size() / 2);
    std::nth_element(micros.begin(), middle, micros.end());
    return *middle;
}

void reportMedian(benchmark::State& state, std::vector<double>& micros) {
    if (!micros.empty()) state.counters["p50_us"] = median(micros);
}

ControlMessage benchPing(std::uint32_t id) { return ControlMessage::Ping{id, 1'700'000'000'000ULL + id}; }

// The on-wire size of a sealed message frame.
std::size_t frameSize(const ControlMessage& message) {
    return Framing::headerLength + Sealer::sealedSize(message.encoded().size());
}

// A plain TCP echo over loopback: a thread of its own answers each request of the sealed ping's
// size with a reply of the sealed pong's size, both ends without Nagle's delay, as the control
// connection's sockets are.
class PlainTCPEcho {
public:
    PlainTCPEcho() : acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}), client_(context_) {
        client_.connect(acceptor_.local_endpoint());
        server_ = std::make_unique<asio::ip::tcp::socket>(acceptor_.accept());
        client_.set_option(asio::ip::tcp::no_delay(true));
        server_->set_option(asio::ip::tcp::no_delay(true));
        echo_ = std::thread([this] {
            std::vector<std::uint8_t> in(request), out(reply, 0x5A);
            std::error_code error;
            while (asio::read(*server_, asio::buffer(in), error) == request && !error) {
                asio::write(*server_, asio::buffer(out), error);
                if (error) break;
            }
        });
    }
    ~PlainTCPEcho() {
        std::error_code ignored;
        client_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        echo_.join();
    }

    // One request and its reply, driven from the calling thread, in microseconds.
    double roundTrip() {
        const auto start = std::chrono::steady_clock::now();
        asio::write(client_, asio::buffer(out_));
        asio::read(client_, asio::buffer(in_));
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }

    const std::size_t request = frameSize(benchPing(100001));
    const std::size_t reply = frameSize(ControlMessage::Pong{100001, 1'700'000'000'000ULL + 100001});

private:
    asio::io_context context_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::socket client_;
    std::unique_ptr<asio::ip::tcp::socket> server_;
    std::thread echo_;
    std::vector<std::uint8_t> out_ = std::vector<std::uint8_t>(request, 0xA5), in_ = std::vector<std::uint8_t>(reply);
};

// A ping and its pong from the benchmark thread, which sends and then waits for the pong's
// delivery, alternated with a round trip of the plain TCP echo from the same thread, so that both
// see the same machine. The reported time is the ping/pong's. Counters: "p50_us" (the ping/pong's
// median), "echo_p50_us" and "ratio" of the two medians.
void BM_ControlPingPongBesidePlainTCPEcho(benchmark::State& state) {
    ThreadPool pool(2);
    PhoneLink link(pool);
    link.open();
    if (!link.waitReady()) {
        state.SkipWithError("the connection did not become ready");
        link.close();
        return;
    }
    PlainTCPEcho echo;
    std::uint32_t id = 100000; // ids of six digits keep every frame the same size
    std::vector<double> micros, echoMicros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        link.connection->send(benchPing(++id));
        if (!link.waitPongs(id - 100000)) {
            state.SkipWithError("no pong");
            break;
        }
        const double roundTrip =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        micros.push_back(roundTrip);
        state.SetIterationTime(roundTrip / 1e6);
        echoMicros.push_back(echo.roundTrip());
    }
    const double p50 = median(micros), echoP50 = median(echoMicros);
    state.counters["p50_us"] = p50;
    state.counters["echo_p50_us"] = echoP50;
    state.counters["ratio"] = echoP50 > 0 ? p50 / echoP50 : 0;
    state.counters["ping_bytes"] = static_cast<double>(echo.request);
    state.counters["pong_bytes"] = static_cast<double>(echo.reply);
    link.close();
}
BENCHMARK(BM_ControlPingPongBesidePlainTCPEcho)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same round trip driven from the connection's own queue: the phone's connection runs on the
// strand its TCP transport completes on, its events are delivered there, and each pong sends the
// next ping in place. The benchmark thread only waits for the whole run, so the figure is the
// round trip as code on the connection's queue sees it. The host's server sees the other case:
// it starts every connection with its main queue, the application's main (Qt) thread, so each
// message crosses from a pool thread to that thread and each answer crosses back, like the
// outside thread above. (The test host answering here runs on a strand of its own pool, which
// takes a message on the thread that read it.)
void BM_ControlPingPongFromConnectionQueue(benchmark::State& state) {
    ThreadPool pool(2);
    auto& s = setup();
    auto queue = pool.makeStrandQueue("bench connection");
    auto transport =
        TCPControlTransport::connecting(queue, {"127.0.0.1", s.host.port()}, ControlConnection::tcpParameters);
    auto connection = ControlConnection::make(transport, ControlRole::client(s.host.publicKey()), s.identity,
                                              phoneDevice, pool);
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false, ended = false;
    std::uint64_t pongs = 0, wanted = 0;
    std::uint32_t id = 100000;
    // Each round trip from its ping's send to its pong's delivery, taken on the connection's queue.
    std::vector<double> micros;
    std::chrono::steady_clock::time_point sentAt;
    connection->start(queue, [&](const ControlConnection::Event& e) {
        auto message = std::get_if<ControlConnection::Message>(&e);
        if (message && std::holds_alternative<ControlMessage::Pong>(message->message)) {
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard lock(mutex);
            micros.push_back(std::chrono::duration<double, std::micro>(now - sentAt).count());
            if (++pongs < wanted) {
                sentAt = std::chrono::steady_clock::now();
                connection->send(benchPing(++id)); // on the connection's queue: in place
                return;
            }
            changed.notify_all();
            return;
        }
        std::lock_guard lock(mutex);
        if (std::holds_alternative<ControlConnection::Ready>(e)) ready = true;
        if (e.isFinal()) ended = true;
        changed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 30s, [&] { return ready || ended; });
    }
    if (!ready) {
        state.SkipWithError("the connection did not become ready");
        return;
    }
    constexpr std::uint64_t roundTrips = 2000;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(mutex);
            pongs = 0;
            wanted = roundTrips;
        }
        queue->post([&] {
            sentAt = std::chrono::steady_clock::now();
            connection->send(benchPing(++id));
        });
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, 60s, [&] { return pongs >= roundTrips || ended; }) || ended) {
            state.SkipWithError("no pong");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                               roundTrips);
    }
    connection->close();
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 30s, [&] { return ended; });
    reportMedian(state, micros);
}
BENCHMARK(BM_ControlPingPongFromConnectionQueue)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

// The echo alone.
void BM_PlainTCPEcho(benchmark::State& state) {
    PlainTCPEcho echo;
    std::vector<double> micros;
    for (auto _ : state) micros.push_back(echo.roundTrip());
    reportMedian(state, micros);
    state.counters["ping_bytes"] = static_cast<double>(echo.request);
    state.counters["pong_bytes"] = static_cast<double>(echo.reply);
}
BENCHMARK(BM_PlainTCPEcho)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
