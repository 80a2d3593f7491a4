// The screen streamer on the X display of $DISPLAY: capture-to-packet latency (p50, p99) and the
// sustained frame rate while the screen changes all the time, at 1920x1080 and 3840x2160, beside
// ffmpeg's x11grab + libx265 with the same encoder settings on the same display in the same run;
// and the processor time a still screen costs. The display must be at least 3840x2160 for the
// larger size (Xvfb :N -screen 0 3840x2160x24); run under `taskset -c 0,1` for two cores.

#include "Velvane/capture/ScreenStreamer.hpp"
#include "Velvane/platform/linux/LibavHEVCEncoder.hpp"
#include "Velvane/platform/linux/XcbScreenCaptureSource.hpp"

#include "Ombrel/runtime/ThreadPool.hpp"
#include "support/Subprocess.hpp"
#include "support/X11TestScreen.hpp"

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

using namespace velvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t bitrate = 8'000'000;
constexpr int requestedFps = 120;
constexpr auto runTime = 5s;

// Keeps the top-left area of the screen changing: copies one of a few prepared pictures onto the
// root window, about 150 times a second, from a connection and thread of its own.
class Animator {
public:
    // `animate` false: nothing is drawn until step() is called.
    Animator(std::uint32_t width, std::uint32_t height, bool animate = true) : width_(width), height_(height) {
        connection_ = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        root_ = screen->root;
        gc_ = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc_, root_, 0, nullptr);
        for (int variant = 0; variant < 4; ++variant) {
            const auto pixels = testing::X11TestScreen::pattern(width, height, variant * 3);
            const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
            xcb_create_pixmap(connection_, screen->root_depth, pixmap, root_, static_cast<std::uint16_t>(width),
                              static_cast<std::uint16_t>(height));
            const std::uint32_t rowsPerBand = std::max<std::uint32_t>(1, (1u << 20) / (width * 4));
            for (std::uint32_t y = 0; y < height; y += rowsPerBand) {
                const std::uint32_t rows = std::min(rowsPerBand, height - y);
                xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc_, static_cast<std::uint16_t>(width),
                              static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y), 0,
                              screen->root_depth, width * rows * 4, &pixels[static_cast<std::size_t>(y) * width * 4]);
            }
            pixmaps_.push_back(pixmap);
        }
        sync();
        if (!animate) return;
        thread_ = std::thread([this] {
            for (std::size_t i = 0; !stop_; ++i) {
                step(i);
                std::this_thread::sleep_for(6ms);
            }
        });
    }
    ~Animator() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (auto p : pixmaps_) xcb_free_pixmap(connection_, p);
        xcb_free_gc(connection_, gc_);
        xcb_disconnect(connection_);
    }

    // Shows the i-th of the prepared pictures, drawn by the time this returns.
    void step(std::size_t i) {
        xcb_copy_area(connection_, pixmaps_[i % pixmaps_.size()], root_, gc_, 0, 0, 0, 0,
                      static_cast<std::uint16_t>(width_), static_cast<std::uint16_t>(height_));
        sync();
    }

private:
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    std::uint32_t width_;
    std::uint32_t height_;
    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_gcontext_t gc_;
    std::vector<xcb_pixmap_t> pixmaps_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Notes when each picture is taken and how long the encoder itself takes for it. Everything runs
// on the streamer's queue, one frame after the other.
struct Timing {
    Clock::time_point grabStart;
    Clock::duration encodeTime{};
    Clock::duration grabTime{};
    Clock::time_point firstFrame;
    Clock::time_point lastFrame;
    double cpuAtFirstFrame = 0;
    double cpuAtLastFrame = 0;
    double bytes = 0;
    std::vector<double> latencyMs;
    std::vector<double> grabMs;
    int grabs = 0;
    int encodes = 0;
    std::vector<double> encoderMs;
};

class TimedCapture final : public ScreenCapture {
public:
    TimedCapture(std::unique_ptr<ScreenCapture> inner, Timing& timing) : inner_(std::move(inner)), timing_(timing) {}
    void start(ombrel::QueuePtr q, std::function<void()> c, std::function<void(std::string)> e) override {
        inner_->start(std::move(q), std::move(c), std::move(e));
    }
    std::optional<VideoImage> grab() override {
        timing_.grabStart = Clock::now();
        ++timing_.grabs;
        auto image = inner_->grab();
        timing_.grabTime = Clock::now() - timing_.grabStart;
        return image;
    }
    void stop() override { inner_->stop(); }

private:
    std::unique_ptr<ScreenCapture> inner_;
    Timing& timing_;
};

