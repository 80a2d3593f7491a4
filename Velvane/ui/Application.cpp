/*
 * Builds the desktop application on the stack and runs its event loop until something quits it.
 * The pools and the main queue come first, then an inner block with the host, the tray and the
 * windows. The tray reaches the guide and setup windows through callbacks set here, and the host
 * starts from a timer that fires once the loop runs. When the loop ends, the block's objects go in
 * reverse order of declaration, and the pools stop after them.
 */
#include "Velvane/ui/Application.hpp"

#include "Velvane/app/HostApplication.hpp"
#include "Velvane/platform/linux/SpeechDispatcherReader.hpp"
#include "Velvane/platform/linux/XdgLinkOpener.hpp"
#include "Velvane/platform/qt/QtClipboard.hpp"
#include "Velvane/platform/qt/QtImageCodec.hpp"
#include "Velvane/system/Announcer.hpp"
#include "Velvane/system/LoginItem.hpp"
#include "Velvane/system/NetworkAddresses.hpp"
#include "Velvane/system/Relauncher.hpp"
#include "Velvane/system/SystemLinks.hpp"
#include "Velvane/ui/ArtEnvironment.hpp"
#include "Velvane/ui/AwayFromHomeWindow.hpp"
#include "Velvane/ui/HostRemoteAccessStatus.hpp"
#include "Velvane/ui/QtMainQueue.hpp"
#include "Velvane/ui/SetupWindows.hpp"
#include "Velvane/ui/TrayApplication.hpp"
#include "Velvane/ui/WindowRouter.hpp"
#include "Velvane/ui/art/DesktopReducedMotion.hpp"
#include "Velvane/ui/art/PowerProfileSaving.hpp"

#include "Ombrel/runtime/BootTimeClock.hpp"

#include "Ombrel/runtime/DescriptorLimit.hpp"
#include "Ombrel/runtime/Logger.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <QApplication>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace velvane {
namespace {

// The guide's window, made anew at each opening with a model of its own.
QWidget* makeAwayFromHomeWindow(const ombrel::QueuePtr& mainQueue, const std::shared_ptr<Clipboard>& clipboard,
                                const std::shared_ptr<LinkOpener>& opener, const Announcer& announcer,
                                const std::shared_ptr<RemoteAccessStatusModel>& remoteAccess) {
    AwayFromHomeViewModel::Collaborators model;
    model.mainQueue = mainQueue;
    model.lookUpAddresses = [] { return NetworkAddresses::overlayIPv4Addresses(); };
    model.clipboard = clipboard;
    model.announcer = announcer;
    AwayFromHomeWindow::Services services;
    services.model = AwayFromHomeViewModel::make(std::move(model));
    services.remoteAccess = remoteAccess;
    services.settings = GuideSettings{QUORIN_WEB_ORIGIN, QUORIN_OVERLAY_DOWNLOAD_URL};
    // The host's texts are in English only, so the guide's English page is the one to open.
    services.preferredLanguages = {"en"};
    services.openURL = [opener](const std::string& url) { opener->openURL(url); };
    services.openRendezvousSettings = [opener] {
        // Both variables are read when the callback runs, not when the window is made; either
        // pointer is null if its variable is unset.
        SystemLinks::openRendezvousSettings(
            *opener, SystemLinks::rendezvousServiceFile(std::getenv("PGSERVICEFILE"), std::getenv("HOME")));
    };
    return new AwayFromHomeWindow(std::move(services));
}

} // namespace

