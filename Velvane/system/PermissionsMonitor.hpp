#pragma once

#include "Velvane/platform/PermissionProbe.hpp"

#include "Ombrel/runtime/ObserverList.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace velvane {

// The host's two permissions (reading the screen, posting input) as observable flags. Confined to
// the main queue. Both flags start false; the creator calls refresh() at once.
class PermissionsMonitor : public std::enable_shared_from_this<PermissionsMonitor> {
public:
    enum class Permission { screenRecording, accessibility };
    // Told of every write of a flag (a refresh writes only the flags that changed).
    using Observer = std::function<void(Permission, bool)>;
    using ObserverToken = std::uint64_t;

    static constexpr ombrel::Duration pollInterval = std::chrono::seconds(1);
    static constexpr std::string_view screenCaptureAnchor = "Privacy_ScreenCapture";
    static constexpr std::string_view accessibilityAnchor = "Privacy_Accessibility";

    static std::shared_ptr<PermissionsMonitor> make(PermissionProbe& probe, ombrel::QueuePtr mainQueue);

    bool screenRecording() const { return screenRecording_; }
    bool accessibility() const { return accessibility_; }

    ObserverToken addObserver(Observer observer);
    void removeObserver(ObserverToken token);

    // Re-reads both permissions; publishes screen recording first, then accessibility, each only
    // when it changed.
    void refresh();
    // Refreshes every pollInterval until stopPolling(); does nothing while a poll runs.
    void startPolling();
    void stopPolling();
    bool isPolling() const { return poll_.isValid(); }

    // Opens the desktop's settings page for the permission named by the anchor, where one exists;
    // false when there is none.
    bool openPrivacyPane(std::string_view anchor);

    struct Private;
    PermissionsMonitor(PermissionProbe& probe, ombrel::QueuePtr mainQueue, Private);

private:
    void schedulePoll();
    void publish(Permission permission, bool value);

    PermissionProbe& probe_;
    const ombrel::QueuePtr mainQueue_;
    bool screenRecording_ = false;
    bool accessibility_ = false;
    ombrel::Timer poll_;
    std::uint64_t pollGeneration_ = 0;
    ombrel::ObserverList<Permission, bool> observers_;
};

} // namespace velvane
