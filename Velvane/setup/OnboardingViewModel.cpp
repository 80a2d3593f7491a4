/*
 * Drives the setup pages as a state machine around step_. Page changes pass through go, which
 * cancels a pending automatic step, keeps the pairing code in line with the visible page and
 * notifies observers; next, back and setUp only choose the target. Permission requests store the
 * current page, and the constructor of a later run reads it for windowDidOpen to apply. A grant
 * seen while its page shows leads to a delayed next. Closing the window resets the flow to the
 * welcome page.
 */
#include "Velvane/setup/OnboardingViewModel.hpp"

#include "Velvane/system/PermissionsMonitor.hpp"

namespace velvane {

// Defined only here, so other code cannot create the value the public constructor asks for.
// Construction therefore goes through make, which gives the shared ownership that weak_from_this
// needs in scheduleAdvance.
struct OnboardingViewModel::Private {};

std::shared_ptr<OnboardingViewModel> OnboardingViewModel::make(Collaborators collaborators) {
    return std::make_shared<OnboardingViewModel>(std::move(collaborators), Private{});
}

OnboardingViewModel::OnboardingViewModel(Collaborators c, Private)
    : permissions_(std::move(c.permissions)),
      pairing_(std::move(c.pairing)),
      defaults_(std::move(c.defaults)),
      announce_(std::move(c.announce)),
      relaunch_(std::move(c.relaunch)),
      mainQueue_(std::move(c.mainQueue)) {
    // A stored step works once: it is removed whether or not it is usable. A stored 2 becomes the
    // accessibility page, while 7 gives no step and is logged. The page itself does not change
    // until the window opens.
    if (defaults_->value(resumeStepKey)) {
        // Anything but a whole number from 0 to 4 (a fraction, a text, another step count) is no step.
        if (const auto raw = defaults_->integer(resumeStepKey)) resumeStep_ = onboardingStep(*raw);
        if (!resumeStep_) log_.info("Dropped a stored setup step that names no page");
        defaults_->remove(resumeStepKey);
    }
}

bool OnboardingViewModel::isSetUp() const {
    return permissions_->screenRecording() && permissions_->accessibility() && pairing_->hasTrustedDevice();
}

std::optional<OnboardingStep> OnboardingViewModel::firstMissingPermission() const {
    if (!permissions_->screenRecording()) return OnboardingStep::screenRecording;
    if (!permissions_->accessibility()) return OnboardingStep::accessibility;
    return std::nullopt;
}

bool OnboardingViewModel::isGranted(OnboardingStep s) const {
    switch (s) {
        case OnboardingStep::screenRecording: return permissions_->screenRecording();
        case OnboardingStep::accessibility: return permissions_->accessibility();
        default: return false;
    }
}

bool OnboardingViewModel::isSatisfied(OnboardingStep s) const {
    switch (s) {
        case OnboardingStep::screenRecording:
        case OnboardingStep::accessibility: return isGranted(s);
        case OnboardingStep::pairing: return pairing_->hasTrustedDevice();
        case OnboardingStep::welcome:
        // These pages have nothing to grant, so they count as satisfied once passed. On the
        // pairing page (3), welcome (0) is satisfied and done (4) is not.
        case OnboardingStep::done: return rawValue(s) < rawValue(step_);
    }
    return false;
}

std::string_view OnboardingViewModel::heading(OnboardingStep s) const {
    // The last page can be reached by skipping, so its heading depends on whether both permissions
    // and a paired device are really there.
    if (s == OnboardingStep::done && !isSetUp()) return texts::almostThere;
    return title(s);
}

std::string_view OnboardingViewModel::primaryButtonTitle() const {
    if (step_ == OnboardingStep::done) return texts::finish;
    if (step_ == OnboardingStep::welcome) return texts::continueTitle;
    return isSatisfied(step_) ? texts::continueTitle : texts::skip;
}

bool OnboardingViewModel::isPrimaryDefault() const {
    if (step_ == OnboardingStep::welcome || step_ == OnboardingStep::done) return true;
    return isSatisfied(step_);
}

std::string_view OnboardingViewModel::allowedText(OnboardingStep s) {
    return s == OnboardingStep::screenRecording ? texts::screenRecordingAllowed : texts::accessibilityAllowed;
}

void OnboardingViewModel::go(OnboardingStep target, bool forward, bool announce) {
    // Cancelled before the early return, so even a move to the current page drops a waiting
    // automatic step.
    advanceTask_.cancel();
    if (target == step_) return;
    const OnboardingStep previous = step_;
    movedForward_ = forward;
    step_ = target;
    if (isOpen_) {
        // The flag pairs each beginPairing with one endPairing. With the window closed neither is
        // called here; windowDidOpen begins pairing if that page is already selected.
        if (previous == OnboardingStep::pairing && isShowingPairingCode_) {
            isShowingPairingCode_ = false;
            pairing_->endPairing();
        }
        if (target == OnboardingStep::done) {
            defaults_->setBoolean(didShowOnboardingKey, true);
        } else if (target == OnboardingStep::pairing && !isShowingPairingCode_) {
            isShowingPairingCode_ = true;
            pairing_->beginPairing();
        }
    } else if (target == OnboardingStep::done) {
        defaults_->setBoolean(didShowOnboardingKey, true);
    }
    if (announce) {
        // Raw values start at 0 and spoken page numbers at 1, so the accessibility page (2) is
        // announced as 3 of 5. The heading is read after step_ has changed.
        speak(texts::fill(texts::stepAnnouncement, {std::to_string(rawValue(target) + 1),
                                                    std::to_string(onboardingPageCount), heading(target)}));
    }
    changed();
}

// Takes the first later page that is still needed. From welcome with screen recording granted and
// accessibility missing, it goes from 0 to 2. The pairing page is not skipped even when a device
// is already paired, and on the last page nothing happens.
void OnboardingViewModel::next() {
    for (const auto s : allOnboardingSteps) {
        if (rawValue(s) <= rawValue(step_)) continue;
        if (s == OnboardingStep::screenRecording && permissions_->screenRecording()) continue;
        if (s == OnboardingStep::accessibility && permissions_->accessibility()) continue;
        go(s, true, true);
        return;
    }
}

// Mirrors next in reverse order, with the same skipping: from pairing with both permissions
// granted it goes straight to welcome.
void OnboardingViewModel::back() {
    for (auto it = allOnboardingSteps.rbegin(); it != allOnboardingSteps.rend(); ++it) {
        const auto s = *it;
        if (rawValue(s) >= rawValue(step_)) continue;
        if (s == OnboardingStep::screenRecording && permissions_->screenRecording()) continue;
        if (s == OnboardingStep::accessibility && permissions_->accessibility()) continue;
        go(s, false, true);
        return;
    }
}

void OnboardingViewModel::setUp() {
    // Announced only with the window open; otherwise the page is just selected for the next
    // opening.
    go(firstMissingPermission().value_or(OnboardingStep::welcome), true, isOpen_);
}

void OnboardingViewModel::storeResumeStep() { defaults_->setInteger(resumeStepKey, rawValue(step_)); }

void OnboardingViewModel::request(OnboardingStep s, bool granted, std::string_view anchor) {
    // The settings page is opened only if the request did not already grant the permission. If it
    // cannot be opened, the step is marked so that its page can show the platform hint.
    if (!granted && !permissions_->openPrivacyPane(anchor)) needsPlatformHint_.insert(s);
    permissions_->refresh();
    changed();
}

void OnboardingViewModel::requestScreenRecording() {
    requested_.insert(OnboardingStep::screenRecording);
    // Stored before the permission is requested, so the page is already saved if the host quits
    // while the request is being answered.
    storeResumeStep();
    request(OnboardingStep::screenRecording, permissions_->requestScreenRecording(),
            PermissionsMonitor::screenCaptureAnchor);
}

void OnboardingViewModel::requestAccessibility() {
    requested_.insert(OnboardingStep::accessibility);
    storeResumeStep();
    request(OnboardingStep::accessibility, permissions_->requestAccessibility(), PermissionsMonitor::accessibilityAnchor);
}

void OnboardingViewModel::relaunch() {
    storeResumeStep();
    // A missing relaunch function counts as a failure, the same as one that returns false.
    if (relaunch_ && relaunch_()) return;
    relaunchFailed_ = true;
    changed();
}

void OnboardingViewModel::permissionChanged(OnboardingStep s) {
    // A withdrawn permission, or a grant for a page that is not showing, neither speaks nor moves
    // the flow.
    if (!isOpen_ || step_ != s || !isGranted(s)) return;
    speak(allowedText(s));
    scheduleAdvance(s);
}

void OnboardingViewModel::scheduleAdvance(OnboardingStep s) {
    advanceTask_.cancel();
    // The timer holds only a weak reference, so a waiting step does not keep the model alive. The
    // page and the open state are checked again when it fires, 1.6 seconds later.
    std::weak_ptr<OnboardingViewModel> weak = weak_from_this();
    advanceTask_ = mainQueue_->postAfter(advanceDelay, [weak, s] {
        auto self = weak.lock();
        if (!self) return;
        if (self->isOpen_ && self->step_ == s) self->next();
    });
}

void OnboardingViewModel::didPair(const std::optional<std::string>& name) {
    if (!name || !isOpen_ || step_ != OnboardingStep::pairing) return;
    speak(texts::fill(texts::pairedWith, {*name}));
}

void OnboardingViewModel::windowDidOpen() {
    // Set before go is called, because go starts pairing only for an open window.
    isOpen_ = true;
    permissions_->startPolling();
    permissions_->refresh();
    if (resumeStep_) {
        const OnboardingStep s = *resumeStep_;
        resumeStep_.reset();
        go(s, true, false);
        // Must follow go, which cancels any waiting step. isGranted is false for pages without a
        // permission, so a resumed pairing page does not move on by itself.
        if (isGranted(s)) scheduleAdvance(s);
    } else if (step_ == OnboardingStep::pairing && !isShowingPairingCode_) {
        isShowingPairingCode_ = true;
        pairing_->beginPairing();
    }
    changed();
}

void OnboardingViewModel::windowDidClose() {
    isOpen_ = false;
    advanceTask_.cancel();
    permissions_->stopPolling();
    if (isShowingPairingCode_) {
        isShowingPairingCode_ = false;
        pairing_->endPairing();
    }
    // An ordinary close abandons the flow, so the next run starts at welcome. While the host is
    // quitting the key stays, which lets the flow resume after a relaunch.
    if (!isTerminating_) defaults_->remove(resumeStepKey);
    requested_.clear();
    needsPlatformHint_.clear();
    relaunchFailed_ = false;
    // Assigned directly instead of through go, so closing announces no page; the pairing code has
    // already been ended above.
    step_ = OnboardingStep::welcome;
    movedForward_ = true;
    changed();
}

void OnboardingViewModel::finish() {
    defaults_->setBoolean(didShowOnboardingKey, true);
    // Removed here as well, because a close while the host is quitting would keep the key and
    // reopen a finished setup at an old page.
    defaults_->remove(resumeStepKey);
}

void OnboardingViewModel::speak(std::string_view text) {
    if (announce_) announce_(text);
}

OnboardingViewModel::ObserverToken OnboardingViewModel::addObserver(Observer observer) {
    return observers_.add(std::move(observer));
}

void OnboardingViewModel::removeObserver(ObserverToken token) { observers_.remove(token); }

void OnboardingViewModel::changed() {
    observers_.notify();
}

} // namespace velvane
