// From the phone's request to a ready control connection, away from home: the host's responder in
// site B and the phone's connect in site A of the namespace topology, STUN on the internet, the
// rendezvous in PostgreSQL. The host is woken by the store's NOTIFY, or by its 30 s poll alone.
// Both sides reach the store over its local socket (the programs run outside the sites; the
// store's own cost is the same); punching and the control connection cross the translators.
// Reports p50 and p99 of 20 runs each.

#include "support/InternetRendezvousStore.hpp"
#include "support/NetworkNamespaces.hpp"
#include "support/STUNResponder.hpp"
#include "support/TwoSiteRemote.hpp"

#include "Ombrel/remote/RemoteAccessConnect.hpp"
#include "Ombrel/remote/RemoteAccessResponder.hpp"
#include "Ombrel/remote/RemoteEndpointPunching.hpp"
#include "Ombrel/remote/RemoteStream.hpp"
#include "Ombrel/remote/RendezvousSignaling.hpp"
#include "Ombrel/rendezvous/PostgresRecordDatabase.hpp"
#include "Ombrel/runtime/BootTimeClock.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <future>
#include <random>
#include <thread>
#include <unistd.h>

using namespace ombrel;
using namespace std::chrono_literals;

namespace {

// Times how long a phone away from home waits from its connect request to a ready control
// connection, and reports percentiles over the runs. requestToReady builds the namespaces, a STUN
// responder, two endpoints and the store once, starts the host's responder and waits for its
// presence. In each run the loop then leaves a promise for the host's stream, starts the phone's
// connect and joins the two resulting streams in a ControlOverStreams. The notify flag decides
// whether a store notification makes the responder check at once or its poll has to find the
// request.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    // Nearest rank: of 20 values, p 0.5 gives ceil(10) - 1 = 9, the tenth smallest, and 0.99 gives
    // ceil(19.8) - 1 = 19, the largest. values must not be empty and p must be above 0.
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

void requestToReady(benchmark::State& state, bool notify) {
    using testing::NamespaceTopology;
    if (auto reason = NamespaceTopology::unavailableReason()) {
        state.SkipWithError(reason->c_str());
        return;
    }
    NamespaceTopology topology("q21b" + std::to_string(getpid() % 1000), NamespaceTopology::Translation::preserving);
    if (!topology.isUp()) {
        state.SkipWithError(topology.error()->c_str());
        return;
    }
    ThreadPool pool(4);
    ThreadPool slowPool(2, ThreadPool::Scheduling::spread); // the store's blocking queries, as in the host
    BootTimeClock clock;
    std::unique_ptr<testing::STUNResponder> stun;
    std::shared_ptr<RemoteEndpoint> phoneEndpoint, hostEndpoint;
    {
        // On Linux a socket stays in the network namespace it was created in, so the scope is
        // needed only while opening it; later work on pool threads does not have to enter it.
        testing::NamespaceScope scope(topology.name("inet"));
        stun = std::make_unique<testing::STUNResponder>(pool, 3478);
    }
    {
        testing::NamespaceScope scope(topology.name("a"));
        phoneEndpoint = RemoteEndpoint::open(pool, 0);
    }
    {
        testing::NamespaceScope scope(topology.name("b"));
        hostEndpoint = RemoteEndpoint::open(pool, 0);
    }
    testing::InternetRendezvousStore store(topology);
    if (store.error) {
        state.SkipWithError(store.error->c_str());
        return;
    }
    const std::vector<STUNServer> stunServers{{NamespaceTopology::serviceAddress, 3478}};
    // Host and phone get a database object and a signaling of their own, tied to their own queue,
    // and share the store's entry.
    auto makeSignaling = [&](QueuePtr queue) {
        auto db = PostgresRecordDatabase::make({store.localEntry(), std::nullopt, std::chrono::hours(1)},
                                               slowPool.context(), slowPool.makeQueue("bench.Store"), queue);
        return std::pair(db, RendezvousSignaling::make(db, queue, clock));
    };

    // The host: a responder that hands its streams over.
    auto hostQueue = pool.makeQueue("bench.Host");
    auto [hostDb, hostSignaling] = makeSignaling(hostQueue);
    const std::string macID = "0F4E1C2A-1B2C-4D3E-8F90-0123456789AB";
    auto responder = RemoteAccessResponder::make(macID, std::make_shared<RemoteEndpointPunching>(hostEndpoint),
                                                 hostSignaling,
                                                 RemoteEndpointPunching::gathering(hostEndpoint, stunServers, 1.5), {},
                                                 hostQueue, clock);
    auto published = std::make_shared<std::promise<void>>();
    auto streams = std::make_shared<std::mutex>();
    // The slot for the run in progress, guarded by the mutex streams: the callback and the loop
    // share the outer pointer, and the loop puts a new promise in it for every run.
    auto nextHostStream = std::make_shared<std::shared_ptr<std::promise<std::shared_ptr<RemoteStream>>>>();
    std::weak_ptr<RemoteAccessResponder> weakResponder = responder;
    // The handlers are set in the same task that starts the responder, ahead of start(), so no
    // status or stream can come before them.
    hostQueue->post([&, published, streams, nextHostStream] {
        // Ready may be reported more than once, and a promise set twice throws, so done lets only
        // the first through.
        responder->onStatusChange = [published, done = false](const RemoteAccessResponder::Status& s) mutable {
            if (!done && std::holds_alternative<RemoteAccessResponder::Ready>(s)) {
                done = true;
                published->set_value();
            }
        };
        responder->onStream = [streams, nextHostStream](std::shared_ptr<RemoteStream> stream, const ConnectRequest&) {
            std::lock_guard lock(*streams);
            // A stream that comes when no run waits is dropped, and emptying the slot keeps a
            // second one from setting the same promise again.
            if (*nextHostStream) (*nextHostStream)->set_value(std::move(stream));
            nextHostStream->reset();
        };
        if (notify) {
            hostDb->setPushHandler([weakResponder](RecordPush push) {
                if (!RendezvousSignaling::isConnectRequestNotification(push)) return;
                if (auto r = weakResponder.lock()) r->requestCheck();
            });
        }
        responder->start();
    });
    if (published->get_future().wait_for(30s) != std::future_status::ready) {
        state.SkipWithError("the host published no presence");
        return;
    }

    auto phoneQueue = pool.makeQueue("bench.Phone");
    auto [phoneDb, phoneSignaling] = makeSignaling(phoneQueue);
    std::vector<double> seconds;
    // Back to back, every request would come just after the poll that ended the previous run;
    // a phone's request comes at any moment of the poll's period.
    std::mt19937 random(42);
    std::uniform_real_distribution<double> phase(0, 30);
    for (auto _ : state) {
        // This wait comes before start is taken, so it is not measured. A request landing 10 s
        // after a poll has some 20 s to wait for the next.
        if (!notify) std::this_thread::sleep_for(std::chrono::duration<double>(phase(random)));
        auto hostStream = std::make_shared<std::promise<std::shared_ptr<RemoteStream>>>();
        auto hostFuture = hostStream->get_future();
        {
            // The promise is in place before the phone connects, so this run's host stream cannot
            // arrive ahead of it.
            std::lock_guard lock(*streams);
            *nextHostStream = hostStream;
        }
        auto phoneResult = std::make_shared<std::promise<RemoteAccessConnect::Result>>();
        auto phoneFuture = phoneResult->get_future();
        RemoteAccessConnect::Options o;
        o.macID = macID;
        o.signaling = phoneSignaling;
        o.endpoint = std::make_shared<RemoteEndpointPunching>(phoneEndpoint);
        o.candidates = RemoteEndpointPunching::gathering(phoneEndpoint, stunServers, 1.5);
        o.timeout = 45; // longer than a poll, so that polling alone still finds the path
        const auto start = std::chrono::steady_clock::now();
        auto connect = RemoteAccessConnect::start(o, phoneQueue, [phoneResult](RemoteAccessConnect::Result r) {
            phoneResult->set_value(std::move(r));
        });
        // 60 s outlasts the connect's own 45 s limit, so the phone's side has time to report its
        // result itself; the host's stream is a separate event and gets up to 10 s more.
        if (phoneFuture.wait_for(60s) != std::future_status::ready || hostFuture.wait_for(10s) != std::future_status::ready) {
            state.SkipWithError("no path");
            return;
        }
        auto result = phoneFuture.get();
        auto* session = std::get_if<RemoteAccessSession>(&result);
        if (!session) {
            state.SkipWithError(std::get<RemoteAccessError>(result).description().c_str());
            return;
        }
        testing::ControlOverStreams control(pool, session->stream, hostFuture.get());
        if (!control.waitReady(10s)) {
            state.SkipWithError("the control connection did not become ready");
            return;
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds.push_back(elapsed);
        state.SetIterationTime(elapsed);
    }
    // Posted to the queue the responder was started on; the copied pointer keeps it alive until
    // the task has run.
    hostQueue->post([responder] { responder->stop(); });
    if (!seconds.empty()) {
        state.counters["p50_ms"] = percentile(seconds, 0.5) * 1000;
        state.counters["p99_ms"] = percentile(seconds, 0.99) * 1000;
    }
    phoneEndpoint->cancel();
    hostEndpoint->cancel();
}

void BM_RequestToReady_Notify(benchmark::State& state) { requestToReady(state, true); }
void BM_RequestToReady_PollingAlone(benchmark::State& state) { requestToReady(state, false); }

BENCHMARK(BM_RequestToReady_Notify)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
// The random waits average 15 s, so 20 runs sleep for about 5 minutes in all.
BENCHMARK(BM_RequestToReady_PollingAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
