/*
 * Ties the host to a tray icon, a panel and a small fallback menu. Changes in the server,
 * permissions, updater and remote access all lead to refresh(), which takes a new MenuState from
 * currentState() and gives it to whichever view needs it. User actions go the other way, through
 * lambdas that call the host or the openers set by the application. Those openers may be set after
 * construction, so each is tested before use. The menu, signals and the session's end share
 * quit(), which runs the quit routine before leaving the event loop.
 */
#include "Velvane/ui/TrayApplication.hpp"

#include "Velvane/remote/RemoteAccessStatusLine.hpp"
#include "Velvane/ui/MenuTexts.hpp"
#include "Velvane/ui/QtText.hpp"
#include "Velvane/ui/SvgIcons.hpp"
#include "Velvane/ui/WindowRouter.hpp"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace velvane {
namespace {


// The write end of the self-pipe a signal handler may touch: a signal reaches the process, not an
// object, so this one descriptor is process-wide by nature.
int signalWriteEnd = -1;

// Runs in signal context, where only async-signal-safe calls such as write() are allowed; logging
// and quitting wait until the notifier in installSignalHandlers() wakes the event loop. SIGTERM,
// for example, travels as the byte 15.
void onSignal(int signal) {
    // The interrupted code may be about to read errno from its own failed call, so write() must
    // not leave a different value there.
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    if (signalWriteEnd >= 0) [[maybe_unused]] auto n = ::write(signalWriteEnd, &byte, 1);
    errno = saved;
}

QIcon trayIconFor(bool connected) {
    QIcon icon;
    // Several sizes are drawn so that the desktop can pick a near match instead of scaling one
    // bitmap.
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(SvgIcons::pixmap(connected ? SvgIcons::Icon::phoneConnected : SvgIcons::Icon::phone, size,
                                        QColor(200, 200, 200)));
    return icon;
}

} // namespace

TrayApplication::TrayApplication(HostApplication& host, LoginItem& loginItem, ServerEvents& serverEvents)
    : host_(host), loginItem_(loginItem), serverEvents_(serverEvents) {
    host_.addQuitSteps(quitRoutine_);

    MenuPanel::Actions actions;
    actions.tryAgain = [this] { host_.server()->restart(); };
    actions.pairIPhone = [this] {
        panel_->hide();
        if (pairIPhone_) pairIPhone_();
    };
    actions.connectAwayFromHome = [this] {
        panel_->hide();
        if (openWindow_) openWindow_(WindowRouter::awayFromHome);
    };
    actions.setUp = [this] {
        setupOpener_.markOpened();
        panel_->hide();
        if (setUp_) setUp_();
    };
    actions.disconnect = [this](const std::string& id) { host_.server()->disconnect(id); };
    actions.forget = [this](const TrustedDevice& device) { host_.server()->forget(device); };
    actions.setLargerText = [this](bool on) { host_.server()->setLargerTextWhileConnected(on); };
    actions.setOpenAtLogin = [this](bool on) {
        loginItem_.setEnabled(on);
        // Waits for the event loop so that the panel is not redrawn from inside its own control's
        // handler. The refresh then shows the state the login item reports, not the one that was
        // asked for.
        QTimer::singleShot(0, this, [this] { refresh(); });
    };
    actions.checkForUpdates = [this] {
        if (auto* driver = host_.updater().controller()) driver->checkForUpdates();
    };
    actions.quit = [this] { quit(); };
    // Permissions and login item are read again first, since both the setup decision and the
    // refresh below depend on them.
    actions.appeared = [this] {
        host_.permissions()->refresh();
        loginItem_.refresh();
        openSetupIfUnfinished();
        refresh();
        rowClock_.start();
    };
    panel_ = std::make_unique<MenuPanel>(std::move(actions));

    rowClock_.setInterval(1000);
    // Keeps the time-based phone rows current once a second. The clock stops itself at the first
    // tick after the panel is hidden and starts again when the panel next appears; with no trusted
    // devices there are no rows to update.
    connect(&rowClock_, &QTimer::timeout, this, [this] {
        if (!panel_->isVisible()) {
            rowClock_.stop();
            return;
        }
        if (!host_.server()->trustedDevices().empty()) refresh();
    });

    serverToken_ = serverEvents_.add([this](CompanionServer::Property) { refresh(); });
    permissionsToken_ = host_.permissions()->addObserver([this](PermissionsMonitor::Permission, bool) { refresh(); });
    host_.updater().setObserver([this] { refresh(); });

    tray_.setIcon(trayIconFor(false));
    tray_.setToolTip(q(texts::iconLabel));
    tray_.setContextMenu(&fallbackMenu_);
    connect(&fallbackMenu_, &QMenu::triggered, this, [this] { fallbackState_.reset(); });
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click opens the panel; the context menu request is served by fallbackMenu_.
        if (reason == QSystemTrayIcon::Trigger) openPanel();
    });
    tray_.show();

    // The desktop session ending quits like everything else.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { quit(); });
    // Covers exits that bypass quit(). After a normal quit() this is a second call, so run() must
    // tolerate being repeated.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { quitRoutine_.run(); });
    installSignalHandlers();
    refresh();
    // The icon is up: the run's first chance to open setup.
    QTimer::singleShot(0, this, [this] { openSetupIfUnfinished(); });
}

void TrayApplication::followRemoteAccess(RemoteAccessStatusModel& model) {
    remoteAccess_ = &model;
    remoteAccessToken_ = model.addObserver([this] { refresh(); });
}

// Gathers the facts and leaves the decision to setupOpener_. It is called once after start and
// again whenever the panel appears.
void TrayApplication::openSetupIfUnfinished() {
    const auto& defaults = *host_.defaults();
    SetupOpener::Facts facts;
    // Only the presence of a stored step counts, not its value: a saved 0 is still a step to
    // resume.
    facts.hasResumeStep = hasResumeStep_ ? hasResumeStep_() : defaults.integer("onboardingResumeStep").has_value();
    facts.didShowOnboarding = defaults.boolean(SetupOpener::didShowOnboardingKey).value_or(false);
    // Needs both permissions and at least one trusted device; with both granted but nothing
    // paired, setup still counts as unfinished.
    facts.isSetUp = host_.permissions()->screenRecording() && host_.permissions()->accessibility() &&
                    !host_.server()->trustedDevices().empty();
    setupOpener_.run(facts, [this] {
        if (openSetupWindow_) openSetupWindow_();
    });
}

// The registered callbacks capture `this`, so they are removed before any member goes. The host,
// server events and remote access model must therefore still be alive here.
TrayApplication::~TrayApplication() {
    serverEvents_.remove(serverToken_);
    if (remoteAccess_) remoteAccess_->removeObserver(remoteAccessToken_);
    host_.permissions()->removeObserver(permissionsToken_);
    host_.updater().setObserver(nullptr);
    if (signalWriteEnd >= 0) {
        // Default handling returns before the descriptor is closed; otherwise a late signal could
        // write into a closed or reused descriptor.
        for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
        ::close(signalWriteEnd);
        signalWriteEnd = -1;
    }
}

void TrayApplication::installSignalHandlers() {
    int fds[2];
    // Non-blocking mode keeps the handler from hanging on a full pipe and lets the read loop below
    // end once the pipe is empty. Close-on-exec keeps both ends out of programs the host starts.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        log_.error("No signal pipe; SIGTERM ends the host without its quit routine");
        return;
    }
    // Set before the handlers are installed, so the first signal already has somewhere to write.
    signalWriteEnd = fds[1];
    signalNotifier_ = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    // Empties the pipe first, so several signals arriving together lead to one quit() call here.
    connect(signalNotifier_, &QSocketNotifier::activated, this, [this, readEnd = fds[0]] {
        char byte = 0;
        while (::read(readEnd, &byte, 1) == 1) log_.info("Quitting on signal " + std::to_string(int(byte)));
        quit();
    });
    // Has no receiver object and captures only the descriptor, so it still works while the
    // notifier is deleted as a child during this object's destruction.
    connect(signalNotifier_, &QObject::destroyed, [readEnd = fds[0]] { ::close(readEnd); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets many interrupted system calls resume instead of failing with EINTR in code unrelated to
    // signals.
    action.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
}

// The routine runs while the event loop and all members still exist; exit() only asks the loop to
// return.
void TrayApplication::quit() {
    quitRoutine_.run();
    panel_->hide();
    tray_.hide();
    QCoreApplication::exit(0);
}

MenuState TrayApplication::currentState() const {
    const auto& server = *host_.server();
    MenuState state;
    state.status = MenuState::statusLine(server.status(), server.macName());
    state.remoteAccess = server.remoteAccess().status();
    state.screenRecording = host_.permissions()->screenRecording();
    state.accessibility = host_.permissions()->accessibility();
    // Taken once, so that all phone rows are measured against the same moment.
    const auto now = ombrel::SystemClock().now();
    for (const auto& device : server.trustedDevices()) {
        state.phones.push_back(MenuState::phoneRow(
            device, server.clients(), [&](const std::string& id) { return server.lastPing(id); }, now));
    }
    state.largerTextWhileConnected = server.largerTextWhileConnected();
    state.login = loginItem_.state();
    auto& updater = const_cast<HostApplication&>(host_).updater();
    state.updaterEnabled = updater.isEnabled();
    state.canCheckForUpdates = updater.canCheckForUpdates();
    state.hasPendingUpdate = updater.hasPendingUpdate();
    return state;
}

void TrayApplication::refresh() {
    const bool connected = !host_.server()->clients().empty();
    // The icon is redrawn only when the connection state flips, because each build renders six SVG
    // pixmaps. The flag starts false, matching the icon set in the constructor.
    if (connected != connectedIcon_) {
        connectedIcon_ = connected;
        tray_.setIcon(trayIconFor(connected));
    }
    tray_.setToolTip(q(connected ? texts::iconLabelConnected : texts::iconLabel));
    if (panel_->isVisible()) panel_->show(currentState());
    // Later, never from inside one of the menu's own actions, which clearing would delete.
    if (!fallbackRebuildPending_) {
        fallbackRebuildPending_ = true;
        // Several refreshes in one turn of the event loop share a single rebuild, which reads the
        // state when it runs and so shows the latest.
        QTimer::singleShot(0, this, [this] {
            fallbackRebuildPending_ = false;
            rebuildFallbackMenu(currentState());
        });
    }
}

void TrayApplication::openPanel() {
    const QRect icon = tray_.geometry();
    if (icon.isEmpty()) {
        // The desktop does not say where the icon is: the small menu opens at the pointer instead.
        fallbackMenu_.popup(QCursor::pos());
        return;
    }
    // Filled and sized before placement, because the position below depends on the panel's width
    // and height.
    panel_->show(currentState());
    panel_->adjustSize();
    const QScreen* screen = QGuiApplication::screenAt(icon.center());
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    // Centred under the icon with a 4 pixel gap, or above it if that would pass the bottom. Take
    // an area ending at y 1039, a panel 400 high and an icon from 1050 to 1073: y starts at 1077,
    // flips to 646, and is clamped to 639.
    QPoint at(icon.center().x() - panel_->width() / 2, icon.bottom() + 4);
    if (at.y() + panel_->height() > area.bottom()) at.setY(icon.top() - panel_->height() - 4);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. A panel wider than the screen therefore lines up with the left edge.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - panel_->width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - panel_->height())));
    panel_->move(at);
    // Qualified because MenuPanel's own show() takes a state and only the base version makes the
    // widget visible without one.
    panel_->QWidget::show();
    panel_->raise();
    panel_->activateWindow();
}

