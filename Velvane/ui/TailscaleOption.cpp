/*
 * Builds the overlay network card from the steps GuideContent supplies and keeps its address box
 * in line with the model. The constructor creates the widgets once; later changes only alter text
 * and visibility through present(). modelChanged() has to be called by the owner, as this class
 * does not subscribe to the model. shownAddress_ remembers the last address presented, so that
 * only a real change starts the fade.
 */
#include "Velvane/ui/TailscaleOption.hpp"

#include "Velvane/ui/FirstFitLayout.hpp"
#include "Velvane/ui/GuideNote.hpp"
#include "Velvane/ui/GuideOption.hpp"
#include "Velvane/ui/GuideStep.hpp"
#include "Velvane/ui/GuideStyle.hpp"
#include "Velvane/ui/GuideTexts.hpp"
#include "Velvane/ui/RoundedBox.hpp"
#include "Velvane/ui/WrappedText.hpp"

#include <QGraphicsOpacityEffect>
#include <QPushButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace velvane {

TailscaleOption::TailscaleOption(std::shared_ptr<AwayFromHomeViewModel> model, const GuideSettings& settings,
                                 std::function<void(const std::string& url)> openURL, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), openURL_(std::move(openURL)) {
    setObjectName("overlayOption");
    auto* content = new QWidget;
    auto* steps = new QVBoxLayout(content);
    steps->setContentsMargins(0, 0, 0, 0);
    steps->setSpacing(12);
    for (const auto& step : GuideContent::overlaySteps(settings)) {
        QWidget* accessory = nullptr;
        // Without a download page in the settings no button is made, and downloadButton() stays
        // null.
        if (step.number == 1 && GuideContent::offersOverlayDownload(settings)) {
            downloadButton_ = GuideStyle::smallButton(texts::getOverlayApp, nullptr);
            downloadButton_->setObjectName("overlayDownload");
            downloadButton_->setIcon(
                GuideStyle::symbol(GuideSymbol::arrowUpRightSquare, downloadButton_->fontMetrics().height(),
                                   downloadButton_->palette().color(QPalette::ButtonText)));
            // The URL is copied into the handler because `settings` is only a reference and may be
            // gone by the time of the click.
            connect(downloadButton_, &QPushButton::clicked, this, [this, url = settings.overlayDownloadURL] {
                if (openURL_) openURL_(url);
            });
            // The step list must contain a step numbered 3: the address widgets are created only
            // there, and the transition and present() use them without a null check.
            accessory = downloadButton_;
        } else if (step.number == 3) {
            QColor fill = GuideStyle::quaternary(*this);
            // Halves the opacity of the theme colour, so an alpha of 0.10 becomes 0.05.
            fill.setAlphaF(fill.alphaF() * 0.5f);
            addressBox_ = new RoundedBox(8, fill);
            addressBox_->setObjectName("addressBox");
            auto* stack = new QVBoxLayout(addressBox_);
            stack->setContentsMargins(10, 6, 10, 6);
            stack->setSpacing(8);

            addressLine_ = new QWidget(addressBox_);
            addressLine_->setObjectName("addressLine");
            addressLineLayout_ = new FirstFitLayout(10, 6, addressLine_);
            addressText_ = new WrappedText(QString(), addressLine_);
            addressText_->setObjectName("addressText");
            addressText_->setFont(GuideStyle::font(GuideStyle::Text::callout, font()));
            addressText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            addressLineLayout_->addWidget(addressText_);
            copyButton_ = GuideStyle::smallButton(texts::copy, addressLine_);
            copyButton_->setObjectName("copyAddress");
            connect(copyButton_, &QPushButton::clicked, this, [this] { model_->copyAddress(); });
            addressLineLayout_->addWidget(copyButton_);
            stack->addWidget(addressLine_);

            pairingCodeNote_ = new GuideNote(GuideSymbol::checkmarkCircle, texts::overlayAddressInPairingCode, addressBox_);
            stack->addWidget(pairingCodeNote_);
            notRunningNote_ = new GuideNote(GuideSymbol::infoCircle, texts::overlayNotRunning, addressBox_);
            stack->addWidget(notRunningNote_);
            accessory = addressBox_;
        }
        steps->addWidget(new GuideStep(step.number, step.title, step.detail, accessory, content));
    }

    card_ = new GuideOption(texts::overlayName, texts::overlayTag, texts::overlaySummary, content, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card_);

    transition_ = new QVariantAnimation(this);
    transition_->setObjectName("addressTransition");
    transition_->setDuration(200);
    transition_->setEasingCurve(QEasingCurve::InOutQuad);
    transition_->setStartValue(0.0);
    transition_->setEndValue(1.0);
    // The effect is looked up on each tick instead of being stored, since setGraphicsEffect()
    // deletes the previous effect and a kept pointer would dangle.
    connect(transition_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(addressBox_->graphicsEffect()))
            effect->setOpacity(value.toDouble());
    });
    connect(transition_, &QVariantAnimation::finished, this, [this] { addressBox_->setGraphicsEffect(nullptr); });

    // The first address is recorded before it is presented, so the card starts fully visible and
    // an unchanged modelChanged() does not fade it.
    shownAddress_ = model_->tailscaleAddress();
    present(shownAddress_, model_->didCopyAddress());
}

void TailscaleOption::modelChanged() {
    const auto& address = model_->tailscaleAddress();
    if (address != shownAddress_) {
        // Copied, since `address` refers to the model's value and the next call needs the old one
        // to compare with.
        shownAddress_ = address;
        // The box's new content fades in; the effect goes once it is fully shown, so the text is
        // drawn directly again.
        transition_->stop();
        // Replacing the effect also deletes one left by a fade that was cut short. Stopping midway
        // does not emit finished(), so that clean-up would not have run.
        addressBox_->setGraphicsEffect(new QGraphicsOpacityEffect(addressBox_));
        transition_->start();
    }
    // Runs even when the address is the same, because the copy button's state can change on its
    // own.
    present(address, model_->didCopyAddress());
}

// Shows either the address line with its pairing code note, or the "not running" note, never both.
// With no address line the text is cleared too, so no old address stays behind in the hidden
// label.
void TailscaleOption::present(const std::optional<std::string>& address, bool didCopy) {
    const auto box = GuideContent::addressBox(address);
    addressLine_->setVisible(box.addressLine.has_value());
    pairingCodeNote_->setVisible(box.addressLine.has_value());
    notRunningNote_->setVisible(!box.addressLine.has_value());
    addressText_->setText(box.addressLine ? q(*box.addressLine) : QString());
    const auto button = GuideContent::copyButton(didCopy);
    copyButton_->setText(q(button.title));
    copyButton_->setAccessibleName(q(button.accessibleName));
    // The button's title may have changed width, so the line's layout must work out again whether
    // text and button fit side by side.
    addressLine_->updateGeometry();
}

} // namespace velvane
