#pragma once

#include "Velvane/services/AppCataloging.hpp"
#include "Velvane/services/AudioStreaming.hpp"
#include "Velvane/services/ClipboardMonitoring.hpp"
#include "Velvane/services/DisplayScaling.hpp"
#include "Velvane/services/InputInjection.hpp"
#include "Velvane/services/RemoteAccessHosting.hpp"
#include "Velvane/services/ScreenStreaming.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velvane {

// Recording fakes of the capture and input services: they touch nothing and keep what the server
// asked of them, for the test to read and to complete.

class RecordingInjector final : public InputInjection {
public:
    // What happened, in order: "event", "releaseAll", "pressKey".
    std::vector<std::string> calls;
    std::vector<ombrel::InputEvent> events;
    // Runs parallel to events: entry i is the display that was set when events[i] arrived, even if
    // setDisplayID has changed it since.
    std::vector<std::uint32_t> eventDisplays; // displayID at each handle()
    std::function<void()> onHandle;            // for timing an event's arrival

    void handle(const ombrel::InputEvent& event) override {
        calls.push_back("event");
        events.push_back(event);
        eventDisplays.push_back(displayID_);
        // Runs last, so the callback already finds this event in calls, events and eventDisplays.
        if (onHandle) onHandle();
    }
    void releaseAll() override { calls.push_back("releaseAll"); }
    void pressKey(std::uint16_t, ombrel::KeyModifiers) override { calls.push_back("pressKey"); }
    std::uint32_t displayID() const override { return displayID_; }
    void setDisplayID(std::uint32_t id) override { displayID_ = id; }
    ombrel::TimePoint lastHeardAt() const override { return lastHeardAt_; }
    void setLastHeardAt(ombrel::TimePoint time) override { lastHeardAt_ = time; }

private:
    std::uint32_t displayID_ = 0;
    // Starts at the clock's epoch and moves only through setLastHeardAt; handling an event does
    // not update it.
    ombrel::TimePoint lastHeardAt_{};
};

// A clipboard whose changes come from the test, which calls onChange itself. Writing only adds to
// written and does not trigger onChange, and start and stop do no more than flip running.
class RecordingClipboard final : public ClipboardMonitoring {
public:
    std::function<void(const ombrel::ClipboardContent&)> onChange;
    std::vector<ombrel::ClipboardContent> written;
    bool running = false;

    void setOnChange(std::function<void(const ombrel::ClipboardContent&)> handler) override { onChange = std::move(handler); }
    void start() override { running = true; }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }
    void write(const ombrel::ClipboardContent& content) override { written.push_back(content); }
};

class RecordingAppCatalog final : public AppCataloging {
public:
    std::vector<Entry> entries;
    // Completions wait here until finishLoads, so a test can look at the state while a load is
    // still under way.
    std::vector<std::function<void(std::vector<Entry>)>> pendingLoads;
    std::vector<std::string> launched;

    void load(std::function<void(std::vector<Entry>)> completion) override { pendingLoads.push_back(std::move(completion)); }
    void launch(const Entry& entry, std::function<void(std::string)> completion) override {
        launched.push_back(entry.info.bundleID);
        // Unlike load, a launch completes at once, inside the call, with an empty string.
        completion({});
    }
    // Completes every load with `entries`.
    void finishLoads() {
        // Takes the list out first: a completion may call load again, which would otherwise grow
        // the vector during the loop. Such a new load stays pending until the next finishLoads.
        auto loads = std::move(pendingLoads);
        pendingLoads.clear();
        for (auto& load : loads) load(entries);
    }
};

// A scaler over a table of displays that have a larger mode.
class RecordingScaler final : public DisplayScaling {
public:
    DisplaySet withLargerMode;   // displays a larger mode exists for
    DisplaySet switched;         // displays currently in their larger mode
    DisplaySet failing;          // displays whose switch fails (remembered until clearFailures)
    DisplaySet failed;
    std::vector<DisplaySet> applied; // every apply(keep)
    int clearedFailures = 0;

