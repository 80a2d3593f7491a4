#pragma once

#include "Velvane/ui/AwayFromHomeViewModel.hpp"
#include "Velvane/ui/GuideContent.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace velvane {

class FirstFitLayout;
class GuideNote;
class GuideOption;
class RoundedBox;

// The guide's card for the overlay network: five steps, the download button when the build names
// a download page, and in the third step this host's overlay address with a copy button, or a
// note that the overlay network is not running. It follows the guide's model.
class TailscaleOption final : public QWidget {
public:
    TailscaleOption(std::shared_ptr<AwayFromHomeViewModel> model, const GuideSettings& settings,
                    std::function<void(const std::string& url)> openURL, QWidget* parent = nullptr);

    // Reads the model again; a changed address fades the box's new content in.
    void modelChanged();

    GuideOption* card() const { return card_; }
    QPushButton* downloadButton() const { return downloadButton_; }
    RoundedBox* addressBox() const { return addressBox_; }
    QWidget* addressLine() const { return addressLine_; }
    FirstFitLayout* addressLineLayout() const { return addressLineLayout_; }
    QLabel* addressText() const { return addressText_; }
    QPushButton* copyButton() const { return copyButton_; }
    GuideNote* pairingCodeNote() const { return pairingCodeNote_; }
    GuideNote* notRunningNote() const { return notRunningNote_; }
    QVariantAnimation* transition() const { return transition_; }

private:
    void present(const std::optional<std::string>& address, bool didCopy);

    std::shared_ptr<AwayFromHomeViewModel> model_;
    std::function<void(const std::string&)> openURL_;
    std::optional<std::string> shownAddress_;
    GuideOption* card_ = nullptr;
    QPushButton* downloadButton_ = nullptr;
    RoundedBox* addressBox_ = nullptr;
    QWidget* addressLine_ = nullptr;
    FirstFitLayout* addressLineLayout_ = nullptr;
    QLabel* addressText_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    GuideNote* pairingCodeNote_ = nullptr;
    GuideNote* notRunningNote_ = nullptr;
    QVariantAnimation* transition_ = nullptr;
};

} // namespace velvane