class TimedCaptureSource final : public ScreenCaptureSource {
public:
    TimedCaptureSource(std::shared_ptr<ScreenCaptureSource> inner, Timing& timing) : inner_(std::move(inner)), timing_(timing) {}
    std::unique_ptr<ScreenCapture> open(const ScreenCaptureRequest& request) override {
        return std::make_unique<TimedCapture>(inner_->open(request), timing_);
    }

private:
    std::shared_ptr<ScreenCaptureSource> inner_;
    Timing& timing_;
};

class TimedEncoder final : public VideoEncoder {
public:
    TimedEncoder(std::unique_ptr<VideoEncoder> inner, Timing& timing) : inner_(std::move(inner)), timing_(timing) {}
    std::optional<ombrel::EncodedVideoFrame> encode(const VideoImage& image, std::int64_t t, bool force) override {
        const auto start = Clock::now();
        ++timing_.encodes;
        auto frame = inner_->encode(image, t, force);
        timing_.encodeTime = Clock::now() - start;
        return frame;
    }
    std::string name() const override { return inner_->name(); }

private:
    std::unique_ptr<VideoEncoder> inner_;
    Timing& timing_;
};

class TimedEncoderFactory final : public VideoEncoderFactory {
public:
    TimedEncoderFactory(std::shared_ptr<VideoEncoderFactory> inner, Timing& timing) : inner_(std::move(inner)), timing_(timing) {}
    std::unique_ptr<VideoEncoder> make(const VideoEncoderSettings& s) override {
        return std::make_unique<TimedEncoder>(inner_->make(s), timing_);
    }

private:
    std::shared_ptr<VideoEncoderFactory> inner_;
    Timing& timing_;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs a streamer of the top-left `width` x `height` of the screen at its native size for the run
// time; `sink` sees every frame on the streamer's queue.
void stream(ombrel::ThreadPool& pool, Timing& timing, std::uint32_t width, std::uint32_t height,
            const std::function<void()>& during, std::atomic<std::size_t>& frames) {
    auto encoders = LibavHEVCEncoderFactory::probe();
    ScreenStreamer::Platform platform{
        std::make_shared<TimedCaptureSource>(std::make_shared<XcbScreenCaptureSource>(pool.context()), timing),
        std::make_shared<TimedEncoderFactory>(encoders, timing),
        [&](std::uint32_t) { return std::optional(DisplayGeometry{0, 0, 0, width, height}); }};
    auto streamer = std::make_shared<ScreenStreamer>(
        [&](const ombrel::EncodedVideoFrame& frame) {
            const auto now = Clock::now();
            if (timing.latencyMs.empty()) {
                timing.firstFrame = now;
                timing.cpuAtFirstFrame = cpuSeconds();
            }
            timing.lastFrame = now;
            timing.cpuAtLastFrame = cpuSeconds();
            timing.bytes += static_cast<double>(frame.sampleData.size());
            timing.latencyMs.push_back(std::chrono::duration<double, std::milli>(now - timing.grabStart).count());
            timing.encoderMs.push_back(std::chrono::duration<double, std::milli>(timing.encodeTime).count());
            timing.grabMs.push_back(std::chrono::duration<double, std::milli>(timing.grabTime).count());
            ++frames;
        },
        ombrel::VideoRequest{6144, requestedFps, bitrate}, 0, pool.makeQueue("ScreenStreamer"),
        pool.makeQueue("completion"), [](std::string) {}, platform);
    std::promise<std::optional<StreamStartFailure>> started;
    streamer->start([&](std::optional<StreamStartFailure> outcome) { started.set_value(outcome); });
    if (started.get_future().get()) throw std::runtime_error("the streamer did not start");
    during();
    streamer->stop();
    std::promise<void> stopped;
    streamer->queue()->post([&] { stopped.set_value(); });
    stopped.get_future().wait();
}

double childrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Reference {
    double fps = 0;
    double cpuMsPerFrame = 0;
};

// ffmpeg's frames per second over the run time, grabbing the same area with the same encoder
// settings, and its processor time per frame. The output frame rate is given as well: x11grab's
// stream runs in microseconds, and without it the encoder is told a million frames a second, so the
// data-rate cap leaves a few bits a frame, every picture after the first is skipped whole and the
// reference costs almost nothing (its output shows the first picture only).
Reference ffmpegRun(std::uint32_t width, std::uint32_t height) {
    const double cpuBefore = childrenCpuSeconds();
    const char* display = std::getenv("DISPLAY");
    const auto result = ombrel::Subprocess::run(
        {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-nostats", "-progress", "pipe:1", "-f", "x11grab",
         "-draw_mouse", "1", "-framerate", std::to_string(requestedFps), "-video_size",
         std::to_string(width) + "x" + std::to_string(height), "-i", std::string(display) + "+0,0", "-t",
         std::to_string(std::chrono::seconds(runTime).count()), "-pix_fmt", "yuv420p", "-c:v", "libx265", "-preset",
         "ultrafast", "-tune", "zerolatency", "-x265-params",
         "open-gop=0:frame-threads=1:keyint=-1:repeat-headers=0:info=0:log-level=error", "-b:v",
         std::to_string(bitrate), "-maxrate", std::to_string(bitrate * 3 / 2), "-bufsize", std::to_string(bitrate * 3 / 2),
         "-r", std::to_string(requestedFps), "-f", "null", "-"},
        {}, 60s);
    std::size_t frames = 0;
    if (const auto at = result.out.rfind("frame="); at != std::string::npos) frames = std::stoul(result.out.substr(at + 6));
    const double cpu = childrenCpuSeconds() - cpuBefore;
    return {static_cast<double>(frames) / std::chrono::duration<double>(runTime).count(),
            frames ? cpu * 1000 / static_cast<double>(frames) : 0};
}

bool screenHolds(std::uint32_t width, std::uint32_t height) {
    auto screen = testing::X11TestScreen::open();
    return screen && screen->geometry().width >= width && screen->geometry().height >= height;
}

void BM_ChangingScreen(benchmark::State& state) {
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    if (!screenHolds(width, height)) {
        state.SkipWithError("the X display is missing or smaller than the area");
        return;
    }
    for (auto _ : state) {
        Animator animator(width, height);
        // The machine's load moves during a run: the two take turns, and each keeps its best turn.
        double fps = 0, cpuMsPerFrame = 0;
        Reference reference;
        Timing best;
        for (int turn = 0; turn < 2; ++turn) {
            ombrel::ThreadPool pool(2, ombrel::ThreadPool::Scheduling::spread); // as the host encodes
            Timing timing;
            std::atomic<std::size_t> frames{0};
            stream(pool, timing, width, height, [&] { std::this_thread::sleep_for(runTime); }, frames);
            pool.stop();
            // From the first frame on, as ffmpeg counts: the encoder's start-up is left out of both.
            const double span = std::chrono::duration<double>(timing.lastFrame - timing.firstFrame).count();
            const double turnFps = frames.load() > 1 ? static_cast<double>(frames.load() - 1) / span : 0;
            state.counters["frames_turn" + std::to_string(turn + 1)] = static_cast<double>(frames.load());
            state.counters["grabs_turn" + std::to_string(turn + 1)] = timing.grabs;
            state.counters["encodes_turn" + std::to_string(turn + 1)] = timing.encodes;
            if (turnFps > fps) {
                fps = turnFps;
                best = timing;
                cpuMsPerFrame = (timing.cpuAtLastFrame - timing.cpuAtFirstFrame) * 1000 / static_cast<double>(frames.load() - 1);
            }
            const auto theirs = ffmpegRun(width, height);
            if (theirs.fps > reference.fps) reference = theirs;
        }
        state.counters["fps"] = fps;
        state.counters["p50_ms"] = percentile(best.latencyMs, 0.5);
        state.counters["p99_ms"] = percentile(best.latencyMs, 0.99);
        state.counters["encoder_p50_ms"] = percentile(best.encoderMs, 0.5);
        state.counters["capture_p50_ms"] = percentile(best.grabMs, 0.5);
        state.counters["capture_p99_ms"] = percentile(best.grabMs, 0.99);
        state.counters["encoder_p99_ms"] = percentile(best.encoderMs, 0.99);
        state.counters["ffmpeg_fps"] = reference.fps;
        state.counters["fps_ratio"] = reference.fps > 0 ? fps / reference.fps : 0;
        // Processor time per frame over all threads in the turn counted: ours from the first frame
        // to the last (with the animator's thread, which costs little: the display server draws),
        // ffmpeg's for its whole run, its start-up included.
        state.counters["cpu_ms_per_frame"] = cpuMsPerFrame;
        state.counters["ffmpeg_cpu_ms_per_frame"] = reference.cpuMsPerFrame;
        state.counters["kbytes_per_frame"] = best.latencyMs.empty() ? 0 : best.bytes / 1000 / static_cast<double>(best.latencyMs.size());
    }
}
BENCHMARK(BM_ChangingScreen)->Args({1920, 1080})->Args({3840, 2160})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One grab of the whole area at its native size after the whole area changed: the picture read
// from the display, the pointer drawn in and the conversion to 4:2:0, as wall time and as this
// process's processor time (the display server's copy is not counted there).
void BM_Grab(benchmark::State& state) {
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    if (!screenHolds(width, height)) {
        state.SkipWithError("the X display is missing or smaller than the area");
        return;
    }
    Animator painter(width, height, false);
    ombrel::ThreadPool pool(1);
    auto queue = pool.makeQueue("capture");
    XcbScreenCaptureSource source(pool.context());
    auto capture = source.open({{0, 0, 0, width, height}, static_cast<int>(width), static_cast<int>(height), true});
    std::atomic<int> changes{0};
    std::promise<void> started;
    queue->post([&] {
        capture->start(queue, [&] { ++changes; }, [](std::string) {});
        started.set_value();
    });
    started.get_future().wait();
    std::vector<double> wallMs;
    double cpu = 0;
    std::size_t step = 0;
    for (auto _ : state) {
        // The whole area changes, and the capture has heard of it, before the grab is timed.
        state.PauseTiming();
        const int before = changes.load();
        painter.step(++step);
        while (changes.load() == before) std::this_thread::sleep_for(100us);
        state.ResumeTiming();
        const double cpuBefore = cpuSeconds();
        std::promise<void> done;
        queue->post([&] {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(capture->grab());
            wallMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            done.set_value();
        });
        done.get_future().wait();
        cpu += cpuSeconds() - cpuBefore;
    }
    state.counters["cpu_ms"] = cpu * 1000 / static_cast<double>(wallMs.size());
    state.counters["p50_ms"] = percentile(wallMs, 0.5);
    state.counters["p99_ms"] = percentile(wallMs, 0.99);
    std::promise<void> stopped;
    queue->post([&] {
        capture->stop();
        stopped.set_value();
    });
    stopped.get_future().wait();
    capture.reset();
    pool.stop();
}
BENCHMARK(BM_Grab)->Args({1920, 1080})->Args({3840, 2160})->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// A still screen after the first frame: the share of one core the whole process uses.
void BM_StillScreen(benchmark::State& state) {
    if (!screenHolds(1920, 1080)) {
        state.SkipWithError("the X display is missing or smaller than the area");
        return;
    }
    auto screen = testing::X11TestScreen::open();
    screen->show(testing::X11TestScreen::pattern(1920, 1080), {0, 0, 0, 1920, 1080});
    for (auto _ : state) {
        ombrel::ThreadPool pool(2, ombrel::ThreadPool::Scheduling::spread); // as the host encodes
        Timing timing;
        std::atomic<std::size_t> frames{0};
        double busy = 0;
        stream(pool, timing, 1920, 1080, [&] {
            // After the first frame and the encoder's start-up.
            while (frames.load() == 0) std::this_thread::sleep_for(10ms);
            std::this_thread::sleep_for(500ms);
            const double before = cpuSeconds();
            std::this_thread::sleep_for(runTime);
            busy = (cpuSeconds() - before) / std::chrono::duration<double>(runTime).count();
        }, frames);
        pool.stop();
        state.counters["core_percent"] = busy * 100;
        state.counters["frames"] = static_cast<double>(frames.load());
    }
}
BENCHMARK(BM_StillScreen)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
