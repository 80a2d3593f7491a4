/*
 * Occupies the service's single observer slot from construction to destruction. The destructor
 * must clear it because the callback captures this; the status it receives is ignored, since
 * readers ask the service again.
 */
#include "Velvane/ui/HostRemoteAccessStatus.hpp"

#include <vector>

namespace velvane {

HostRemoteAccessStatus::HostRemoteAccessStatus(RemoteAccessHosting& service) : service_(service) {
    service_.setStatusObserver([this](RemoteAccessHosting::Status) { statusChanged(); });
}

HostRemoteAccessStatus::~HostRemoteAccessStatus() { service_.setStatusObserver({}); }

RemoteAccessStatusModel::ObserverToken HostRemoteAccessStatus::addObserver(std::function<void()> observer) {
    return observers_.add(std::move(observer));
}

void HostRemoteAccessStatus::statusChanged() {
    observers_.notify();
}

} // namespace velvane
