/*
 * Turns remote input events into posted desktop events, keeping the state that links one event to
 * the next: pressed buttons, held keys, the last click, scroll remainders and the last pointer
 * target. Events, releases and key presses enter through runInOrder(), which runs them at once or
 * queues them in waiting_ while a text is being typed. perform() then picks the action by event
 * type. Text becomes a list of events that typeSlice() posts in portions, reposting itself on the
 * queue, and it runs the waiting work once the list is done.
 */
#include "Velvane/input/InputInjector.hpp"

#include "Velvane/input/KeyStrokes.hpp"
#include "Velvane/input/TextTyping.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace velvane {
namespace {

bool finite(double a, double b) { return std::isfinite(a) && std::isfinite(b); }

// Nearest integer, halves away from zero, limited to the field's range.
std::int64_t roundedDelta(double d) {
    constexpr double limit = 9.2e18; // just inside the 64-bit range
    // Clamped before the cast, since converting a double outside the integer's range is undefined.
    return std::int64_t(std::clamp(std::round(d), -limit, limit));
}

std::size_t typingWeight(const PostedEvent& event) {
    if (const auto* key = std::get_if<PostedEvent::Keyboard>(&event)) return std::max<std::size_t>(1, key->unicode.size());
    return 1;
}

} // namespace

InputInjector::InputInjector(ombrel::QueuePtr queue, Platform platform, DisplayBoundsLookup displays)
    : queue_(std::move(queue)), platform_(platform), displays_(std::move(displays)) {
    displayID_ = displays_.mainDisplayID ? displays_.mainDisplayID() : 0;
    lastHeardAt_ = queue_->now();
}

InputInjector::~InputInjector() { stopRepeat(); }

// The silence clock is reset on arrival, even if the event has to wait. The display is captured
// now too, so a later setDisplayID() does not redirect events already waiting behind a text.
void InputInjector::handle(const ombrel::InputEvent& event) {
    lastHeardAt_ = queue_->now();
    runInOrder([this, event, display = displayID_] { perform(event, display); });
}

void InputInjector::releaseAll() {
    runInOrder([this] { releaseNow(); });
}

void InputInjector::pressKey(std::uint16_t keyCode, ombrel::KeyModifiers modifiers) {
    runInOrder([this, keyCode, modifiers] {
        std::vector<PostedEvent> events;
        KeyStrokes::appendPress(events, keyCode, modifiers);
        for (const auto& e : events) platform_.poster.post(e);
    });
}

// Testing waiting_ as well as isTyping() matters while typeSlice() drains the queue: typing is
// over by then, but work arriving from inside an item must not overtake the items still waiting.
void InputInjector::runInOrder(std::function<void()> work) {
    if (isTyping() || !waiting_.empty()) {
        waiting_.push_back(std::move(work));
        return;
    }
    work();
}

void InputInjector::perform(const ombrel::InputEvent& event, std::uint32_t display) {
    using E = ombrel::InputEvent;
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, E::MoveBy>) {
                if (!finite(e.dx, e.dy)) return;
                const auto at = pointerLocation();
                moveCursor({at.x + e.dx, at.y + e.dy}, e.dx, e.dy, display);
            } else if constexpr (std::is_same_v<T, E::MoveTo>) {
                if (!finite(e.x, e.y)) return;
                const auto b = boundsOf(display);
                if (!b) return;
                // Coordinates are fractions of the display: x = 0.5 on a display at 1920 that is
                // 1000 wide gives 2420.
                moveCursor({b->x + b->width * e.x, b->y + b->height * e.y}, 0, 0, display);
            } else if constexpr (std::is_same_v<T, E::Button>) {
                postButton(e.button, e.down, 1);
            } else if constexpr (std::is_same_v<T, E::Click>) {
                click(e.button);
            } else if constexpr (std::is_same_v<T, E::Scroll>) {
                scroll(e.dx, e.dy);
            } else if constexpr (std::is_same_v<T, E::Key>) {
                std::vector<PostedEvent> events;
                KeyStrokes::appendPress(events, e.code, e.modifiers);
                for (const auto& k : events) platform_.poster.post(k);
            } else if constexpr (std::is_same_v<T, E::Text>) {
                type(TextTyping::textEvents(e.text, layoutKeys()));
            } else if constexpr (std::is_same_v<T, E::KeyChange>) {
                keyChange(e.code, e.down);
            } else if constexpr (std::is_same_v<T, E::Edit>) {
                type(TextTyping::editEvents(e.deleteBackward, e.insert, layoutKeys()));
            } else if constexpr (std::is_same_v<T, E::MediaKey>) {
                mediaKey(e.key);
            }
        },
        static_cast<const E::variant&>(event));
}

// Pointer -------------------------------------------------------------------------------------

DesktopPoint InputInjector::pointerLocation() {
    const DesktopPoint read = platform_.poster.pointerLocation().value_or(DesktopPoint{});
    // If the desktop reads back the floor of the last target, the exact target is used. After a
    // move to 100.4 it reads 100; a further 0.7 then starts from 100.4 and reaches 101.1. A
    // different reading means the pointer was moved otherwise, so the reading counts.
    if (lastMoveTarget_ && std::floor(lastMoveTarget_->x) == read.x && std::floor(lastMoveTarget_->y) == read.y) {
        return *lastMoveTarget_;
    }
    return read;
}

std::optional<DisplayRect> InputInjector::boundsOf(std::uint32_t display) const {
    if (!displays_.bounds) return std::nullopt;
    if (auto b = displays_.bounds(display)) return b;
    // The display has gone: the main display takes its place.
    if (displays_.mainDisplayID) return displays_.bounds(displays_.mainDisplayID());
    return std::nullopt;
}

