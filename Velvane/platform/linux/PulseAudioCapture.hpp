#pragma once

#include "Ombrel/runtime/Logger.hpp"
#include "Velvane/platform/AudioCapture.hpp"
#include "Velvane/platform/linux/PulseEventLoop.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct pa_context;
struct pa_stream;
struct pa_server_info;
struct pa_sink_info;

namespace velvane {

// Records the monitor of the default output through the sound server's client library (PulseAudio,
// or PipeWire's server for its clients). The server is the one the environment names (PULSE_SERVER,
// else the user's runtime folder); it is never started for us.
//
// The library needs its own event loop, so each capture runs one on a thread of its own ("SoundCapture"):
// every library object is touched on that thread or under `mutex_`, which the thread holds except
// while it waits, and the handlers are called on it.
//
// The server hands sound over as often as the output renders, in pieces that can be a few
// milliseconds or a single frame, whatever fragment is asked for. Waking for each piece cost more
// than the rest of the path together, so while a block is part-filled the loop does not wait on
// the server before the block's remaining frames can have played: it wakes about once per block
// and takes the pieces that came meanwhile in one go.
class PulseAudioCapture final : public AudioCapture {
public:
    // Asked-for fragment, which with latency adjustment also sets how far behind the output the
    // server's monitor may fall. Its default buffering would delay the sound by seconds.
    static constexpr std::uint32_t fragmentMilliseconds = 10;
    // How much later than the block's missing frames can have played the loop looks again. The
    // server hands the monitor's sound over a little after it played (about 1.5 ms on a null sink),
    // and waking before it came cost a second wake-up for the same block.
    static constexpr std::chrono::microseconds holdOffMargin{2000};
    // Name of the capture's thread.
    static constexpr const char* threadName = "SoundCapture";

    PulseAudioCapture();
    ~PulseAudioCapture() override;
    PulseAudioCapture(const PulseAudioCapture&) = delete;
    PulseAudioCapture& operator=(const PulseAudioCapture&) = delete;

    void start(ombrel::PCMFormat format, std::uint32_t blockFrames, Handlers handlers, Started started) override;
    void stop() override;

private:
    // Below: on the loop's thread (or under its lock).
    void onContextState();
    void onServerInfo(const pa_server_info* info);
    void onSinkInfo(const pa_sink_info* info, int eol);
    void connectStream(const char* source);
    void onStreamState();
    void onReadable();
    void fail(std::string_view text, const char* detail);
    void run();

    ombrel::Logger log_;
    ombrel::PCMFormat format_;
    std::uint32_t blockFrames_ = 0;
    std::optional<ombrel::PCMBuffer> block_; // filling; handed over when full
    Handlers handlers_;
    Started started_;
    std::unique_ptr<PulseEventLoop> loop_;
    std::thread thread_;
    std::mutex mutex_;
    // While a block is part-filled, when its missing frames can have played: the loop does not
    // wait on the server before. Loop's thread only.
    std::chrono::steady_clock::time_point holdUntil_{};
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool running_ = false; // the start reported success
    bool ended_ = false;   // a failure was reported; nothing more is
    bool sinkFound_ = false;
};

} // namespace velvane
