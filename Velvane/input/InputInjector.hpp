#pragma once

#include "Ombrel/protocol/InputEvent.hpp"
#include "Ombrel/runtime/Queue.hpp"
#include "Velvane/input/DisplayBoundsLookup.hpp"
#include "Velvane/platform/EventPoster.hpp"
#include "Velvane/platform/InputSettings.hpp"
#include "Velvane/platform/KeyboardLayout.hpp"
#include "Velvane/services/InputInjection.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace velvane {

// Turns the input owner's remote input into synthetic desktop input: pointer moves, buttons,
// clicks with click counting, scrolling, key strokes, held keys with repeat, typed text, edits
// and media keys. Lives on the main queue; the poster, layout and settings are used only there.
//
// Long texts are typed in slices that give the queue back between them; input, releases and
// strokes that arrive meanwhile wait behind the text, in order.
class InputInjector final : public InputInjection {
public:
    struct Platform {
        EventPoster& poster;
        KeyboardLayout& layout;
        InputSettings& settings;
    };

    // The longest silence of the input owner after which a held key stops repeating.
    static constexpr ombrel::Duration repeatSilenceLimit = std::chrono::seconds(2);
    static constexpr ombrel::Duration minimumRepeatInterval = std::chrono::milliseconds(10);
    // Clicks closer than this many points may count as one multiple click.
    static constexpr double clickDistanceLimit = 6.0;
    // Events (a Unicode stroke counting one per UTF-16 unit) posted per slice of a long text.
    static constexpr std::size_t typingSliceBudget = 64;

    InputInjector(ombrel::QueuePtr queue, Platform platform, DisplayBoundsLookup displays);
    ~InputInjector() override;
    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;

    void handle(const ombrel::InputEvent& event) override;
    void releaseAll() override;
    void pressKey(std::uint16_t keyCode, ombrel::KeyModifiers modifiers) override;

    std::uint32_t displayID() const override { return displayID_; }
    void setDisplayID(std::uint32_t displayID) override { displayID_ = displayID; }
    ombrel::TimePoint lastHeardAt() const override { return lastHeardAt_; }
    void setLastHeardAt(ombrel::TimePoint time) override { lastHeardAt_ = time; }

    // For tests: the keys held through key changes, and whether a text is still being typed.
    const std::set<std::uint16_t>& heldKeys() const { return heldKeys_; }
    bool isTyping() const { return typingNext_ < typing_.size(); }

private:
    struct LastClick {
        ombrel::TimePoint time;
        DesktopPoint location;
        ombrel::MouseButton button;
        std::int64_t count;
    };

    void perform(const ombrel::InputEvent& event, std::uint32_t display);
    // Runs `work` now, or behind the text being typed.
    void runInOrder(std::function<void()> work);

    // Pointer side.
    DesktopPoint pointerLocation();
    std::optional<DisplayRect> boundsOf(std::uint32_t display) const;
    void moveCursor(DesktopPoint target, double dx, double dy, std::uint32_t display);
    void postButton(ombrel::MouseButton button, bool down, std::int64_t clickState);
    void click(ombrel::MouseButton button);
    void scroll(double dx, double dy);
    void releaseNow();

    // Key side.
    void keyChange(std::uint16_t code, bool down);
    std::uint64_t flagsFor(std::uint16_t code) const;
    void startRepeat(std::uint16_t code);
    void stopRepeat();
    void repeatDue(std::uint16_t code, ombrel::Duration interval);
    void mediaKey(ombrel::MacMediaKey key);

    // Text side.
    const KeyboardLayoutKeys* layoutKeys();
    void type(std::vector<PostedEvent> events);
    void typeSlice();

    ombrel::QueuePtr queue_;
    Platform platform_;
    DisplayBoundsLookup displays_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::uint32_t displayID_ = 0;
    bool leftButtonDown_ = false;
    bool rightButtonDown_ = false;
    std::optional<LastClick> lastClick_;
    DesktopPoint scrollRemainder_;
    // Where the last move put the pointer: a desktop that keeps whole pixels reads it back
    // rounded, and sub-pixel moves must add up instead of being lost.
    std::optional<DesktopPoint> lastMoveTarget_;
    std::set<std::uint16_t> heldKeys_;
    std::optional<std::uint16_t> repeatingKey_;
    ombrel::Timer repeatTimer_;
    ombrel::TimePoint lastHeardAt_;
    std::optional<KeyboardLayoutKeys> layoutKeys_;

    std::vector<PostedEvent> typing_;
    std::size_t typingNext_ = 0;
    std::deque<std::function<void()>> waiting_;
};

} // namespace velvane
