// What the session server adds to a phone's control link on loopback: connect to sessionReady, and
// an input message from the phone's send to the input injector's call (a recording injector),
// each as p50 and p99 counters. Beside them, in the same run, the bare control connection: connect
// to ready and a ping's round trip against a host that only answers pings.

#include "support/FakeDisplayList.hpp"
#include "support/FakePermissionProbe.hpp"
#include "support/FakePowerManagement.hpp"
#include "support/FakeServices.hpp"
#include "support/TestControlHost.hpp"

#include "Velvane/server/CompanionServer.hpp"
#include "Velvane/server/SocketServerNetwork.hpp"
#include "Velvane/services/UnavailableServices.hpp"

#include "Ombrel/protocol/RemoteService.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

using namespace ombrel;
using namespace velvane;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

// Times a phone's control link against two hosts, each built on first use and kept for the rest of
// the run: a full session server and a bare host. Every benchmark opens a PhoneLink, whose event
// handler updates counters under a mutex and wakes the benchmark thread waiting on them. Samples
// are gathered in microseconds and reduced to percentiles after the loop. The server benchmarks
// also share a one-time pairing secret, which whichever of them connects first uses up, so either
// can run alone or in any order.
const DeviceInfo phoneDevice{"0F0E0D0C-0000-4000-8000-00000000CAFE", "Bench", DeviceInfo::Platform::iOS,
                             RemoteService::protocolVersion};

// Sorts the caller's vector in place, then picks by rank, rounding down: for 200 samples p50 is
// index 99 (0.50 * 199 = 99.5) and p99 is index 197 (197.01). With no samples, as after a failed
// first iteration, it sets no counters.
void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
}

// Runs work on the queue and blocks until its result is there; an exception thrown by work comes
// out of get() on the calling thread. Call it from outside the queue, since blocking the queue's
// own thread could keep the work from ever running.
template <class F>
auto onQueue(const QueuePtr& queue, F work) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    // The posted lambda refers to the task on this stack frame, so the function must not return
    // before get() has waited for it.
    queue->post([&task] { task(); });
    return result.get();
}

// The real server on its own pool, with a recording injector that notes when each event arrives.
struct ServerSetup {
    // Declared first and so destroyed last, after the queue and the server that were made from it.
    ThreadPool pool{3};
    QueuePtr mainQueue = pool.makeQueue("main");
    StaticIdentity identity = StaticIdentity::generate();
    StaticIdentity phone = StaticIdentity::generate();
    FakePermissionProbe probe;
    std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>();
    // Steady clock ticks of the latest injected event, 0 when none has come since the last reset.
    // Atomic because the injector's callback writes it while the benchmark thread resets and reads
    // it.
    std::atomic<std::int64_t> lastInjected{0};
    std::shared_ptr<CompanionServer> server;
    // Stays 0 if the server did not come up in time; the server benchmarks check for that before
    // connecting.
    std::uint16_t port = 0;

