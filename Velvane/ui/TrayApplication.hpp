#pragma once

#include "Velvane/app/HostApplication.hpp"
#include "Velvane/app/QuitRoutine.hpp"
#include "Velvane/app/SetupOpener.hpp"
#include "Velvane/system/LoginItem.hpp"
#include "Velvane/ui/MenuPanel.hpp"

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

class QSocketNotifier;

namespace velvane {

// The host on the desktop: the tray icon, its panel (or, where the desktop gives the icon no
// position, a small menu of the panel's own texts), the open-at-login entry and the quit routine
// that the menu, SIGINT/SIGTERM/SIGHUP and the session's end all go through.
class TrayApplication final : public QObject {
public:
    TrayApplication(HostApplication& host, LoginItem& loginItem);
    ~TrayApplication() override;

    // Quits through the one routine; `status` is the process's exit status.
    void quit();

    // The setup window, once there is one; until then the launch-time decision opens nothing.
    void setSetupWindowOpener(std::function<void()> open) { openSetupWindow_ = std::move(open); }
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
    std::function<void(std::string_view)> openWindow_;
    QSystemTrayIcon tray_;
    QMenu fallbackMenu_;
    std::unique_ptr<MenuPanel> panel_;
    QTimer rowClock_;
    QSocketNotifier* signalNotifier_ = nullptr;
    PermissionsMonitor::ObserverToken permissionsToken_ = 0;
    bool connectedIcon_ = false;
    bool fallbackRebuildPending_ = false;
    ombrel::Logger log_{std::string(ombrel::Logger::applicationName), "App"};
};

} // namespace velvane
