/*
 * Wraps an update driver and mirrors its state into flags, calling one observer after changes. The
 * driver is kept only when the settings pass the check; otherwise the flags stay false and
 * controller() gives null.
 */
#include "Velvane/app/Updater.hpp"

namespace velvane {
namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

} // namespace

bool Updater::isConfigured(const Settings& settings) {
    return !trimmed(settings.publicKey).empty() && trimmed(settings.feedAddress).starts_with("https://");
}

Updater::Updater(const Settings& settings, std::unique_ptr<UpdateDriver> driver) {
    if (!driver || !isConfigured(settings)) return;
    driver_ = std::move(driver);
    // The observer is in place before start(), so a change reported while the driver starts is not
    // missed.
    driver_->setCanCheckObserver([this] {
        canCheckForUpdates_ = driver_->canCheckForUpdates();
        changed();
    });
    canCheckForUpdates_ = driver_->canCheckForUpdates();
    driver_->start();
    isEnabled_ = true;
}

void Updater::willShowUpdate(bool userInitiated) {
    // A check the user started sets no flag, but leaves one already set as it is.
    if (!userInitiated) hasPendingUpdate_ = true;
    changed();
}

void Updater::didReceiveAttention() {
    hasPendingUpdate_ = false;
    changed();
}

void Updater::willFinishSession() {
    hasPendingUpdate_ = false;
    changed();
}

} // namespace velvane