int runApplication(int argc, char** argv) {
    ombrel::Logger log(std::string(ombrel::Logger::applicationName), "App");
    // Phones must still get in while unfinished connections are being refused.
    if (!ombrel::raiseDescriptorLimit()) log.error("Couldn't read the open-descriptor limit");
    // Checked before QApplication is constructed, because Qt picks its platform plugin there. A
    // platform the user has chosen is kept: with no display but QT_QPA_PLATFORM set to vnc,
    // nothing is overwritten.
    const bool hasDisplay = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    if (!hasDisplay && !std::getenv("QT_QPA_PLATFORM")) {
        // Serving phones needs no screen: without one the host still runs, only without its icon.
        log.info("No display; running without the tray icon");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    // Closing the guide or a setup window must not end the host; without this, Qt quits when the
    // last window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName("Quorin");

    // Declared outside the block below because the host is given references to both pools, which
    // therefore have to outlive it.
    ombrel::ThreadPool pool;
    ombrel::ThreadPool slowPool(ombrel::ThreadPool::usableProcessors(), ombrel::ThreadPool::Scheduling::spread);
    auto mainQueue = std::make_shared<QtMainQueue>("main");
    int status = 0;
    {
        auto host = std::make_unique<HostApplication>(
            pool, slowPool, mainQueue,
            HostApplication::DesktopClipboard{std::make_unique<QtClipboard>(), std::make_unique<QtImageCodec>()});
        std::error_code ec;
        // The error_code overload reports failure instead of throwing; the path then falls back to
        // argv[0], which is whatever the caller passed and may be relative.
        auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        const std::filesystem::path program = ec ? std::filesystem::path(argv[0]) : self;
        LoginItem loginItem(LoginItem::defaultFile(), program);
        ServerEvents serverEvents(host->server());
        // One status object serves the tray and each guide window; the windows share ownership of
        // it and register as observers.
        auto remoteAccess = std::make_shared<HostRemoteAccessStatus>(host->remoteAccess());
        TrayApplication tray(*host, loginItem, serverEvents);
        tray.followRemoteAccess(*remoteAccess);
        Announcer announcer(std::make_shared<SpeechDispatcherReader>());
        auto links = std::make_shared<XdgLinkOpener>();

        // The away-from-home guide.
        auto clipboard = std::make_shared<QtClipboard>();
        WindowRouter guides;
        // The factory runs long after this line and captures by reference, so the objects it names
        // must be declared before the router: they are then destroyed after it.
        guides.add(WindowRouter::awayFromHome,
                   [&] { return makeAwayFromHomeWindow(mainQueue, clipboard, links, announcer, remoteAccess); });
        tray.setWindowOpener([&guides](std::string_view id) { guides.open(id); });

        // The setup and pairing windows, their drawings' clock and the desktop's motion settings.
        DesktopReducedMotion reduceMotion;
        PowerProfileSaving powerSaving;
        ombrel::BootTimeClock artClock;
        // Keeps references to the clock and both settings, so these are declared first and outlive
        // it.
        ArtEnvironment art(artClock, reduceMotion, powerSaving);
        SetupWindows::Collaborators setup;
        setup.permissions = host->permissions();
        setup.defaults = host->defaults();
        setup.mainQueue = mainQueue;
        setup.events = &serverEvents;
        setup.art = &art;
        setup.announce = [&announcer](std::string_view text) { announcer.announce(text); };
        setup.relaunch = [&tray, program] { return Relauncher::relaunchApplication(program, [&tray] { tray.quit(); }); };
        setup.openStorePage = [links] { links->openURL(SystemLinks::iPhoneAppStoreURL); };
        setup.openAwayFromHome = [&guides] { guides.open(WindowRouter::awayFromHome); };
        SetupWindows windows(std::move(setup));
        // Holds what model() returned rather than a reference to windows, because the host is
        // declared earlier and outlives them.
        host->setSetupTerminating([model = windows.model()] { model->setTerminating(); });
        tray.setSetupWindowOpener(
            [&windows] {
                windows.model()->setHasOpenedAtLaunch();
                windows.open(SetupWindows::onboardingID);
            },
            [&windows] { return windows.model()->resumeStep().has_value(); });
        tray.setWindowActions([&windows] { windows.setUp(); }, [&windows] { windows.open(SetupWindows::pairingID); });
        // Launching has finished once the event loop runs: only then does the server start.
        QTimer::singleShot(0, [&] {
            host->start();
            log.info("Quorin host is up");
        });
        // Blocks until the application quits. The status is kept rather than returned here, so the
        // objects above are destroyed before the pools stop.
        status = QApplication::exec();
    }
    slowPool.stop();
    pool.stop();
    return status;
}

} // namespace velvane
