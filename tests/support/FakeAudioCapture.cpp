/*
 * Lets a test act out a sound capture through a Log shared with it. start() stores the callbacks
 * in the Log, the Log's methods call them, and stop() clears them so that nothing is reported
 * afterwards.
 */
#include "support/FakeAudioCapture.hpp"

namespace velvane::testing {

void FakeAudioCapture::Log::succeed() {
    if (isStopped || !startedCallback) return;
    // Moved out and cleared before the call, so each start is answered at most once, even if the
    // callback itself reaches back into the capture.
    auto callback = std::move(startedCallback);
    startedCallback = nullptr;
    callback(std::nullopt);
}

void FakeAudioCapture::Log::fail(const std::string& text) {
    if (isStopped || !startedCallback) return;
    auto callback = std::move(startedCallback);
    startedCallback = nullptr;
    callback(text);
}

void FakeAudioCapture::Log::deliver(ombrel::PCMBuffer samples) {
    if (!isStopped && handlers.samples) handlers.samples(std::move(samples));
}

void FakeAudioCapture::Log::endByItself(const std::string& text) {
    if (!isStopped && handlers.stopped) handlers.stopped(text);
}

void FakeAudioCapture::start(ombrel::PCMFormat format, std::uint32_t blockFrames, Handlers handlers,
                             Started started) {
    ++log_->started;
    log_->blockFrames = blockFrames;
    log_->isStopped = false;
    log_->format = format;
    log_->handlers = std::move(handlers);
    log_->startedCallback = std::move(started);
}

void FakeAudioCapture::stop() {
    // The destructor calls stop() too; an explicit stop followed by destruction counts once.
    if (stopped_) return;
    stopped_ = true;
    ++log_->stopped;
    log_->isStopped = true;
    log_->handlers = {};
    log_->startedCallback = nullptr;
}

} // namespace velvane::testing
