#include "Velvane/ui/Application.hpp"

#include "Velvane/app/HostApplication.hpp"
#include "Velvane/platform/linux/SpeechDispatcherReader.hpp"
#include "Velvane/platform/linux/XdgLinkOpener.hpp"
#include "Velvane/platform/qt/QtClipboard.hpp"
#include "Velvane/platform/qt/QtImageCodec.hpp"
#include "Velvane/system/LoginItem.hpp"
#include "Velvane/system/NetworkAddresses.hpp"
#include "Velvane/system/SystemLinks.hpp"
#include "Velvane/ui/AwayFromHomeWindow.hpp"
#include "Velvane/ui/HostRemoteAccessStatus.hpp"
#include "Velvane/ui/QtMainQueue.hpp"
#include "Velvane/ui/TrayApplication.hpp"
#include "Velvane/ui/WindowRouter.hpp"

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
                                const std::shared_ptr<LinkOpener>& opener,
                                const std::shared_ptr<RemoteAccessStatusModel>& remoteAccess) {
    AwayFromHomeViewModel::Collaborators model;
    model.mainQueue = mainQueue;
    model.lookUpAddresses = [] { return NetworkAddresses::overlayIPv4Addresses(); };
    model.clipboard = clipboard;
    model.announcer = Announcer(std::make_shared<SpeechDispatcherReader>());
    AwayFromHomeWindow::Services services;
    services.model = AwayFromHomeViewModel::make(std::move(model));
    services.remoteAccess = remoteAccess;
    services.settings = GuideSettings{QUORIN_WEB_ORIGIN, QUORIN_OVERLAY_DOWNLOAD_URL};
    // The host's texts are in English only, so the guide's English page is the one to open.
    services.preferredLanguages = {"en"};
    services.openURL = [opener](const std::string& url) { opener->openURL(url); };
    services.openRendezvousSettings = [opener] {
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
    const bool hasDisplay = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    if (!hasDisplay && !std::getenv("QT_QPA_PLATFORM")) {
        // Serving phones needs no screen: without one the host still runs, only without its icon.
        log.info("No display; running without the tray icon");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName("Quorin");

    ombrel::ThreadPool pool;
    auto mainQueue = std::make_shared<QtMainQueue>("main");
    int status = 0;
    {
        auto host = std::make_unique<HostApplication>(
            pool, mainQueue,
            HostApplication::DesktopClipboard{std::make_unique<QtClipboard>(), std::make_unique<QtImageCodec>()});
        std::error_code ec;
        auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        LoginItem loginItem(LoginItem::defaultFile(), ec ? std::filesystem::path(argv[0]) : self);
        TrayApplication tray(*host, loginItem);
        auto clipboard = std::make_shared<QtClipboard>();
        auto opener = std::make_shared<XdgLinkOpener>();
        auto remoteAccess = std::make_shared<HostRemoteAccessStatus>(
            [server = host->server()]() -> const RemoteAccessHosting& { return server->remoteAccess(); });
        WindowRouter windows;
        windows.add(WindowRouter::awayFromHome,
                    [&] { return makeAwayFromHomeWindow(mainQueue, clipboard, opener, remoteAccess); });
        tray.setWindowOpener([&windows](std::string_view id) { windows.open(id); });
        // Launching has finished once the event loop runs: only then does the server start.
        QTimer::singleShot(0, [&] {
            host->start();
            log.info("Quorin host is up");
        });
        status = QApplication::exec();
    }
    pool.stop();
    return status;
}

} // namespace velvane
