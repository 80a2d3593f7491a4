/*
 * Keeps a factory and a tracked window for each id: add stores the factory, and open reuses the
 * live window or builds one, then shows and raises it. The windows are held by QPointer, which
 * turns null when Qt destroys a closed one, so a leftover entry reads as not open.
 */
#include "Velvane/ui/WindowRouter.hpp"

namespace velvane {

WindowRouter::~WindowRouter() {
    for (auto& [id, window] : windows_) delete window.data();
}

void WindowRouter::add(std::string_view id, Factory make) { factories_[std::string(id)] = std::move(make); }

QWidget* WindowRouter::open(std::string_view id) {
    QWidget* window = this->window(id);
    if (!window) {
        auto factory = factories_.find(id);
        if (factory == factories_.end() || !factory->second) return nullptr;
        window = factory->second();
        if (!window) return nullptr;
        // Without this attribute closing would only hide the window, and the next open would show
        // the old one again.
        window->setAttribute(Qt::WA_DeleteOnClose);
        windows_[std::string(id)] = window;
    }
    if (window->isMinimized()) window->showNormal();
    else window->show();
    window->raise();
    window->activateWindow();
    return window;
}

QWidget* WindowRouter::window(std::string_view id) const {
    auto found = windows_.find(id);
    return found == windows_.end() ? nullptr : found->second.data();
}

} // namespace velvane
