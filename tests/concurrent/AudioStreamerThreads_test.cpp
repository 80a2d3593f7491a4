// The sound streamer with a capture that runs on a thread of its own, as the real one does: samples,
// the start's report and a failure arrive from that thread while the owner stops or drops the
// streamer from another.

#include "Velvane/capture/DesktopAudioStreamerFactory.hpp"

#include "Ombrel/runtime/ThreadPool.hpp"
#include "support/Tone.hpp"
#include "support/WaitableLog.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace velvane;
using namespace velvane::testing;
using namespace std::chrono_literals;

namespace {

// Reports its start, then hands over a block every few hundred microseconds from its own thread,
// and after `failAfter` blocks (if set) ends by itself, as a capture whose server went away.
class ThreadedCapture final : public AudioCapture {
public:
    explicit ThreadedCapture(int failAfter) : failAfter_(failAfter) {}
    ~ThreadedCapture() override { stop(); }

    void start(ombrel::PCMFormat format, std::uint32_t blockFrames, Handlers handlers, Started started) override {
        thread_ = std::thread([this, format, blockFrames, handlers = std::move(handlers), started = std::move(started)] {
            started(std::nullopt);
            for (int block = 0; !stopping_; ++block) {
                if (block == failAfter_) {
                    handlers.stopped("The sound capture stopped.");
                    return;
                }
                handlers.samples(sine(format, std::uint32_t(block) * blockFrames, blockFrames, 1000, 0.5f));
                std::this_thread::sleep_for(200us);
            }
        });
    }
    void stop() override {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    const int failAfter_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

class CountingFlow final : public ombrel::MediaFlow {
public:
    void send(std::span<const ombrel::Bytes> datagrams) override { sent += datagrams.size(); }
    void cancel() override { cancelled = true; }
    bool isCancelled() const override { return cancelled; }
    std::atomic<std::size_t> sent{0};
    std::atomic<bool> cancelled{false};
};

} // namespace

TEST(AudioStreamerThreads, StopsDropsAndFailuresRacingTheCaptureThreadEndCleanly) {
    ombrel::ThreadPool pool(3);
    auto main = pool.makeQueue("main");
    ombrel::SessionKeys keys;
    auto sender = std::make_shared<ombrel::MediaSender>(1, keys);
    auto flow = std::make_shared<CountingFlow>();
    sender->attach(flow);

    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const int failAfter = round % 4 == 0 ? round % 7 : -1;
        DesktopAudioStreamerFactory factory(pool, [failAfter] { return std::make_unique<ThreadedCapture>(failAfter); });
        // Shared: a report already on its way may land after the round.
        auto errors = std::make_shared<ombrel::WaitableLog<int>>();
        auto starts = std::make_shared<ombrel::WaitableLog<bool>>();
        auto streamer = factory.makeAudioStreamer(sender, main, [errors](std::string) { errors->push(1); });
        streamer->start([starts](AudioStreaming::StartResult) { starts->push(true); });
        std::this_thread::sleep_for(std::chrono::microseconds(round * 150));
        if (round % 3 == 0) {
            streamer.reset(); // dropped without stop
        } else {
            streamer->stop();
            ASSERT_TRUE(starts->waitForCount(1, 10s)) << "a start always reports once it was stopped";
            streamer.reset();
        }
        // Whatever raced, the failure is reported at most once.
        EXPECT_LE(errors->size(), 1u);
    }
    // How much sound got through before each stop depends on the machine's speed (none at all is
    // possible under a sanitizer), so it is not checked here; the streamer tests check delivery.
    pool.stop();
}
