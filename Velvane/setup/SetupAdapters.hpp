#pragma once

#include "Velvane/server/CompanionServer.hpp"
#include "Velvane/setup/SetupServices.hpp"
#include "Velvane/system/PermissionsMonitor.hpp"

#include <memory>

namespace velvane {

// The setup flow's view of the host's permissions monitor. Asking for a permission here means
// looking again: the X server either lets this program read the screen and post input or it does
// not, and nothing prompts the user.
class MonitorSetupPermissions final : public SetupPermissions {
public:
    explicit MonitorSetupPermissions(std::shared_ptr<PermissionsMonitor> monitor) : monitor_(std::move(monitor)) {}

    bool screenRecording() const override { return monitor_->screenRecording(); }
    bool accessibility() const override { return monitor_->accessibility(); }
    void refresh() override { monitor_->refresh(); }
    void startPolling() override { monitor_->startPolling(); }
    void stopPolling() override { monitor_->stopPolling(); }
    bool requestScreenRecording() override {
        monitor_->refresh();
        return monitor_->screenRecording();
    }
    bool requestAccessibility() override {
        monitor_->refresh();
        return monitor_->accessibility();
    }
    bool openPrivacyPane(std::string_view anchor) override { return monitor_->openPrivacyPane(anchor); }

private:
    std::shared_ptr<PermissionsMonitor> monitor_;
};

// The setup flow's view of the session server's pairing code.
class ServerPairingHost final : public PairingHost {
public:
    explicit ServerPairingHost(std::shared_ptr<CompanionServer> server) : server_(std::move(server)) {}

    bool hasTrustedDevice() const override { return !server_->trustedDevices().empty(); }
    void beginPairing() override { server_->beginPairing(); }
    void endPairing() override { server_->endPairing(); }

private:
    std::shared_ptr<CompanionServer> server_;
};

} // namespace velvane
