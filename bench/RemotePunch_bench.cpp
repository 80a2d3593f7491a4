// Away-from-home set-up in network namespaces behind address-and-port-preserving translators
// (tests/support/netns/topology.sh): from both sides' connect to a punched path, and on to a
// ready control connection (its handshake over the punched reliable stream). Candidates are
// gathered from a STUN responder in the internet namespace first; that time is reported apart.
// Needs root, ip and nft.

#include "Ombrel/runtime/ThreadPool.hpp"
#include "support/NetworkNamespaces.hpp"
#include "support/TwoSiteRemote.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

using namespace ombrel;
using namespace std::chrono_literals;
using testing::NamespaceTopology;

void punchAndHandshake(benchmark::State& state, bool untilReady) {
    if (auto reason = NamespaceTopology::unavailableReason()) {
        state.SkipWithError(reason->c_str());
        return;
    }
    NamespaceTopology topology("q20-bench" + std::to_string(getpid() % 10000), NamespaceTopology::Translation::preserving);
    if (!topology.isUp()) {
        state.SkipWithError(topology.error()->c_str());
        return;
    }
    ThreadPool pool(4);
    double gatherSeconds = 0;
    for (auto _ : state) {
        testing::TwoSiteRemote sites(pool, topology);
        auto gatherStart = std::chrono::steady_clock::now();
        if (!sites.gather(2s)) {
            state.SkipWithError("no STUN answer in the namespaces");
            return;
        }
        gatherSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - gatherStart).count();
        auto start = std::chrono::steady_clock::now();
        auto outcome = sites.punch(5, 10s);
        auto phoneStream = testing::punchedStream(outcome.phone);
        auto hostStream = testing::punchedStream(outcome.host);
        if (!phoneStream || !hostStream) {
            state.SkipWithError("punching failed");
            return;
        }
        auto elapsed = outcome.elapsed;
        if (untilReady) {
            testing::ControlOverStreams control(pool, phoneStream, hostStream);
            if (!control.waitReady(10s)) {
                state.SkipWithError("the control connection did not become ready");
                return;
            }
            elapsed = std::chrono::steady_clock::now() - start;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    state.counters["gather_s"] = benchmark::Counter(gatherSeconds, benchmark::Counter::kAvgIterations);
}

void BM_PunchedPath(benchmark::State& state) { punchAndHandshake(state, false); }
void BM_ReadyControlConnection(benchmark::State& state) { punchAndHandshake(state, true); }

BENCHMARK(BM_PunchedPath)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReadyControlConnection)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