void TrayApplication::rebuildFallbackMenu(const MenuState& state) {
    // An unchanged state leaves the menu alone, so one that is open is not emptied under the
    // pointer.
    if (fallbackState_ == state) return;
    fallbackState_ = state;
    // Deletes the old actions along with their connections, so handlers do not pile up from one
    // rebuild to the next.
    fallbackMenu_.clear();
    auto* status = fallbackMenu_.addAction(q(state.status.text));
    status->setEnabled(false);
    if (state.status.offersTryAgain)
        connect(fallbackMenu_.addAction(q(texts::tryAgain)), &QAction::triggered, this, [this] { host_.server()->restart(); });
    fallbackMenu_.addAction(q(RemoteAccessStatusLine::of(state.remoteAccess).caption))->setEnabled(false);
    // The panel's windows, so that a desktop without an icon position still reaches them.
    connect(fallbackMenu_.addAction(q(texts::connectAwayFromHome)), &QAction::triggered, this, [this] {
        if (openWindow_) openWindow_(WindowRouter::awayFromHome);
    });
    if (state.showsPermissions()) {
        connect(fallbackMenu_.addAction(q(texts::setUp)), &QAction::triggered, this, [this] {
            setupOpener_.markOpened();
            if (setUp_) setUp_();
        });
    }
    connect(fallbackMenu_.addAction(q(texts::pairIPhone)), &QAction::triggered, this, [this] {
        if (pairIPhone_) pairIPhone_();
    });
    fallbackMenu_.addSeparator();
    auto* larger = fallbackMenu_.addAction(q(texts::largerText));
    larger->setCheckable(true);
    // Set before toggled is connected, so filling the menu does not write the setting back to the
    // server; the login entry follows the same order.
    larger->setChecked(state.largerTextWhileConnected);
    connect(larger, &QAction::toggled, this, [this](bool on) { host_.server()->setLargerTextWhileConnected(on); });
    auto* login = fallbackMenu_.addAction(q(texts::openAtLogin));
    login->setCheckable(true);
    // Any state other than off shows as checked, not just a plain "on".
    login->setChecked(state.login != LoginItem::State::off);
    connect(login, &QAction::toggled, this, [this](bool on) {
        loginItem_.setEnabled(on);
        QTimer::singleShot(0, this, [this] { refresh(); });
    });
    fallbackMenu_.addSeparator();
    auto* quitAction = fallbackMenu_.addAction(q(texts::quit));
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quitAction, &QAction::triggered, this, [this] { quit(); });
}

} // namespace velvane