    // Predicts what apply would change, without changing it. With switched {1}, withLargerMode {1,
    // 2} and keep {2}, display 1 would go back and display 2 would switch, so the result is {1,
    // 2}. A display listed in failing still counts until an apply has moved it into failed.
    DisplaySet affectedDisplays(const DisplaySet& keep) override {
        DisplaySet result;
        for (auto d : switched) {
            if (!keep.count(d) && !failed.count(d)) result.insert(d);
        }
        for (auto d : keep) {
            if (!switched.count(d) && withLargerMode.count(d) && !failed.count(d)) result.insert(d);
        }
        return result;
    }
    DisplaySet apply(const DisplaySet& keep) override {
        applied.push_back(keep);
        DisplaySet changed;
        // Switches back the displays that are no longer kept. The iterator comes from erase, since
        // the erased one is invalid.
        for (auto it = switched.begin(); it != switched.end();) {
            if (!keep.count(*it)) {
                changed.insert(*it);
                it = switched.erase(it);
            } else {
                ++it;
            }
        }
        for (auto d : keep) {
            // Already switched, without a larger mode, or failed earlier: no new attempt, so such
            // a display is not reported as changed.
            if (switched.count(d) || !withLargerMode.count(d) || failed.count(d)) continue;
            if (failing.count(d)) {
                // Remembered so that later calls skip it. With keep {2} and failing {2}, the first
                // apply puts 2 into failed and returns nothing for it; affectedDisplays({2}) then
                // leaves it out.
                failed.insert(d);
                continue;
            }
            switched.insert(d);
            changed.insert(d);
        }
        return changed;
    }
    DisplaySet changedDisplays() const override { return switched; }
    void clearFailures() override {
        ++clearedFailures;
        // Only the memory of failures goes. A display still in failing fails again at the next
        // apply that keeps it.
        failed.clear();
    }
};

// A capture that never produces frames. It stores the start completion until finishStart, and stop
// only sets a flag: it neither completes a pending start nor drops the callbacks.
class RecordingScreenStreamer final : public ScreenStreaming {
public:
    ombrel::VideoRequest request;
    std::uint32_t displayID = 0;
    std::function<void(std::string)> onError;
    std::function<void(std::optional<StreamStartFailure>)> done;
    bool stopped = false;
    int keyframes = 0;

    void start(std::function<void(std::optional<StreamStartFailure>)> d) override { done = std::move(d); }
    void requestKeyframe() override { ++keyframes; }
    void stop() override { stopped = true; }
    // The start's outcome, as the capture would report it.
    void finishStart(std::optional<StreamStartFailure> failure = std::nullopt) {
        // Moved out and cleared before the call, so the outcome is delivered once per start and
        // the callback may itself call start again. Without a pending start nothing happens.
        auto d = std::move(done);
        done = nullptr;
        if (d) d(std::move(failure));
    }
};

class RecordingScreenStreamers final : public ScreenStreamerFactory {
public:
    std::vector<std::shared_ptr<RecordingScreenStreamer>> made;

    std::shared_ptr<ScreenStreaming> makeScreenStreamer(std::shared_ptr<ombrel::MediaSender>, ombrel::VideoRequest request,
                                                        std::uint32_t displayID, ombrel::QueuePtr,
                                                        std::function<void(std::string)> onError) override {
        auto streamer = std::make_shared<RecordingScreenStreamer>();
        streamer->request = request;
        streamer->displayID = displayID;
        streamer->onError = std::move(onError);
        // Kept in creation order, so made.back() is the newest streamer. The shared pointer also
        // keeps it readable after the server has let go.
        made.push_back(streamer);
        return streamer;
    }
};

class RecordingAudioStreamer final : public AudioStreaming {
public:
    std::function<void(std::string)> onError;
    std::function<void(StartResult)> done;
    bool stopped = false;

    void start(std::function<void(StartResult)> d) override { done = std::move(d); }
    void stop() override { stopped = true; }
    void finishStart(StartResult result) {
        // Same order as in the screen streamer: done is emptied before the call, so a second
        // finishStart does nothing and a start made from the callback is kept.
        auto d = std::move(done);
        done = nullptr;
        if (d) d(std::move(result));
    }
};

class RecordingAudioStreamers final : public AudioStreamerFactory {
public:
    std::vector<std::shared_ptr<RecordingAudioStreamer>> made;

    std::shared_ptr<AudioStreaming> makeAudioStreamer(std::shared_ptr<ombrel::MediaSender>, ombrel::QueuePtr,
                                                      std::function<void(std::string)> onError) override {
        auto streamer = std::make_shared<RecordingAudioStreamer>();
        streamer->onError = std::move(onError);
        made.push_back(streamer);
        return streamer;
    }
};

// Remote access that stays in the starting state; the test brings in sessions by calling
// onSession.
class RecordingRemoteAccess final : public RemoteAccessHosting {
public:
    SessionHandler onSession;
    int starts = 0;
    Status status() const override { return Status::starting; }
    void start(SessionHandler handler) override {
        ++starts;
        // The first handler stays: a repeated start raises the counter but does not replace it.
        if (!onSession) onSession = std::move(handler);
    }
};

} // namespace velvane
