// What a phone's user feels of the input path on an X server (run under Xvfb, DISPLAY set): the
// time from an input message handed to the injector to the server reporting the pointer at its
// new place (polled with pointer queries), and from a key stroke handed to the injector to its
// key press arriving in a window of another client. Beside them, in the same run, the floor: one
// bare pointer-query round trip of that client. Each reports p50 and p99 in microseconds.

#include "Velvane/input/InputInjector.hpp"
#include "Velvane/platform/linux/XTestInput.hpp"
#include "support/SimulatedClock.hpp"
#include "support/XTestWindow.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

using namespace velvane;
using ombrel::InputEvent;
using Clock = std::chrono::steady_clock;

namespace {

struct Rig {
    ombrel::SimulatedClock clock;
    ombrel::QueuePtr queue = clock.makeQueue("main");
    std::optional<XTestWindow> window = XTestWindow::open();
    std::unique_ptr<XTestInput> backend;
    std::unique_ptr<InputInjector> injector;

    Rig() {
        if (!window) return;
        backend = XTestInput::open(queue).input;
        if (!backend) return;
        injector = std::make_unique<InputInjector>(
            queue, InputInjector::Platform{*backend, *backend, *backend},
            DisplayBoundsLookup{[] { return 1u; },
                                [](std::uint32_t) -> std::optional<DisplayRect> { return DisplayRect{0, 0, 1920, 1080}; }});
    }
    bool ready() const { return injector != nullptr; }
};

void report(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void BM_PointerMoveToServer(benchmark::State& state) {
    Rig rig;
    if (!rig.ready()) {
        state.SkipWithError("no X display with XTest (set DISPLAY)");
        return;
    }
    std::vector<double> micros;
    int step = 0;
    for (auto _ : state) {
        const int x = 100 + (step++ % 2) * 500;
        const auto start = Clock::now();
        rig.injector->handle(InputEvent::MoveTo{x / 1920.0, 0.5});
        while (rig.window->pointer() != std::pair<int, int>{x, 540}) {
        }
        micros.push_back(since(start));
    }
    report(state, micros);
}
BENCHMARK(BM_PointerMoveToServer)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_KeyStrokeToWindow(benchmark::State& state) {
    Rig rig;
    if (!rig.ready()) {
        state.SkipWithError("no X display with XTest (set DISPLAY)");
        return;
    }
    rig.window->collect();
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        rig.injector->handle(InputEvent::Key{0, {}});
        auto press = rig.window->waitForEvent();
        micros.push_back(since(start));
        auto release = rig.window->waitForEvent();
        if (!press || !release) {
            state.SkipWithError("the X connection failed");
            return;
        }
    }
    report(state, micros);
}
BENCHMARK(BM_KeyStrokeToWindow)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The floor under both: one pointer-query round trip of the reading client.
void BM_PointerQueryRoundTrip(benchmark::State& state) {
    auto window = XTestWindow::open();
    if (!window) {
        state.SkipWithError("no X display (set DISPLAY)");
        return;
    }
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(window->pointer());
        micros.push_back(since(start));
    }
    report(state, micros);
}
BENCHMARK(BM_PointerQueryRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace
