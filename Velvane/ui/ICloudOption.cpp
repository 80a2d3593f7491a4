/*
 * Builds the card's content as a column of guide steps with a status box inside step 3 and a note
 * at the end, then wraps it in one option card. The constructor finishes through setStatus(), the
 * same path later updates take, so the status line and the settings button change together.
 */
#include "Velvane/ui/ICloudOption.hpp"

#include "Velvane/ui/GuideContent.hpp"
#include "Velvane/ui/GuideNote.hpp"
#include "Velvane/ui/GuideOption.hpp"
#include "Velvane/ui/GuideStep.hpp"
#include "Velvane/ui/GuideStyle.hpp"
#include "Velvane/ui/GuideTexts.hpp"
#include "Velvane/ui/RemoteAccessStatusView.hpp"
#include "Velvane/ui/RoundedBox.hpp"

#include <QPushButton>
#include <QVBoxLayout>

namespace velvane {

ICloudOption::ICloudOption(RemoteAccessStatus status, std::function<void()> openRendezvousSettings, QWidget* parent)
    : QWidget(parent), openRendezvousSettings_(std::move(openRendezvousSettings)) {
    setObjectName("rendezvousOption");
    auto* content = new QWidget;
    auto* steps = new QVBoxLayout(content);
    steps->setContentsMargins(0, 0, 0, 0);
    steps->setSpacing(12);
    for (const auto& step : GuideContent::rendezvousSteps()) {
        QWidget* accessory = nullptr;
        // statusLine_ and settingsButton_ are created only in this branch and setStatus()
        // dereferences both unchecked, so rendezvousSteps() has to contain a step numbered 3.
        if (step.number == 3) {
            QColor fill = GuideStyle::quaternary(*this);
            // Halves the opacity the colour already has: an alpha of 0.1 becomes 0.05.
            fill.setAlphaF(fill.alphaF() * 0.5f);
            auto* box = new RoundedBox(8, fill);
            box->setObjectName("statusBox");
            auto* stack = new QVBoxLayout(box);
            stack->setContentsMargins(10, 6, 10, 6);
            stack->setSpacing(8);
            statusLine_ = new RemoteAccessStatusView(status, box);
            stack->addWidget(statusLine_);
            settingsButton_ = GuideStyle::smallButton(texts::openRendezvousSettings, box);
            settingsButton_->setObjectName("rendezvousSettings");
            connect(settingsButton_, &QPushButton::clicked, this, [this] {
                if (openRendezvousSettings_) openRendezvousSettings_();
            });
            stack->addWidget(settingsButton_, 0, Qt::AlignLeft);
            accessory = box;
        }
        steps->addWidget(new GuideStep(step.number, step.title, step.detail, accessory, content));
    }
    steps->addWidget(new GuideNote(GuideSymbol::warningTriangle, texts::rendezvousNote, content));

    card_ = new GuideOption(texts::rendezvousName, texts::rendezvousTag, texts::rendezvousSummary, content, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card_);
    // Has to come after the loop, which creates both widgets it touches; it also gives the button
    // its first visibility.
    setStatus(status);
}

void ICloudOption::setStatus(RemoteAccessStatus status) {
    statusLine_->setStatus(status);
    settingsButton_->setVisible(GuideContent::offersRendezvousSettings(status));
}

} // namespace velvane
