#pragma once

#include "Velvane/ui/AwayFromHomeViewModel.hpp"
#include "Velvane/ui/GuideContent.hpp"
#include "Velvane/ui/RemoteAccessStatusModel.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QScrollArea;
class QToolButton;

namespace velvane {

class ICloudOption;
class TailscaleOption;

// The guide to reaching this host from outside the home network: a header, the rendezvous card
// with its live status, the overlay-network card with this host's address, and a link to the full
// guide on the web when the build names the site. Its model is made with the window and released
// with it; the address is looked up only while the window is shown.
class AwayFromHomeWindow final : public QWidget {
public:
    static constexpr int defaultWidth = 580;
    static constexpr int defaultHeight = 720;
    static constexpr int minimumWidth = 440;
    static constexpr int minimumHeight = 360;
    static constexpr int columnMaximumWidth = 640;
    static constexpr int columnPadding = 24;

    struct Services {
        std::shared_ptr<AwayFromHomeViewModel> model;
        std::shared_ptr<RemoteAccessStatusModel> remoteAccess;
        GuideSettings settings;
        std::vector<std::string> preferredLanguages{"en"};
        std::function<void(const std::string& url)> openURL;
        std::function<void()> openRendezvousSettings;
    };

    explicit AwayFromHomeWindow(Services services, QWidget* parent = nullptr);
    ~AwayFromHomeWindow() override;

    const std::shared_ptr<AwayFromHomeViewModel>& model() const { return s_.model; }
    QScrollArea* scrollArea() const { return scrollArea_; }
    QWidget* column() const { return column_; }
    ICloudOption* rendezvousOption() const { return rendezvous_; }
    TailscaleOption* overlayOption() const { return overlay_; }
    QToolButton* fullGuideLink() const { return fullGuideLink_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Services s_;
    RemoteAccessStatusModel::ObserverToken remoteToken_ = 0;
    QScrollArea* scrollArea_ = nullptr;
    QWidget* column_ = nullptr;
    ICloudOption* rendezvous_ = nullptr;
    TailscaleOption* overlay_ = nullptr;
    QToolButton* fullGuideLink_ = nullptr;
};

} // namespace velvane
