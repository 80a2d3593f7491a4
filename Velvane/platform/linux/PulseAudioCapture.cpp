#include "Velvane/platform/linux/PulseAudioCapture.hpp"

#include "Velvane/platform/AudioCaptureTexts.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cstring>

namespace velvane {

PulseAudioCapture::PulseAudioCapture() : log_(std::string(ombrel::Logger::applicationName), "AudioCapture") {}

PulseAudioCapture::~PulseAudioCapture() { stop(); }

void PulseAudioCapture::start(ombrel::PCMFormat format, std::uint32_t blockFrames, Handlers handlers,
                              Started started) {
    format_ = format;
    blockFrames_ = blockFrames;
    handlers_ = std::move(handlers);
    started_ = std::move(started);
    if (blockFrames_ == 0 || format_.channelCount == 0 || format_.channelCount > PA_CHANNELS_MAX || format_.sampleRate <= 0 ||
        format_.sampleRate > PA_RATE_MAX) {
        fail(AudioCaptureTexts::captureNotStarted, "unusable format");
        return;
    }

    loop_ = pa_threaded_mainloop_new();
    if (loop_) context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Quorin");
    if (!loop_ || !context_) {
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
    if (pa_threaded_mainloop_start(loop_) < 0) {
        fail(AudioCaptureTexts::captureNotStarted, "no thread for the sound server's loop");
        stop();
    }
}

void PulseAudioCapture::stop() {
    if (!loop_) return;
    // Quiet every object first so no handler runs while the loop winds down, then join the loop's
    // thread and free the objects on ours.
    pa_threaded_mainloop_lock(loop_);
    if (stream_) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
    }
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    if (stream_) pa_stream_unref(stream_);
    if (context_) pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
    stream_ = nullptr;
    context_ = nullptr;
    loop_ = nullptr;
    ended_ = true;
}

void PulseAudioCapture::onContextState() {
    switch (pa_context_get_state(context_)) {
    case PA_CONTEXT_READY: {
        auto callback = [](pa_context*, const pa_server_info* info, void* self) {
            static_cast<PulseAudioCapture*>(self)->onServerInfo(info);
        };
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
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragmentMilliseconds * PA_USEC_PER_MSEC, &spec));
    if (pa_stream_connect_record(stream_, source, &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
        fail(AudioCaptureTexts::captureNotStarted, pa_strerror(pa_context_errno(context_)));
    }
}

void PulseAudioCapture::onStreamState() {
    switch (pa_stream_get_state(stream_)) {
    case PA_STREAM_READY:
        if (ended_ || running_) return;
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
    while (pa_stream_readable_size(stream_) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) return;
        // A hole (no data for that stretch) is skipped: the encoder just sees less sound.
        if (data && running_ && !ended_ && handlers_.samples) {
            // The server hands over a few milliseconds at a time; cut the sound into whole blocks
            // so the consumer wakes once per block.
            const auto* interleaved = static_cast<const float*>(data);
            std::size_t frames = bytes / frameBytes;
            while (frames > 0) {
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
}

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