void InputInjector::moveCursor(DesktopPoint target, double dx, double dy, std::uint32_t display) {
    const auto b = boundsOf(display);
    if (!b) return; // no display to move on
    // The far edge is one less than the width, as the pixel at x + width is already outside: a
    // display at 0 that is 1920 wide ends at 1919.
    const double x = std::min(std::max(target.x, b->x), b->x + b->width - 1);
    const double y = std::min(std::max(target.y, b->y), b->y + b->height - 1);
    PostedEvent::Mouse event;
    event.type = leftButtonDown_ ? PostedEvent::Mouse::Type::leftDragged : PostedEvent::Mouse::Type::moved;
    event.location = {x, y};
    event.deltaX = roundedDelta(dx);
    event.deltaY = roundedDelta(dy);
    // Stores the limited position, so pushing against an edge builds up no hidden distance that
    // would have to be undone on the way back.
    lastMoveTarget_ = event.location;
    platform_.poster.post(event);
}

void InputInjector::postButton(ombrel::MouseButton button, bool down, std::int64_t clickState) {
    using Type = PostedEvent::Mouse::Type;
    const bool right = button == ombrel::MouseButton::right;
    (right ? rightButtonDown_ : leftButtonDown_) = down;
    PostedEvent::Mouse event;
    event.type = right ? (down ? Type::rightDown : Type::rightUp) : (down ? Type::leftDown : Type::leftUp);
    event.location = pointerLocation();
    event.clickState = clickState;
    platform_.poster.post(event);
}

void InputInjector::click(ombrel::MouseButton button) {
    const DesktopPoint location = pointerLocation();
    const ombrel::TimePoint now = queue_->now();
    std::int64_t count = 1;
    // Compared with the previous click, not the first of the series, so a series may drift. The
    // count stops at 3: a fourth quick click is again posted as 3.
    if (lastClick_ && lastClick_->button == button && now - lastClick_->time < platform_.settings.doubleClickInterval() &&
        std::hypot(location.x - lastClick_->location.x, location.y - lastClick_->location.y) < clickDistanceLimit) {
        count = std::min<std::int64_t>(lastClick_->count + 1, 3);
    }
    lastClick_ = LastClick{now, location, button, count};
    postButton(button, true, count);
    postButton(button, false, count);
}

void InputInjector::scroll(double dx, double dy) {
    if (!finite(dx, dy)) return;
    const double sumX = dx + scrollRemainder_.x;
    const double sumY = dy + scrollRemainder_.y;
    // Amounts beyond the 32-bit wheel fields are limited; the excess is dropped, not carried.
    constexpr double limit = std::numeric_limits<std::int32_t>::max();
    const double wholeX = std::trunc(sumX);
    const double wholeY = std::trunc(sumY);
    // Keeps the fraction for the next call: 0.6 twice gives 1.2, which posts 1 and carries 0.2.
    // Truncation goes towards zero, so scrolling the other way behaves the same.
    scrollRemainder_ = {sumX - wholeX, sumY - wholeY};
    const auto wheelX = std::int32_t(std::clamp(wholeX, -limit, limit));
    const auto wheelY = std::int32_t(std::clamp(wholeY, -limit, limit));
    if (wheelX == 0 && wheelY == 0) return;
    platform_.poster.post(PostedEvent::ScrollWheel{wheelY, wheelX, true});
}

void InputInjector::releaseNow() {
    stopRepeat();
    if (leftButtonDown_) postButton(ombrel::MouseButton::left, false, 1);
    if (rightButtonDown_) postButton(ombrel::MouseButton::right, false, 1);
    // A copy, because the loop erases from heldKeys_ while going through the codes.
    const auto held = heldKeys_;
    for (const auto code : held) {
        heldKeys_.erase(code);
        platform_.poster.post(PostedEvent::Keyboard{code, false, flagsFor(code), false, {}});
    }
}

// Text ----------------------------------------------------------------------------------------

const KeyboardLayoutKeys* InputInjector::layoutKeys() {
    // The cached keys last until the layout reports a change. If no keys could be read, callers
    // get null and the next call asks again. The returned pointer refers to the cache, so it must
    // not be kept across calls.
    if (platform_.layout.takeLayoutChange()) layoutKeys_.reset();
    if (!layoutKeys_) layoutKeys_ = platform_.layout.currentKeys();
    return layoutKeys_ ? &*layoutKeys_ : nullptr;
}

// Replaces the current list, so it must not be called while a text is still being typed; going
// through runInOrder() ensures that. The first slice is posted before this returns.
void InputInjector::type(std::vector<PostedEvent> events) {
    typing_ = std::move(events);
    typingNext_ = 0;
    typeSlice();
}

void InputInjector::typeSlice() {
    std::size_t spent = 0;
    // The budget is tested before an event, not after, so a stroke is not split: with 63 spent, a
    // stroke of 20 units still goes out and ends the slice at 83.
    while (typingNext_ < typing_.size() && spent < typingSliceBudget) {
        const auto& event = typing_[typingNext_++];
        spent += typingWeight(event);
        platform_.poster.post(event);
    }
    if (isTyping()) {
        // The weak pointer expires with the injector, so a slice still queued after its
        // destruction does nothing.
        queue_->post([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock()) typeSlice();
        });
        return;
    }
    typing_.clear();
    typingNext_ = 0;
    // What waited runs in order until one of its items starts another long text.
    while (!isTyping() && !waiting_.empty()) {
        // Taken off the queue before it runs, because the item may itself type a text, and the
        // nested typeSlice() then drains the same queue; left in place, it would run twice.
        auto work = std::move(waiting_.front());
        waiting_.pop_front();
        work();
    }
}

} // namespace velvane
