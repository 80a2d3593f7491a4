#include "Velvane/ui/HostRemoteAccessStatus.hpp"

#include <vector>

namespace velvane {

RemoteAccessStatus HostRemoteAccessStatus::shown(const RemoteAccessHosting::Status& status) {
    if (std::holds_alternative<RemoteAccessHosting::Starting>(status)) return RemoteAccessStatus::starting;
    if (std::holds_alternative<RemoteAccessHosting::Running>(status)) return RemoteAccessStatus::ready;
    if (std::holds_alternative<RemoteAccessHosting::UnavailableInThisBuild>(status))
        return RemoteAccessStatus::unavailableInThisBuild;
    return RemoteAccessStatus::error;
}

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