    ServerSetup() {
        // Set before the server exists, so that no event can reach the injector without being
        // timed.
        injector->onHandle = [this] { lastInjected = Steady::now().time_since_epoch().count(); };
        onQueue(mainQueue, [this] {
            auto defaults = UserDefaults::inMemory();
            const auto& key = identity.publicKey();
            auto trust = TrustStore::make(Bytes(key.begin(), key.end()), defaults, mainQueue, pool.clock());
            auto permissions = PermissionsMonitor::make(probe, mainQueue);
            CompanionServer::Collaborators c;
            c.mainQueue = mainQueue;
            c.queues = &pool;
            // Real sockets, unlike the fakes around it, because the trip over loopback is part of
            // what is timed.
            c.network = std::make_shared<SocketServerNetwork>(pool);
            c.trust = trust;
            c.permissions = permissions;
            c.displayList = std::make_shared<FakeDisplayList>();
            c.power = std::make_shared<FakePowerManagement>();
            c.defaults = defaults;
            c.computerName = "Bench";
            c.downloadsFolder = [] { return std::nullopt; };
            c.localIPv4Addresses = [] { return std::vector<std::string>{}; };
            c.hardwareAddresses = [] { return std::vector<std::string>{}; };
            c.identity = identity;
            c.deviceID = "BENCH-HOST";
            c.services = CompanionServer::Services{injector,
                                                   std::make_shared<unavailable::Clipboard>(),
                                                   std::make_shared<unavailable::Apps>(mainQueue),
                                                   std::make_shared<unavailable::Scaler>(),
                                                   std::make_shared<unavailable::ScreenStreamers>(),
                                                   std::make_shared<unavailable::AudioStreamers>(),
                                                   std::make_shared<unavailable::RemoteAccess>()};
            // The phone is paired once, through the store's own pairing.
            auto secret = trust->beginPairing();
            // Kept for the first link to the server, which takes it with std::exchange and leaves
            // this empty for later ones.
            pairingSecret = secret;
            server = CompanionServer::make(std::move(c));
            server->start();
            return 0;
        });
        // Polls for up to about 5 seconds (500 tries, 10 ms apart), as the server may begin
        // advertising some time after start() returns.
        for (int i = 0; i < 500 && !port; ++i) {
            // The status is read on the main queue, where the server was made and started. The
            // port counts only once the server is advertising and its media port is set too; until
            // then the result is 0 and the loop goes on.
            port = onQueue(mainQueue, [this]() -> std::uint16_t {
                auto* a = std::get_if<CompanionServer::Advertising>(&server->status());
                return a && server->mediaPort() ? a->port : 0;
            });
            if (!port) std::this_thread::sleep_for(10ms);
        }
    }
    Bytes hostKey() const { return Bytes(identity.publicKey().begin(), identity.publicKey().end()); }
    std::optional<SecretBytes> pairingSecret;
};

// Built on the first call, so a run filtered to the bare benchmarks starts no server.
ServerSetup& serverSetup() {
    static ServerSetup instance;
    return instance;
}

struct BareSetup {
    TestControlHost host;
    StaticIdentity identity = StaticIdentity::generate();
    // The phone's key is trusted up front, so links to this host need no pairing secret.
    BareSetup() { host.trust(Bytes(identity.publicKey().begin(), identity.publicKey().end())); }
};

BareSetup& bareSetup() {
    static BareSetup instance;
    return instance;
}

// A phone link whose events wake the benchmark thread.
struct PhoneLink {
    ThreadPool& pool;
    std::shared_ptr<ControlConnection> connection;
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    bool ended = false;
    // Counts messages of every kind, so a caller waiting for a certain reply must know how many
    // came before it.
    std::uint64_t messages = 0;
    Steady::time_point lastMessageAt{};

    explicit PhoneLink(ThreadPool& p) : pool(p) {}
    void open(std::uint16_t port, const Bytes& hostKey, const StaticIdentity& identity,
              std::optional<SecretBytes> secret = std::nullopt) {
        connection = ControlConnection::connect({"127.0.0.1", port},
                                                ControlRole::client(hostKey, std::move(secret)), identity, phoneDevice,
                                                pool);
        // The handler uses this link's members through `this`, so the link has to stay alive until
        // the final event; close() waits for that.
        connection->start(pool.makeQueue("bench phone"), [this](const ControlConnection::Event& e) {
            std::lock_guard lock(mutex);
            if (std::holds_alternative<ControlConnection::Ready>(e)) ready = true;
            if (std::holds_alternative<ControlConnection::Message>(e)) {
                ++messages;
                // Stamped as the message is delivered, so figures based on it leave out the time
                // the benchmark thread takes to wake.
                lastMessageAt = Steady::now();
            }
            if (e.isFinal()) ended = true;
            changed.notify_all();
        });
    }
    bool waitReady() {
        std::unique_lock lock(mutex);
        // Waiting for `ended` as well lets a refused or dropped connection fail at once instead of
        // after 30 seconds.
        changed.wait_for(lock, 30s, [&] { return ready || ended; });
        return ready;
    }
    bool waitMessages(std::uint64_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 30s, [&] { return messages >= count || ended; });
        return messages >= count;
    }
    void close() {
        connection->close();
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 30s, [&] { return ended; });
    }
};

