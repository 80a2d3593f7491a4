/*
 * Records what the default output plays, through a chain of callbacks on the loop's thread: the
 * connected context asks for the server's default sink, the sink's answer names its monitor, and a
 * record stream on that monitor reports the start. Arriving pieces are then split by channel and
 * gathered into blocks of a fixed length for the consumer. Failures end in one function that
 * reports the first and silences the rest. Teardown belongs to stop(), which quiets the library,
 * joins the thread and then frees the objects.
 */
#include "Velvane/platform/linux/PulseAudioCapture.hpp"

#include "Velvane/platform/AudioCaptureTexts.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include <pthread.h>

namespace velvane {

PulseAudioCapture::PulseAudioCapture() : log_(std::string(ombrel::Logger::applicationName), "AudioCapture") {}

// The loop's thread uses the members, so it has to be joined before they are destroyed.
PulseAudioCapture::~PulseAudioCapture() { stop(); }

void PulseAudioCapture::start(ombrel::PCMFormat format, std::uint32_t blockFrames, Handlers handlers,
                              Started started) {
    format_ = format;
    blockFrames_ = blockFrames;
    handlers_ = std::move(handlers);
    started_ = std::move(started);
    // Later steps rely on these limits: a block of 0 frames would keep the copy loop in
    // onReadable() from advancing, the rate is a divisor there, and the channel count is narrowed
    // to 8 bits in connectStream().
    if (blockFrames_ == 0 || format_.channelCount == 0 || format_.channelCount > PA_CHANNELS_MAX || format_.sampleRate <= 0 ||
        format_.sampleRate > PA_RATE_MAX) {
        fail(AudioCaptureTexts::captureNotStarted, "unusable format");
        return;
    }

    try {
        loop_ = std::make_unique<PulseEventLoop>();
    } catch (const std::system_error& error) {
        fail(AudioCaptureTexts::captureNotStarted, error.what());
        return;
    }
    // The context is created and connected before the loop's thread exists, so this part needs no
    // lock.
    context_ = pa_context_new(loop_->api(), "Quorin");
    if (!context_) {
        fail(AudioCaptureTexts::captureNotStarted, "no memory");
        stop();
        return;
    }
    pa_context_set_state_callback(
        context_, [](pa_context*, void* self) { static_cast<PulseAudioCapture*>(self)->onContextState(); }, this);
    // The server the environment names; a server that is not running is a failure, never started here.
    // (A refusal may already have been reported through the state callback; fail() reports once.)
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        fail(AudioCaptureTexts::serverUnavailable, pa_strerror(pa_context_errno(context_)));
        stop();
        return;
    }
    try {
        // Started last: from here on the library's objects may be touched only on that thread or
        // under mutex_.
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        fail(AudioCaptureTexts::captureNotStarted, "no thread for the sound server's loop");
        stop();
    }
}

// Must not be called from a handler: the loop's thread holds mutex_ while handlers run, and this
// function both takes that mutex and joins that thread. Without a loop there is nothing to undo,
// so a second call does nothing.
void PulseAudioCapture::stop() {
    if (!loop_) return;
    // Quiet every object first so no handler runs while the loop winds down, then join the loop's
    // thread and free the objects on ours.
    {
        std::lock_guard lock(mutex_);
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
        }
        loop_->quit();
    }
    // Joined with the mutex released, because the loop has to take it again after its wait before
    // it can see the quit flag.
    if (thread_.joinable()) thread_.join();
    if (stream_) pa_stream_unref(stream_);
    if (context_) pa_context_unref(context_);
    // The loop goes after the unrefs, since the context and stream give back their events through
    // its api.
    loop_.reset();
    stream_ = nullptr;
    context_ = nullptr;
    // Nothing sets this back to false, so one object serves one capture.
    ended_ = true;
}

void PulseAudioCapture::run() {
    ::pthread_setname_np(::pthread_self(), threadName);
    // Held for the whole run; the loop lets go of it only while waiting. The exchange below hands
    // each hold-off over once and leaves the clock's epoch, a past time that means no hold.
    std::unique_lock lock(mutex_);
    // A stop() during a hold-off is seen when it ends, at most one block later.
    loop_->run(lock, [this] { return std::exchange(holdUntil_, {}); });
}

