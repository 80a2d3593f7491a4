#include "Velvane/ui/HostRemoteAccessStatus.hpp"

#include <vector>

namespace velvane {

HostRemoteAccessStatus::HostRemoteAccessStatus(RemoteAccessHosting& service) : service_(service) {
    service_.setStatusObserver([this](RemoteAccessHosting::Status) { statusChanged(); });
}

HostRemoteAccessStatus::~HostRemoteAccessStatus() { service_.setStatusObserver({}); }

RemoteAccessStatusModel::ObserverToken HostRemoteAccessStatus::addObserver(std::function<void()> observer) {
    const auto token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void HostRemoteAccessStatus::statusChanged() {
    // An observer may remove itself (or another) while being told.
    std::vector<ObserverToken> tokens;
    for (const auto& [token, observer] : observers_) tokens.push_back(token);
    for (auto token : tokens) {
        auto found = observers_.find(token);
        if (found != observers_.end() && found->second) found->second();
    }
}

} // namespace velvane
