/*
 * Keeps the guide's address and copied state current and calls the change handler when either
 * differs. A refresh chain looks the address up, then posts the next lookup from the timer
 * callback, so lookups don't overlap. Timers hold only weak pointers, and a generation number
 * tells a callback that refreshing was stopped or restarted since.
 */
#include "Velvane/ui/AwayFromHomeViewModel.hpp"

#include "Velvane/ui/GuideTexts.hpp"

namespace velvane {
namespace {

std::optional<std::string> firstOf(const AwayFromHomeViewModel::AddressLookup& lookUp) {
    if (!lookUp) return std::nullopt;
    auto addresses = lookUp();
    if (addresses.empty()) return std::nullopt;
    return std::move(addresses.front());
}

} // namespace

// Defined only here, so outside code can't build a model except through make(), which gives the
// shared ownership weak_from_this() needs.
struct AwayFromHomeViewModel::Private {};

std::shared_ptr<AwayFromHomeViewModel> AwayFromHomeViewModel::make(Collaborators collaborators) {
    return std::make_shared<AwayFromHomeViewModel>(std::move(collaborators), Private{});
}

AwayFromHomeViewModel::AwayFromHomeViewModel(Collaborators collaborators, Private)
    : c_(std::move(collaborators)), tailscaleAddress_(firstOf(c_.lookUpAddresses)) {}

AwayFromHomeViewModel::~AwayFromHomeViewModel() {
    refreshTimer_.cancel();
    copiedReset_.cancel();
}

void AwayFromHomeViewModel::startRefreshing() {
    if (refreshTimer_.isValid()) return;
    // The change handler called from refresh() may stop or restart refreshing; the number then no
    // longer matches and this call schedules nothing.
    const auto generation = ++refreshGeneration_;
    refresh();
    if (generation == refreshGeneration_) scheduleRefresh(generation);
}

void AwayFromHomeViewModel::stopRefreshing() {
    ++refreshGeneration_;
    refreshTimer_.cancel();
    refreshTimer_ = {};
}

void AwayFromHomeViewModel::scheduleRefresh(std::uint64_t generation) {
    // Counted in the user's time: after a suspend the address is looked at again at once.
    refreshTimer_ = c_.mainQueue->postAfterCountingSleep(refreshInterval, [weak = weak_from_this(), generation] {
        auto self = weak.lock();
        if (!self || generation != self->refreshGeneration_) return;
        self->refresh();
        // A change handler may have stopped (or restarted) the refreshing meanwhile.
        if (generation == self->refreshGeneration_) self->scheduleRefresh(generation);
    });
}

void AwayFromHomeViewModel::refresh() {
    auto first = firstOf(c_.lookUpAddresses);
    if (first == tailscaleAddress_) return;
    tailscaleAddress_ = std::move(first);
    didCopyAddress_ = false;
    changed();
}

void AwayFromHomeViewModel::copyAddress() {
    if (!tailscaleAddress_) return;
    if (c_.clipboard) c_.clipboard->writeText(*tailscaleAddress_);
    setDidCopyAddress(true);
    c_.announcer.announce(texts::copied);
    // A second copy restarts the wait: copies at 0 s and 1.5 s end the state at 3.5 s, not at 2 s.
    copiedReset_.cancel();
    copiedReset_ = c_.mainQueue->postAfterCountingSleep(copiedDuration, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->setDidCopyAddress(false);
    });
}

void AwayFromHomeViewModel::setDidCopyAddress(bool value) {
    if (didCopyAddress_ == value) return;
    didCopyAddress_ = value;
    changed();
}

void AwayFromHomeViewModel::changed() {
    if (onChange_) onChange_();
}

} // namespace velvane
