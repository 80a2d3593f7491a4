#pragma once

#include "Velvane/ui/ArtEnvironment.hpp"
#include "Velvane/ui/QtText.hpp"
#include "Velvane/ui/SetupWindows.hpp"
#include "Velvane/ui/ServerEvents.hpp"
#include "Velvane/ui/art/MotionSetting.hpp"

#include "UiTestApp.hpp"
#include "support/ServerHarness.hpp"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QThread>

#include <cstdio>
#include <string>
#include <vector>

namespace velvane::testing {

// Runs Qt's events for a short while, so transitions end and deleted views go before a screenshot.
// Whether a page transition (a Qt animation under some window) is still running.
inline bool animating() {
    for (auto* top : QApplication::topLevelWidgets())
        for (auto* a : top->findChildren<QAbstractAnimation*>())
            if (a->state() == QAbstractAnimation::Running) return true;
    return false;
}

// Runs the event loop until every transition has ended (Qt animates on the real clock, which a
// loaded or instrumented run slows down), at least `ms` and at most ten seconds.
inline void settle(int ms = 320) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms || (animating() && timer.elapsed() < 10'000)) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    // Views retired by a transition are deleted later, which no running loop does here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

inline QString artefact(const std::string& folder, const std::string& name) {
    const QString dir = QStringLiteral(QUORIN_ARTEFACTS_DIR) + "/" + QString::fromStdString(folder);
    QDir().mkpath(dir);
    return dir + "/" + QString::fromStdString(name) + ".png";
}

// The texts of every QR code zbar finds in the picture; empty when zbarimg is not installed.
inline std::vector<std::string> decodeQR(const QString& png) {
    std::vector<std::string> out;
    const std::string command = "zbarimg --raw -q '" + png.toStdString() + "' 2>/dev/null";
    if (FILE* p = ::popen(command.c_str(), "r")) {
        std::string all;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p)) all += buffer;
        ::pclose(p);
        std::size_t start = 0;
        for (auto end = all.find('\n'); end != std::string::npos; start = end + 1, end = all.find('\n', start))
            if (end > start) out.push_back(all.substr(start, end - start));
    }
    return out;
}

inline bool hasZbar() { return std::system("command -v zbarimg >/dev/null 2>&1") == 0; }

inline std::vector<std::string> visibleButtons(QWidget& root) {
    std::vector<std::string> out;
    for (auto* b : root.findChildren<QAbstractButton*>())
        if (b->isVisibleTo(&root) && !b->objectName().isEmpty() && b->window() == &root) out.push_back(b->objectName().toStdString());
    std::sort(out.begin(), out.end());
    return out;
}

// The server on virtual time with a still-drawing environment around it.
struct SetupUi {
    ServerHarness h;
    std::unique_ptr<ServerEvents> events;
    FixedMotionSetting reduceMotion{true};
    FixedMotionSetting powerSaving{false};
    std::unique_ptr<ArtEnvironment> art;

    explicit SetupUi(bool screen = true, bool input = true) {
        uiApp();
        h.probe.screenCapture = screen;
        h.probe.accessibility = input;
        h.buildAndStart();
        events = std::make_unique<ServerEvents>(h.server);
        art = std::make_unique<ArtEnvironment>(h.clock, reduceMotion, powerSaving);
    }

    // What the setup windows need, from this harness.
    SetupWindows::Collaborators collaborators() const {
        SetupWindows::Collaborators c;
        c.permissions = h.permissions;
        c.defaults = h.defaults;
        c.mainQueue = h.mainQueue;
        c.events = events.get();
        c.art = art.get();
        return c;
    }

    // A new phone pairs with the invite on show.
    void pairPhone(const std::string& name) {
        auto& phone = h.preparePhone(name, false);
        h.connect(phone, h.server->pairingInvite()->secret);
        h.run();
    }
};

} // namespace velvane::testing
