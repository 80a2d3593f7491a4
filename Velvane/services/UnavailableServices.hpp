/*
 * Implements the service interfaces without any desktop support behind them, so the server can
 * call them without checking for a missing service. Captures and launches report failure through
 * their callbacks, while the other calls do nothing or return fixed or remembered values. Input
 * and the clipboard hold a little state so that getters agree with earlier setters. The
 * application catalogue needs the main queue, and the streamers use the completion queue given to
 * their factory.
 */
#pragma once

#include "Velvane/services/AppCataloging.hpp"
#include "Velvane/services/AudioStreaming.hpp"
#include "Velvane/services/ClipboardMonitoring.hpp"
#include "Velvane/services/DisplayScaling.hpp"
#include "Velvane/services/InputInjection.hpp"
#include "Velvane/services/RemoteAccessHosting.hpp"
#include "Velvane/services/ScreenStreaming.hpp"

#include "Ombrel/runtime/Logger.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <string_view>

namespace velvane {

// Stand-ins for a service this build cannot offer on this machine. Each one says so honestly: a
// capture start fails with the service's own failure text, input is dropped (and logged once),
// the catalogue is empty, no display mode is ever changed. None pretends to work.
namespace unavailable {

// What a capture reports when it cannot find anything to capture.
inline constexpr std::string_view displayNotFound = "The display to stream wasn't found.";

// Makes a new streamer for each call, so a retry gets its own failure report on the queue passed
// with that call.
class ScreenStreamers final : public ScreenStreamerFactory {
public:
    std::shared_ptr<ScreenStreaming> makeScreenStreamer(std::shared_ptr<ombrel::MediaSender> sender,
                                                        ombrel::VideoRequest request, std::uint32_t displayID,
                                                        ombrel::QueuePtr completionQueue,
                                                        std::function<void(std::string)> onError) override;
};

class AudioStreamers final : public AudioStreamerFactory {
public:
    std::shared_ptr<AudioStreaming> makeAudioStreamer(std::shared_ptr<ombrel::MediaSender> sender,
                                                      ombrel::QueuePtr completionQueue,
                                                      std::function<void(std::string)> onError) override;
};

// Drops events but remembers the display and the last sign of life, so code that sets these values
// reads the same ones back.
class Input final : public InputInjection {
public:
    void handle(const ombrel::InputEvent& event) override;
    // Nothing to release: handle and pressKey never hold a button or key down, and no key repeat
    // is started.
    void releaseAll() override {}
    void pressKey(std::uint16_t keyCode, ombrel::KeyModifiers modifiers) override;
    std::uint32_t displayID() const override { return displayID_; }
    void setDisplayID(std::uint32_t displayID) override { displayID_ = displayID; }
    ombrel::TimePoint lastHeardAt() const override { return lastHeardAt_; }
    void setLastHeardAt(ombrel::TimePoint time) override { lastHeardAt_ = time; }

private:
    void noteDropped();

    ombrel::Logger log_{std::string(ombrel::Logger::applicationName), "Input"};
    // A plain flag is enough because the interface confines input to the main queue.
    bool logged_ = false;
    std::uint32_t displayID_ = 0;
    ombrel::TimePoint lastHeardAt_{};
};

// Tracks only whether watching was started. A caller that checks isRunning sees its own start and
// stop calls reflected, although no change is reported.
class Clipboard final : public ClipboardMonitoring {
public:
    // The callback is discarded, not stored, so whatever it captured is released and it is never
    // called.
    void setOnChange(std::function<void(const ombrel::ClipboardContent&)>) override {}
    void start() override { running_ = true; }
    void stop() override { running_ = false; }
    bool isRunning() const override { return running_; }
    void write(const ombrel::ClipboardContent&) override {}

private:
    bool running_ = false;
};

class Apps final : public AppCataloging {
public:
    explicit Apps(ombrel::QueuePtr mainQueue) : mainQueue_(std::move(mainQueue)) {}
    void load(std::function<void(std::vector<Entry>)> completion) override;
    void launch(const Entry& entry, std::function<void(std::string error)> completion) override;

private:
    // load posts its empty list here, since the interface promises completion on the main queue;
    // launch does not use it.
    ombrel::QueuePtr mainQueue_;
};

// The three empty sets agree with one another: no display would be affected, none was changed by
// apply, and none is currently switched.
class Scaler final : public DisplayScaling {
public:
    DisplaySet affectedDisplays(const DisplaySet&) override { return {}; }
    DisplaySet apply(const DisplaySet&) override { return {}; }
    DisplaySet changedDisplays() const override { return {}; }
    void clearFailures() override {}
};

class RemoteAccess final : public RemoteAccessHosting {
public:
    // The status is constant, so the inherited setStatusObserver, which ignores its observer, is
    // enough: no assignment ever happens that it would have to report.
    Status status() const override { return Status::unavailableInThisBuild; }
    // The session handler is dropped, so no session is ever handed to the server.
    void start(SessionHandler) override {}
};

} // namespace unavailable

} // namespace velvane
