#pragma once

#include "Ombrel/runtime/Logger.hpp"
#include "Velvane/platform/AudioCapture.hpp"

#include <cstdint>
#include <optional>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_server_info;
struct pa_sink_info;

namespace velvane {

// Records the monitor of the default output through the sound server's client library (PulseAudio,
// or PipeWire's server for its clients). The server is the one the environment names (PULSE_SERVER,
// else the user's runtime folder); it is never started for us.
//
// The library needs its own event loop, so each capture runs one threaded main loop: every library
// object is touched on that thread or under its lock, and the handlers are called on it.
class PulseAudioCapture final : public AudioCapture {
public:
    // Asked-for fragment: the server hands over sound this often. Its default buffering would delay
    // the sound by seconds.
    static constexpr std::uint32_t fragmentMilliseconds = 10;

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

    ombrel::Logger log_;
    ombrel::PCMFormat format_;
    std::uint32_t blockFrames_ = 0;
    std::optional<ombrel::PCMBuffer> block_; // filling; handed over when full
    Handlers handlers_;
    Started started_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool running_ = false; // the start reported success
    bool ended_ = false;   // a failure was reported; nothing more is
    bool sinkFound_ = false;
};

} // namespace velvane
