#pragma once

#include "Velvane/app/InstanceLock.hpp"
#include "Velvane/app/QuitRoutine.hpp"
#include "Velvane/app/Updater.hpp"
#include "Velvane/platform/Clipboard.hpp"
#include "Velvane/platform/ImageCodec.hpp"
#include "Velvane/server/CompanionServer.hpp"

#include "Ombrel/runtime/BootTimeClock.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <memory>

namespace velvane {

class DisplayLayout;
class DisplayList;
class DisplayScaler;
class SecretStore;
class ServerNetwork;
class XTestInput;

// The host's objects, built in start-up order on the main thread and handed their collaborators:
// persisted state, the identity key, the desktop's services, the trust store, the capture and
// input services (those not available here report themselves unavailable) and the session server.
class HostApplication {
public:
    static constexpr std::string_view defaultsDomain = "org.quorin.Velvane";
    // The host's own desktop entry, which the application list leaves out.
    static constexpr std::string_view ownDesktopID = "org.quorin.Velvane.desktop";

    // The desktop's clipboard lives in the user interface's toolkit, which hands it in; without
    // one, the clipboard is not shared.
    struct DesktopClipboard {
        std::unique_ptr<Clipboard> clipboard;
        std::unique_ptr<ImageCodec> imageCodec;
    };

    // `pool` runs short work and every socket; `slowPool` runs what can take long or block (encoding
    // the screen, saving received files, reading the application list, rendezvous store queries,
    // the sleep watch's D-Bus calls).
    HostApplication(ombrel::ThreadPool& pool, ombrel::ThreadPool& slowPool, ombrel::QueuePtr mainQueue,
                    DesktopClipboard clipboard = {});
    ~HostApplication();
    HostApplication(const HostApplication&) = delete;
    HostApplication& operator=(const HostApplication&) = delete;

    // On the main queue: starts listening and advertising.
    void start();
    const std::shared_ptr<CompanionServer>& server() const { return server_; }
    const std::shared_ptr<PermissionsMonitor>& permissions() const { return permissions_; }
    const std::shared_ptr<ombrel::UserDefaults>& defaults() const { return defaults_; }
    Updater& updater() { return *updater_; }
    // Remote access, whose status the menu and the guide follow.
    RemoteAccessHosting& remoteAccess() { return *remoteAccess_; }

    // The steps every quit path runs, in order: the setup flow learns that the host is quitting
    // (through `setupTerminating`, until the setup model exists), displays get their own modes
    // back, held keys and buttons are released.
    void addQuitSteps(QuitRoutine& routine);
    void setSetupTerminating(std::function<void()> hook) { setupTerminating_ = std::move(hook); }

private:
    CompanionServer::Services makeServices(const std::shared_ptr<DisplayList>& displayList, const std::string& deviceID);

    ombrel::ThreadPool& pool_;
    ombrel::ThreadPool& slowPool_;
    // First, so that an update source is running before anything else of the host exists.
    std::unique_ptr<Updater> updater_;
    const ombrel::QueuePtr mainQueue_;
    ombrel::BootTimeClock bootClock_;
    ombrel::SystemClock systemClock_;
    InstanceLock instanceLock_;
    std::shared_ptr<ombrel::UserDefaults> defaults_;
    std::unique_ptr<SecretStore> secrets_;
    std::unique_ptr<PermissionProbe> probe_;
    std::shared_ptr<PermissionsMonitor> permissions_;
    std::shared_ptr<TrustStore> trust_;
    std::unique_ptr<DisplayLayout> displayLayout_;
    std::unique_ptr<XTestInput> inputBackend_;
    DesktopClipboard clipboard_;
    std::shared_ptr<InputInjection> injector_;
    std::shared_ptr<DisplayScaler> scaler_;
    std::shared_ptr<RemoteAccessHosting> remoteAccess_;
    // Last of the services' owners: the server is torn down before what it uses.
    std::shared_ptr<CompanionServer> server_;
    std::function<void()> setupTerminating_;
};

} // namespace velvane
