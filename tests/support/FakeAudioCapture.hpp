#pragma once

#include "Velvane/platform/AudioCapture.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velvane::testing {

// A sound capture the test plays: it decides when and how the start ends, hands over samples and
// makes the running capture fail. Tests keep the shared Log to watch every capture made.
class FakeAudioCapture final : public AudioCapture {
public:
    struct Log {
        int made = 0;
        int started = 0;
        int stopped = 0;
        std::optional<ombrel::PCMFormat> format;
        std::uint32_t blockFrames = 0;
        Handlers handlers;
        Started startedCallback;
        bool isStopped = false;

        // What the real capture would do on its thread; nothing once the capture was stopped.
        void succeed();
        void fail(const std::string& text);
        void deliver(ombrel::PCMBuffer samples);
        void endByItself(const std::string& text);
    };

    explicit FakeAudioCapture(std::shared_ptr<Log> log) : log_(std::move(log)) { ++log_->made; }
    ~FakeAudioCapture() override { stop(); }

    static AudioCaptureMaker maker(std::shared_ptr<Log> log) {
        return [log] { return std::make_unique<FakeAudioCapture>(log); };
    }

    void start(ombrel::PCMFormat format, std::uint32_t blockFrames, Handlers handlers, Started started) override;
    void stop() override;

private:
    std::shared_ptr<Log> log_;
    bool stopped_ = false;
};

} // namespace velvane::testing
