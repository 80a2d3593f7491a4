// The host's sound path end to end on the real sound server: a tone on the default output is
// recorded from its monitor, encoded and sealed, and sent over loopback.
//
// Latency ("latency_p50_ms", "latency_p99_ms"): from the moment a packet's last sample can have
// come from the server to the moment its sealed datagram arrives at a phone's media client in the
// same process over loopback. The capture hands whole blocks over (two packets' worth), so when
// one sample came is known only for the last sample of a block; the moment for any other sample
// is read off the steadiest schedule the hand-overs allow: the sound's duration so far, counted
// from the most prompt hand-over of the run. The figure thus holds the wait for the block to fill,
// the server's lateness beyond its best, and our encoding and sending. (The packet's first sample
// waited 10.7 ms more, for the packet to fill.)
// "handover_delay_p50_ms"/"_p99_ms": how late the blocks were handed over against that schedule,
// the capture side's own delay.
// CPU: the process's CPU time over a minute of streaming with nobody reading the datagrams, as a
// share of one core ("cpu_percent"), and the part of it spent on the sound server's client thread
// ("capture_thread_percent"), which also encodes, seals and sends. The sound server's own process
// is not counted.
// Needs a sound server (PULSE_SERVER or XDG_RUNTIME_DIR); the test script's services provide one.

#include "Velvane/capture/DesktopAudioStreamerFactory.hpp"
#include "Velvane/platform/linux/PulseAudioCapture.hpp"

#include "support/AudioLoopback.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

using namespace velvane;
using namespace velvane::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Notes when each piece of sound was handed over and how many frames had come by then.
class TimedCapture final : public AudioCapture {
public:
    struct Piece {
        Clock::time_point at;
        std::uint64_t framesAfter;
    };
    struct Log {
        std::mutex mutex;
        std::vector<Piece> pieces;
        std::uint64_t frames = 0;
    };

    explicit TimedCapture(std::shared_ptr<Log> log) : log_(std::move(log)) {}

    void start(ombrel::PCMFormat format, std::uint32_t blockFrames, Handlers handlers, Started started) override {
        auto forward = std::move(handlers.samples);
        handlers.samples = [log = log_, forward](ombrel::PCMBuffer samples) {
            {
                std::lock_guard lock(log->mutex);
                log->frames += samples.frameLength();
                log->pieces.push_back({Clock::now(), log->frames});
            }
            forward(std::move(samples));
        };
        inner_.start(format, blockFrames, std::move(handlers), std::move(started));
    }
    void stop() override { inner_.stop(); }

private:
    std::shared_ptr<Log> log_;
    PulseAudioCapture inner_;
};

struct Streaming {
    AudioLoopback loopback;
    std::shared_ptr<TimedCapture::Log> log = std::make_shared<TimedCapture::Log>();
    std::shared_ptr<AudioStreaming> streamer;
    ombrel::testing::TemporaryFolder folder{"audio-bench"};
    std::unique_ptr<ombrel::Subprocess> player;

