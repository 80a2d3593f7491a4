#pragma once

#include <QApplication>

namespace velvane::testing {

// One QApplication for the whole suite (widgets need it; the suite runs with the offscreen platform).
inline QApplication& uiApp() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    // Drawn offscreen whatever display the test machine has, so the screenshots are alike everywhere.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

} // namespace velvane::testing
