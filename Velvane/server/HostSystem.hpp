#pragma once

#include "Ombrel/protocol/DisplayInfo.hpp"
#include "Ombrel/protocol/MacPermissions.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velvane {

// What the server needs of the desktop and the machine besides the capture and input services.
// Confined to the main queue.
class HostSystem {
public:
    virtual ~HostSystem() = default;

    // The computer's name as people see it; none when it cannot be read.
    virtual std::optional<std::string> computerName() = 0;
    // The display list, main display first; empty when it cannot be read.
    virtual std::vector<ombrel::DisplayInfo> displays() = 0;
    // The permissions as last read, and a fresh read of them.
    virtual ombrel::MacPermissions permissions() const = 0;
    virtual void refreshPermissions() = 0;
    // Keeps the display awake while true.
    virtual void setKeepAwake(bool active) = 0;
    // Locks the screen through the desktop's own lock; a failure is logged, not reported.
    virtual void lockScreen() = 0;
    // Suspends the machine; a failure is logged, not reported.
    virtual void sleepNow() = 0;
    // Called on the main queue just before the machine suspends.
    virtual void setWillSleepHandler(std::function<void()> handler) = 0;
    // The addresses of a pairing invite: IPv4, no loopback or link-local, ordinary ones first.
    virtual std::vector<std::string> localIPv4Addresses() = 0;
    // The hardware addresses phones may wake the machine with.
    virtual std::vector<std::string> hardwareAddresses() = 0;
    // The user's Downloads folder, or none.
    virtual std::optional<std::filesystem::path> downloadsFolder() = 0;
};

} // namespace velvane
