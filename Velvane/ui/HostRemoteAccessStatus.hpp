#pragma once

#include "Velvane/services/RemoteAccessHosting.hpp"
#include "Velvane/ui/RemoteAccessStatusModel.hpp"

#include "Ombrel/runtime/ObserverList.hpp"

#include <memory>

namespace velvane {

// The rendezvous status as the host's remote-access service reports it, for every view that shows
// it (the menu and the guide): the service tells one observer, this tells them all. It must go
// before the service does.
class HostRemoteAccessStatus final : public RemoteAccessStatusModel {
public:
    explicit HostRemoteAccessStatus(RemoteAccessHosting& service);
    ~HostRemoteAccessStatus() override;
    HostRemoteAccessStatus(const HostRemoteAccessStatus&) = delete;
    HostRemoteAccessStatus& operator=(const HostRemoteAccessStatus&) = delete;

    RemoteAccessStatus remoteAccessStatus() const override { return service_.status(); }
    ObserverToken addObserver(std::function<void()> observer) override;
    void removeObserver(ObserverToken token) override { observers_.remove(token); }
private:
    void statusChanged();

    RemoteAccessHosting& service_;
    ombrel::ObserverList<> observers_;
};

} // namespace velvane
