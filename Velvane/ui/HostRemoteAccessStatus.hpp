#pragma once

#include "Velvane/services/RemoteAccessHosting.hpp"
#include "Velvane/ui/RemoteAccessStatusModel.hpp"

#include <map>
#include <memory>

namespace velvane {

// The rendezvous status as the server's remote-access service reports it, in the six states the
// user is shown. The service reports no changes of its own: its owner calls statusChanged().
class HostRemoteAccessStatus final : public RemoteAccessStatusModel {
public:
    explicit HostRemoteAccessStatus(std::function<const RemoteAccessHosting&()> service)
        : service_(std::move(service)) {}

    static RemoteAccessStatus shown(const RemoteAccessHosting::Status& status);

    RemoteAccessStatus remoteAccessStatus() const override { return shown(service_().status()); }
    ObserverToken addObserver(std::function<void()> observer) override;
    void removeObserver(ObserverToken token) override { observers_.erase(token); }
    void statusChanged();

private:
    std::function<const RemoteAccessHosting&()> service_;
    std::map<ObserverToken, std::function<void()>> observers_;
    ObserverToken nextToken_ = 1;
};

} // namespace velvane
