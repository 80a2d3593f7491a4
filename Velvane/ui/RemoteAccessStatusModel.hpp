#pragma once

#include "Velvane/services/RemoteAccessHosting.hpp"

#include <cstdint>
#include <functional>

namespace velvane {

// What the user is shown of the rendezvous: six states, in this order.
using RemoteAccessStatus = RemoteAccessHosting::Status;

// The rendezvous status as the menu and the away-from-home guide observe it. Confined to the main
// queue; observers are told after every assignment of the status, changed or not.
class RemoteAccessStatusModel {
public:
    using ObserverToken = std::uint64_t;

    virtual ~RemoteAccessStatusModel() = default;
    virtual RemoteAccessStatus remoteAccessStatus() const = 0;
    virtual ObserverToken addObserver(std::function<void()> observer) = 0;
    virtual void removeObserver(ObserverToken token) = 0;
};

} // namespace velvane
