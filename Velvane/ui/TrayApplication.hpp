#pragma once

#include "Velvane/app/HostApplication.hpp"
#include "Velvane/app/QuitRoutine.hpp"
#include "Velvane/app/SetupOpener.hpp"
#include "Velvane/system/LoginItem.hpp"
#include "Velvane/ui/MenuPanel.hpp"
#include "Velvane/ui/RemoteAccessStatusModel.hpp"
#include "Velvane/ui/ServerEvents.hpp"

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>
#include <optional>

class QSocketNotifier;

namespace velvane {

// The host on the desktop: the tray icon, its panel (or, where the desktop gives the icon no
// position, a small menu of the panel's own texts), the open-at-login entry and the quit routine
// that the menu, SIGINT/SIGTERM/SIGHUP and the session's end all go through.
class TrayApplication final : public QObject {
public:
    TrayApplication(HostApplication& host, LoginItem& loginItem, ServerEvents& serverEvents);
    ~TrayApplication() override;

    // Quits through the one routine; `status` is the process's exit status.
    void quit();

    // The setup window, once there is one; until then the launch-time decision opens nothing.
    // `hasResumeStep` tells whether the setup flow holds a step saved before a relaunch.
    void setSetupWindowOpener(std::function<void()> open, std::function<bool()> hasResumeStep) {
        openSetupWindow_ = std::move(open);
        hasResumeStep_ = std::move(hasResumeStep);
    }
    // The panel's "Set Up…" and "Pair iPhone…".
    void setWindowActions(std::function<void()> setUp, std::function<void()> pairIPhone) {
        setUp_ = std::move(setUp);
        pairIPhone_ = std::move(pairIPhone);
    }
    // The panel shows remote access as `model` reports it; `model` must outlive this object.
    void followRemoteAccess(RemoteAccessStatusModel& model);
    // Opens one of the application's windows by id (the panel's "Connect Away From Home…").
    void setWindowOpener(std::function<void(std::string_view id)> open) { openWindow_ = std::move(open); }

    MenuState currentState() const;
    MenuPanel& panel() { return *panel_; }
    QSystemTrayIcon& trayIcon() { return tray_; }

private:
    void installSignalHandlers();
    void refresh();
    void openSetupIfUnfinished();
    void openPanel();
    void rebuildFallbackMenu(const MenuState& state);

    HostApplication& host_;
    LoginItem& loginItem_;
    QuitRoutine quitRoutine_;
    SetupOpener setupOpener_;
    std::function<void()> openSetupWindow_;
    std::function<bool()> hasResumeStep_;
    std::function<void()> setUp_;
    std::function<void()> pairIPhone_;
    std::function<void(std::string_view)> openWindow_;
    ServerEvents& serverEvents_;
    ServerEvents::Token serverToken_ = 0;
    RemoteAccessStatusModel* remoteAccess_ = nullptr;
    RemoteAccessStatusModel::ObserverToken remoteAccessToken_ = 0;
    QSystemTrayIcon tray_;
    QMenu fallbackMenu_;
    std::unique_ptr<MenuPanel> panel_;
    QTimer rowClock_;
    QSocketNotifier* signalNotifier_ = nullptr;
    PermissionsMonitor::ObserverToken permissionsToken_ = 0;
    bool connectedIcon_ = false;
    bool fallbackRebuildPending_ = false;
    // What the small menu shows; forgotten when one of its actions runs, since a toggle that did
    // not take must be shown unchecked again even though the state did not change.
    std::optional<MenuState> fallbackState_;
    ombrel::Logger log_{std::string(ombrel::Logger::applicationName), "App"};
};

} // namespace velvane
