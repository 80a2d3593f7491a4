#pragma once

#include "Velvane/ui/RemoteAccessStatusModel.hpp"

#include <QWidget>

#include <functional>

class QPushButton;

namespace velvane {

class GuideOption;
class RemoteAccessStatusView;

// The guide's card for the rendezvous: five steps, the live status in the third, the way to the
// rendezvous database's settings while its sign-in is refused, and a note about networks that
// block direct connections.
class ICloudOption final : public QWidget {
public:
    ICloudOption(RemoteAccessStatus status, std::function<void()> openRendezvousSettings, QWidget* parent = nullptr);

    void setStatus(RemoteAccessStatus status);

    GuideOption* card() const { return card_; }
    RemoteAccessStatusView* statusLine() const { return statusLine_; }
    QPushButton* settingsButton() const { return settingsButton_; }

private:
    std::function<void()> openRendezvousSettings_;
    GuideOption* card_ = nullptr;
    RemoteAccessStatusView* statusLine_ = nullptr;
    QPushButton* settingsButton_ = nullptr;
};

} // namespace velvane