void PulseAudioCapture::onContextState() {
    switch (pa_context_get_state(context_)) {
    case PA_CONTEXT_READY: {
        auto callback = [](pa_context*, const pa_server_info* info, void* self) {
            static_cast<PulseAudioCapture*>(self)->onServerInfo(info);
        };
        // Dropping the reference does not cancel the request; the answer still reaches the
        // callback.
        if (pa_operation* op = pa_context_get_server_info(context_, callback, this)) {
            pa_operation_unref(op);
        } else {
            fail(AudioCaptureTexts::captureNotStarted, pa_strerror(pa_context_errno(context_)));
        }
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        fail(running_ ? AudioCaptureTexts::captureFailed : AudioCaptureTexts::serverUnavailable,
             pa_strerror(pa_context_errno(context_)));
        break;
    default:
        break;
    }
}

void PulseAudioCapture::onServerInfo(const pa_server_info* info) {
    // An answer may still arrive after a failure was reported.
    if (ended_) return;
    if (!info || !info->default_sink_name || !*info->default_sink_name) {
        fail(AudioCaptureTexts::outputNotFound, "no default output");
        return;
    }
    auto callback = [](pa_context*, const pa_sink_info* sink, int eol, void* self) {
        static_cast<PulseAudioCapture*>(self)->onSinkInfo(sink, eol);
    };
    if (pa_operation* op = pa_context_get_sink_info_by_name(context_, info->default_sink_name, callback, this)) {
        pa_operation_unref(op);
    } else {
        fail(AudioCaptureTexts::outputNotFound, pa_strerror(pa_context_errno(context_)));
    }
}

// The library calls this with eol 0 for the sink, then once more with a positive eol and no sink;
// a negative eol is an error. After a good answer, sinkFound_ makes the closing call harmless. A
// sink without a monitor name leaves it false, so the closing call reports the failure.
void PulseAudioCapture::onSinkInfo(const pa_sink_info* info, int eol) {
    if (ended_) return;
    if (eol < 0 || (eol > 0 && !sinkFound_)) {
        // The default output went away between the two questions, or cannot be listed.
        fail(AudioCaptureTexts::outputNotFound, "the default output has no monitor");
        return;
    }
    if (eol > 0 || sinkFound_ || !info || !info->monitor_source_name) return;
    sinkFound_ = true;
    connectStream(info->monitor_source_name);
}

void PulseAudioCapture::connectStream(const char* source) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<std::uint32_t>(format_.sampleRate);
    spec.channels = static_cast<std::uint8_t>(format_.channelCount);
    pa_channel_map map;
    pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(context_, "Sound for a phone", &spec, &map);
    if (!stream_) {
        fail(AudioCaptureTexts::captureNotStarted, pa_strerror(pa_context_errno(context_)));
        return;
    }
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* self) { static_cast<PulseAudioCapture*>(self)->onStreamState(); }, this);
    pa_stream_set_read_callback(
        stream_, [](pa_stream*, std::size_t, void* self) { static_cast<PulseAudioCapture*>(self)->onReadable(); },
        this);

    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes); // (uint32_t)-1: the server's choice
    // Counted in bytes: for 48 kHz stereo floats, 10 ms is 480 frames of 8 bytes, or 3840.
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragmentMilliseconds * PA_USEC_PER_MSEC, &spec));
    if (pa_stream_connect_record(stream_, source, &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
        fail(AudioCaptureTexts::captureNotStarted, pa_strerror(pa_context_errno(context_)));
    }
}

void PulseAudioCapture::onStreamState() {
    switch (pa_stream_get_state(stream_)) {
    case PA_STREAM_READY:
        if (ended_ || running_) return;
        // Set before the callback, so that any later failure goes to handlers_.stopped and
        // started_ is not called twice.
        running_ = true;
        if (started_) started_(std::nullopt);
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        fail(running_ ? AudioCaptureTexts::captureFailed : AudioCaptureTexts::captureNotStarted,
             pa_strerror(pa_context_errno(context_)));
        break;
    default:
        break;
    }
}

void PulseAudioCapture::onReadable() {
    const std::size_t channels = format_.channelCount;
    const std::size_t frameBytes = channels * sizeof(float);
    // Every piece that has come, one at a time; a peek with nothing left gives no bytes.
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        // Leaves without a drop, as there is no piece to drop. A hole has bytes but no data, so it
        // goes on to the drop below; otherwise the next peek would return it again.
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) break;
        // A hole (no data for that stretch) is skipped: the encoder just sees less sound.
        if (data && running_ && !ended_ && handlers_.samples) {
            // Cut the sound into whole blocks so the consumer wakes once per block.
            const auto* interleaved = static_cast<const float*>(data);
            std::size_t frames = bytes / frameBytes;
            while (frames > 0) {
                // A part-filled block outlives the call and is continued by the next piece. With
                // blocks of 960 frames and 700 filled, a piece of 480 gives 260 to this block and
                // 220 to a new one.
                if (!block_) block_.emplace(format_, blockFrames_);
                const std::uint32_t filled = block_->frameLength();
                const auto take = static_cast<std::uint32_t>(std::min<std::size_t>(frames, blockFrames_ - filled));
                for (std::size_t c = 0; c < channels; ++c) {
                    auto out = block_->floatChannel(static_cast<std::uint32_t>(c)).subspan(filled, take);
                    for (std::uint32_t f = 0; f < take; ++f) out[f] = interleaved[f * channels + c];
                }
                block_->setFrameLength(filled + take);
                interleaved += std::size_t(take) * channels;
                frames -= take;
                if (block_->frameLength() == blockFrames_) {
                    handlers_.samples(std::move(*block_));
                    block_.reset();
                }
            }
        }
        pa_stream_drop(stream_);
    }
    // Nothing more can fill the block before its missing frames have played: wait that long before
    // listening to the server again.
    if (running_ && !ended_) {
        // With 220 of 960 frames filled at 48 kHz, 740 are missing: about 15.4 ms, plus the 2 ms
        // margin. With no block begun, a whole block's time is waited. Before running_ is set
        // there is no hold, so the start is not delayed.
        const std::uint32_t missing = blockFrames_ - (block_ ? block_->frameLength() : 0);
        holdUntil_ = std::chrono::steady_clock::now() + holdOffMargin +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(double(missing) / format_.sampleRate));
    }
}

// Frees nothing, because it mostly runs inside the library's callbacks; the objects stay until
// stop(). ended_ is set before the report, so a failure raised meanwhile stays silent.
void PulseAudioCapture::fail(std::string_view text, const char* detail) {
    if (ended_) return;
    ended_ = true;
    log_.info(std::string(text) + " (" + (detail ? detail : "unknown") + ")");
    if (running_) {
        if (handlers_.stopped) handlers_.stopped(std::string(text));
    } else if (started_) {
        started_(std::string(text));
    }
}

} // namespace velvane