    // Empty when streaming runs, else why not.
    std::string start(double toneSeconds) {
        if (!loopback.connect()) return "the media loopback did not connect";
        DesktopAudioStreamerFactory factory(loopback.pool(),
                                            [log = log] { return std::make_unique<TimedCapture>(log); });
        streamer = factory.makeAudioStreamer(loopback.sender(), loopback.mainQueue(), nullptr);
        ombrel::WaitableLog<AudioStreaming::StartResult> started;
        streamer->start([&](AudioStreaming::StartResult result) { started.push(std::move(result)); });
        if (!started.waitForCount(1, std::chrono::seconds(10))) return "the capture did not start";
        if (auto* failure = std::get_if<StreamStartFailure>(&started.snapshot()[0])) return failure->description;
        player = playTone(folder, 1000, 0.5f, toneSeconds);
        return {};
    }
    ~Streaming() {
        if (streamer) streamer->stop();
    }
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_CapturedToDatagramLatency(benchmark::State& state) {
    if (!soundServerAvailable()) {
        state.SkipWithError("no sound server answers (PULSE_SERVER or XDG_RUNTIME_DIR)");
        return;
    }
    for (auto _ : state) {
        Streaming streaming;
        if (auto error = streaming.start(25); !error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
        streaming.streamer->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

        const auto packets = streaming.loopback.packets().snapshot();
        std::vector<TimedCapture::Piece> pieces;
        {
            std::lock_guard lock(streaming.log->mutex);
            pieces = streaming.log->pieces;
        }
        if (packets.size() < 100 || pieces.empty()) {
            state.SkipWithError("too few packets");
            return;
        }
        // The steadiest schedule: when the sound up to each frame can have come, anchored on the
        // hand-over that was earliest once moved back by the duration of the sound it completed.
        auto sinceFirst = [&](Clock::time_point t) { return ms(t - pieces.front().at); };
        double earliest = 1e300;
        for (const auto& piece : pieces) {
            earliest = std::min(earliest, sinceFirst(piece.at) - double(piece.framesAfter) * 1000 / 48000);
        }
        auto cameBy = [&](std::uint64_t frames) { return earliest + double(frames) * 1000 / 48000; };
        std::vector<double> handover;
        for (const auto& piece : pieces) handover.push_back(sinceFirst(piece.at) - cameBy(piece.framesAfter));
        // Packet k holds frames [512k, 512k + 512): the first packet's sequence number is k = 0.
        std::vector<double> latency;
        const auto seq0 = packets.front().seq;
        for (const auto& packet : packets) {
            const std::uint64_t k = packet.seq - seq0;
            latency.push_back(sinceFirst(packet.arrived) - cameBy(512 * (k + 1)));
        }
        state.counters["handover_delay_p50_ms"] = percentile(handover, 0.50);
        state.counters["handover_delay_p99_ms"] = percentile(handover, 0.99);
        state.counters["packets"] = double(latency.size());
        state.counters["latency_p50_ms"] = percentile(latency, 0.50);
        state.counters["latency_p99_ms"] = percentile(latency, 0.99);
        const double seconds = ms(packets.back().arrived - packets.front().arrived) / 1000;
        state.counters["packets_per_s"] = double(packets.size() - 1) / seconds;
    }
}
BENCHMARK(BM_CapturedToDatagramLatency)->Arg(15)->Iterations(1)->Unit(benchmark::kSecond);

// CPU seconds of this process's threads named `name`, or of all of them for an empty name.
double threadCPUSeconds(const std::string& name) {
    double ticks = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (!name.empty() && comm != name) continue;
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        // Fields after the parenthesised name: state is field 3, utime 14 and stime 15.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i >= 14) ticks += std::stod(field);
        }
    }
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

double processCPUSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void BM_StreamingCPUShare(benchmark::State& state) {
    if (!soundServerAvailable()) {
        state.SkipWithError("no sound server answers (PULSE_SERVER or XDG_RUNTIME_DIR)");
        return;
    }
    for (auto _ : state) {
        Streaming streaming;
        if (auto error = streaming.start(double(state.range(0)) + 10); !error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        streaming.loopback.stopReceiving(); // count the host's side only
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto wallStart = Clock::now();
        const double cpuStart = processCPUSeconds();
        const double captureStart = threadCPUSeconds(PulseAudioCapture::threadName);
        const auto bytesStart = streaming.loopback.sender()->totalBytesSent();
        std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
        const double cpu = processCPUSeconds() - cpuStart;
        const double captureCPU = threadCPUSeconds(PulseAudioCapture::threadName) - captureStart;
        const double wall = ms(Clock::now() - wallStart) / 1000;
        state.counters["cpu_percent"] = 100 * cpu / wall;
        state.counters["capture_thread_percent"] = 100 * captureCPU / wall;
        state.counters["kbit_per_s"] =
            double(streaming.loopback.sender()->totalBytesSent() - bytesStart) * 8 / 1000 / wall;
    }
}
BENCHMARK(BM_StreamingCPUShare)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
