#include "Velvane/ui/Application.hpp"

#include "Velvane/app/HostApplication.hpp"
#include "Velvane/platform/qt/QtClipboard.hpp"
#include "Velvane/platform/qt/QtImageCodec.hpp"
#include "Velvane/system/LoginItem.hpp"
#include "Velvane/ui/QtMainQueue.hpp"
#include "Velvane/ui/TrayApplication.hpp"

#include "Ombrel/runtime/DescriptorLimit.hpp"
#include "Ombrel/runtime/Logger.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <QApplication>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace velvane {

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
