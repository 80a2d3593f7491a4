// What a phone feels of the control channel on loopback: the time from opening a TCP connection
// to a ready (authenticated, key-confirmed) control connection, and the round trip of a ping and
// its pong. Beside them, in the same run, the same measures over plain TCP: connecting alone, and
// an echo of messages of the same sizes as the sealed ping and pong frames.

#include "Ombrel/control/ControlConnection.hpp"
#include "Ombrel/protocol/Framing.hpp"
#include "Ombrel/crypto/Sealer.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"
#include "support/TestControlHost.hpp"

#include <benchmark/benchmark.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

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
    ThreadPool& pool;
    QueuePtr events;
    std::shared_ptr<ControlConnection> connection;
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    bool ended = false;
    std::uint64_t pongs = 0;

    explicit PhoneLink(ThreadPool& p) : pool(p), events(p.makeQueue("bench events")) {}

    void open() {
        auto& s = setup();
        connection = ControlConnection::connect({"127.0.0.1", s.host.port()},
                                                ControlRole::client(s.host.publicKey()), s.identity, phoneDevice, pool);
        connection->start(events, [this](const ControlConnection::Event& e) {
            std::lock_guard lock(mutex);
            if (std::holds_alternative<ControlConnection::Ready>(e)) ready = true;
            auto message = std::get_if<ControlConnection::Message>(&e);
            if (message && std::holds_alternative<ControlMessage::Pong>(message->message)) ++pongs;
            if (e.isFinal()) ended = true;
            changed.notify_all();
        });
    }
    bool waitReady() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 30s, [&] { return ready || ended; });
        return ready;
    }
    // Closes and waits for the final event, so that no event outlives the link.
    void close() {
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

ControlMessage benchPing(std::uint32_t id) { return ControlMessage::Ping{id, 1'700'000'000'000ULL + id}; }

// The on-wire size of a sealed message frame.
std::size_t frameSize(const ControlMessage& message) {
    return Framing::headerLength + Sealer::sealedSize(message.encoded().size());
}

void BM_ControlPingPong(benchmark::State& state) {
    ThreadPool pool(2);
    PhoneLink link(pool);
    link.open();
    if (!link.waitReady()) {
        state.SkipWithError("the connection did not become ready");
        link.close();
        return;
    }
    std::uint32_t id = 100000; // ids of six digits keep every frame the same size
    for (auto _ : state) {
        link.connection->send(benchPing(++id));
        if (!link.waitPongs(id - 100000)) {
            state.SkipWithError("no pong");
            break;
        }
    }
    state.counters["ping_bytes"] = static_cast<double>(frameSize(benchPing(id)));
    state.counters["pong_bytes"] = static_cast<double>(frameSize(ControlMessage::Pong{id, 1'700'000'000'000ULL + id}));
    link.close();
}
BENCHMARK(BM_ControlPingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);

// An echo server that answers each request of `request` bytes with `reply` bytes.
void BM_PlainTCPEcho(benchmark::State& state) {
    const std::size_t request = frameSize(benchPing(100001));
    const std::size_t reply = frameSize(ControlMessage::Pong{100001, 1'700'000'000'000ULL + 100001});
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket client(context);
    client.connect(acceptor.local_endpoint());
    auto server = acceptor.accept();
    client.set_option(asio::ip::tcp::no_delay(true));
    server.set_option(asio::ip::tcp::no_delay(true));
    std::thread echo([&] {
        std::vector<std::uint8_t> in(request), out(reply, 0x5A);
        std::error_code error;
        while (asio::read(server, asio::buffer(in), error) == request && !error) {
            asio::write(server, asio::buffer(out), error);
            if (error) break;
        }
    });
    std::vector<std::uint8_t> out(request, 0xA5), in(reply);
    for (auto _ : state) {
        asio::write(client, asio::buffer(out));
        asio::read(client, asio::buffer(in));
    }
    state.counters["ping_bytes"] = static_cast<double>(request);
    state.counters["pong_bytes"] = static_cast<double>(reply);
    client.shutdown(asio::ip::tcp::socket::shutdown_both);
    echo.join();
}
BENCHMARK(BM_PlainTCPEcho)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
