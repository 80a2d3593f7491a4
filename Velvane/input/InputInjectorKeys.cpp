// The keyboard side of InputInjector: held keys with repeat, and media keys.
#include "Velvane/input/InputInjector.hpp"

#include "Velvane/input/KeyStrokes.hpp"

#include <algorithm>

namespace velvane {
namespace {

// Media keys that go out as key strokes (with only the fn flag), by their key code.
std::optional<std::uint16_t> mediaKeyCode(ombrel::MacMediaKey key) {
    using K = ombrel::MacMediaKey;
    switch (key) {
    case K::missionControl: return 160;
    case K::spotlight: return 177;
    case K::dictation: return 176;
    case K::doNotDisturb: return 178;
    default: return std::nullopt;
    }
}

// The media-key type of the others, as the auxiliary-control event carries it.
int mediaKeyType(ombrel::MacMediaKey key) {
    using K = ombrel::MacMediaKey;
    switch (key) {
    case K::volumeUp: return 0;
    case K::volumeDown: return 1;
    case K::brightnessUp: return 2;
    case K::brightnessDown: return 3;
    case K::mute: return 7;
    case K::playPause: return 16;
    case K::nextTrack: return 17;
    case K::previousTrack: return 18;
    default: return -1;
    }
}

} // namespace

// Recomputes the flags from heldKeys_ on each call, so the set must be updated first. Holding 55
// while asking for arrow 123 gives 0x100000 | 0x200000 | 0x800000 = 0xB00000. Two keys with the
// same flag, such as 54 and 55, keep it set until both are released.
std::uint64_t InputInjector::flagsFor(std::uint16_t code) const {
    std::uint64_t flags = 0;
    for (const auto held : heldKeys_) flags |= KeyStrokes::modifierFlag(held);
    if (KeyStrokes::isArrowKey(code)) flags |= EventFlags::numericPad | EventFlags::secondaryFn;
    if (KeyStrokes::isFunctionRowKey(code)) flags |= EventFlags::secondaryFn;
    return flags;
}

void InputInjector::keyChange(std::uint16_t code, bool down) {
    if (code >= 128) return;
    if (down) {
        // The set changes before flagsFor runs below, so a modifier's press carries its own flag.
        // A second press of a held key is still posted, and restarts the delay if the key repeats.
        heldKeys_.insert(code);
    } else if (heldKeys_.erase(code) == 0) {
        return; // no stray key-up
    }
    platform_.poster.post(PostedEvent::Keyboard{code, down, flagsFor(code), false, {}});
    const bool modifier = KeyStrokes::modifierFlag(code) != 0;
    if (down) {
        // A modifier pressed while another key repeats leaves that repeat running, and the next
        // repeat event picks up the new flag.
        if (!modifier && code != KeyStrokes::capsLock) startRepeat(code);
        return;
    }
    // With A then B down, releasing A leaves B repeating, and releasing B does not bring A's
    // repeat back.
    if (repeatingKey_ == code) stopRepeat();
}

void InputInjector::startRepeat(std::uint16_t code) {
    stopRepeat();
    repeatingKey_ = code;
    const auto delay = platform_.settings.keyRepeatDelay();
    const auto interval = std::max(minimumRepeatInterval, platform_.settings.keyRepeatInterval());
    // The weak reference makes the task leave the injector alone once alive_ has expired. The
    // interval is captured, so a changed setting takes effect at the next startRepeat.
    repeatTimer_ = queue_->postAfter(delay, [this, alive = std::weak_ptr<bool>(alive_), code, interval] {
        if (alive.lock()) repeatDue(code, interval);
    });
}

void InputInjector::stopRepeat() {
    if (repeatTimer_.isValid()) repeatTimer_.cancel();
    repeatTimer_ = {};
    repeatingKey_.reset();
}

void InputInjector::repeatDue(std::uint16_t code, ombrel::Duration interval) {
    if (repeatingKey_ != code || !heldKeys_.contains(code)) return;
    // Keeps a key whose release never arrives from repeating forever. The key stays in heldKeys_,
    // so a late key-up is still posted.
    if (queue_->now() - lastHeardAt_ > repeatSilenceLimit) {
        stopRepeat();
        return;
    }
    platform_.poster.post(PostedEvent::Keyboard{code, true, flagsFor(code), true, {}});
    repeatTimer_ = queue_->postAfter(interval, [this, alive = std::weak_ptr<bool>(alive_), code, interval] {
        if (alive.lock()) repeatDue(code, interval);
    });
}

void InputInjector::mediaKey(ombrel::MacMediaKey key) {
    if (const auto code = mediaKeyCode(key)) {
        platform_.poster.post(PostedEvent::Keyboard{*code, true, EventFlags::secondaryFn, false, {}});
        platform_.poster.post(PostedEvent::Keyboard{*code, false, EventFlags::secondaryFn, false, {}});
        return;
    }
    const std::int64_t type = mediaKeyType(key);
    // Type 0 is a real key, so only a negative type means none. Play/pause, type 16, packs to
    // 0x100A00 for the press and 0x100B00 for the release.
    if (type < 0) return;
    platform_.poster.post(PostedEvent::SystemDefined{0xA00, 8, (type << 16) | 0xA00, -1});
    platform_.poster.post(PostedEvent::SystemDefined{0xB00, 8, (type << 16) | 0xB00, -1});
}

} // namespace velvane
