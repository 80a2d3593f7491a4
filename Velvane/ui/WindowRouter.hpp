#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace velvane {

// The application's single windows by id. Opening a window that is not open makes it anew (its
// content and model with it); opening one that is open brings it to the front. A closed window is
// destroyed, so the next opening starts afresh.
class WindowRouter {
public:
    static constexpr std::string_view awayFromHome = "awayFromHome";

    // Makes the window's top-level widget; the router owns it until it closes.
    using Factory = std::function<QWidget*()>;

    WindowRouter() = default;
    ~WindowRouter();
    WindowRouter(const WindowRouter&) = delete;
    WindowRouter& operator=(const WindowRouter&) = delete;

    void add(std::string_view id, Factory make);
    // Opens the window (an unknown id opens nothing) and activates it; returns it.
    QWidget* open(std::string_view id);
    // The window while it is open, else null.
    QWidget* window(std::string_view id) const;

private:
    std::map<std::string, Factory, std::less<>> factories_;
    std::map<std::string, QPointer<QWidget>, std::less<>> windows_;
};

} // namespace velvane