void BM_BareConnectToReady(benchmark::State& state) {
    auto& s = bareSetup();
    ThreadPool pool(2);
    std::vector<double> micros;
    for (auto _ : state) {
        PhoneLink link(pool);
        const auto start = Steady::now();
        link.open(s.host.port(), s.host.publicKey(), s.identity);
        if (!link.waitReady()) {
            state.SkipWithError("not ready");
            break;
        }
        // Read after waitReady() returns, so the sample includes waking this thread. Closing comes
        // after it and is left out of the percentiles, though the framework's own time per
        // iteration covers it.
        micros.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count());
        link.close();
    }
    reportPercentiles(state, micros);
}
BENCHMARK(BM_BareConnectToReady)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_BareRoundTrip(benchmark::State& state) {
    auto& s = bareSetup();
    ThreadPool pool(2);
    PhoneLink link(pool);
    link.open(s.host.port(), s.host.publicKey(), s.identity);
    if (!link.waitReady()) return state.SkipWithError("not ready");
    std::vector<double> micros;
    std::uint64_t sent = 0;
    for (auto _ : state) {
        const auto start = Steady::now();
        // The running count serves as ping id and as the number of messages to wait for: the third
        // ping has id 3 and is answered once three messages have arrived.
        link.connection->send(ControlMessage::Ping{static_cast<std::uint32_t>(++sent), 1});
        if (!link.waitMessages(sent)) {
            state.SkipWithError("no pong");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count());
    }
    reportPercentiles(state, micros);
    link.close();
}
BENCHMARK(BM_BareRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_ServerConnectToSessionReady(benchmark::State& state) {
    auto& s = serverSetup();
    if (!s.port) return state.SkipWithError("the server did not start");
    ThreadPool pool(2);
    std::vector<double> micros;
    for (auto _ : state) {
        PhoneLink link(pool);
        const auto start = Steady::now();
        // The first connection pairs; the store keeps the key for every later one.
        link.open(s.port, s.hostKey(), s.phone, std::exchange(s.pairingSecret, std::nullopt));
        // The first message from the server is taken as sessionReady, without a look at its kind.
        if (!link.waitMessages(1)) {
            state.SkipWithError("no sessionReady");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(link.lastMessageAt - start).count());
        link.close();
    }
    reportPercentiles(state, micros);
}
// The pairing connection is one of the 200 samples. p99 is index 197, below the two slowest, so
// one slow pairing cannot set it by itself.
BENCHMARK(BM_ServerConnectToSessionReady)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_ServerInputToInjector(benchmark::State& state) {
    auto& s = serverSetup();
    if (!s.port) return state.SkipWithError("the server did not start");
    ThreadPool pool(2);
    PhoneLink link(pool);
    link.open(s.port, s.hostKey(), s.phone, std::exchange(s.pairingSecret, std::nullopt));
    if (!link.waitMessages(1)) return state.SkipWithError("no sessionReady");
    std::vector<double> inputMicros;
    std::vector<double> pingMicros;
    // Starts at 1 for the sessionReady already counted: the first ping carries id 1 and is
    // answered when the message count reaches 2.
    std::uint64_t pongs = 1;
    for (auto _ : state) {
        // An input, then a ping behind it: the pong says the input was handled.
        s.lastInjected = 0;
        const auto start = Steady::now();
        link.connection->send(ControlMessage::Input{InputEvent::MoveBy{1, 1}});
        link.connection->send(ControlMessage::Ping{static_cast<std::uint32_t>(pongs), 1});
        if (!link.waitMessages(++pongs)) {
            state.SkipWithError("no pong");
            break;
        }
        // Turns the stored ticks back into a time point of the same clock as `start`, so the two
        // can be subtracted.
        const auto injected = Steady::time_point(Steady::duration(s.lastInjected.load()));
        inputMicros.push_back(std::chrono::duration<double, std::micro>(injected - start).count());
        // Measured from the same start as the input, so it also holds the sending and handling of
        // the input ahead of the ping.
        pingMicros.push_back(std::chrono::duration<double, std::micro>(link.lastMessageAt - start).count());
    }
    reportPercentiles(state, inputMicros);
    // Reduced here because reportPercentiles writes fixed counter names, already taken by the
    // input's figures.
    std::sort(pingMicros.begin(), pingMicros.end());
    if (!pingMicros.empty()) state.counters["pong_p50_us"] = pingMicros[pingMicros.size() / 2];
    link.close();
}
BENCHMARK(BM_ServerInputToInjector)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

} // namespace
