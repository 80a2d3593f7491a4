#pragma once

#include "Velvane/ui/MenuState.hpp"

#include <QFrame>

#include <functional>
#include <string>

class QVBoxLayout;

namespace velvane {

// The panel that opens from the tray icon: status, permissions, paired phones, toggles and the
// footer, drawn from a MenuState. It keeps no state of its own beyond what it was last given.
class MenuPanel final : public QFrame {
public:
    struct Actions {
        std::function<void()> tryAgain;
        std::function<void()> connectAwayFromHome;
        std::function<void()> setUp;
        std::function<void()> pairIPhone;
        std::function<void(const std::string& clientID)> disconnect;
        std::function<void(const TrustedDevice& device)> forget;
        std::function<void(bool)> setLargerText;
        std::function<void(bool)> setOpenAtLogin;
        std::function<void()> openLoginItems;
        std::function<void()> checkForUpdates;
        std::function<void()> quit;
        // Runs each time the panel is shown.
        std::function<void()> appeared;
    };

    static constexpr int panelWidth = 300;

    explicit MenuPanel(Actions actions, QWidget* parent = nullptr);
    void show(const MenuState& state);
    const MenuState& state() const { return state_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    Actions actions_;
    MenuState state_;
    QWidget* content_ = nullptr;
};

} // namespace velvane
