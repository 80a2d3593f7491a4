/*
 * Shows the server's current pairing invite and ties the server's pairing session to the window's
 * visibility. Showing the window begins pairing, hiding or destroying it ends pairing, and
 * isPairing_ keeps the two calls matched. Server events for the invite or the paired phone lead to
 * refresh, which reads the server's state afresh and passes it to the code, the copy button and
 * the labels.
 */
#include "Velvane/ui/PairingWindow.hpp"

#include "Velvane/setup/SetupTexts.hpp"
#include "Velvane/ui/SetupStyle.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velvane {

using namespace setupstyle;

PairingWindow::PairingWindow(ServerEvents& events, QWidget* parent) : QWidget(parent, Qt::Window), events_(events) {
    setObjectName("pairingWindow");
    setWindowTitle(q(texts::pairIPhoneWindowTitle));
    // Closing merely hides the window, so the same object can be shown again and start a new
    // pairing.
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);
    // The window follows its layout's size hint, so it grows and shrinks as refresh shows and
    // hides rows.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    auto* title = heading(this);
    title->setText(q(texts::pairAnIPhone));
    // The content width less the two side margins of 24: 360 - 48 = 312.
    title->setFixedWidth(contentWidth - 48);
    auto* instruction = body(this);
    instruction->setTextFormat(Qt::RichText);
    instruction->setText(emphasised(texts::pairingInstruction));
    instruction->setFixedWidth(contentWidth - 48);
    header->addWidget(title);
    header->addWidget(instruction);
    layout->addLayout(header);

    code_ = new PairingQRCode(240, this);
    layout->addWidget(code_, 0, Qt::AlignHCenter);

    copy_ = new CopyPairingLinkButton(this);
    copy_->setAttribute(Qt::WA_MacSmallSize);
    layout->addWidget(copy_, 0, Qt::AlignHCenter);

    // Also fills pairedText_, which refresh writes the phone's name into.
    paired_ = pairedMark(pairedText_, 16, this);
    layout->addWidget(paired_, 0, Qt::AlignHCenter);

    note_ = expiryNote(this);
    note_->setFixedWidth(contentWidth - 48);
    layout->addWidget(note_);

    // The listener captures this window, so the destructor has to remove it by its token.
    token_ = events_.add([this](CompanionServer::Property property) {
        if (property == CompanionServer::Property::pairingInvite || property == CompanionServer::Property::justPaired)
            refresh();
    });
    refresh();
}

PairingWindow::~PairingWindow() {
    // The base destructor can no longer reach this class's hideEvent, so a window destroyed while
    // shown must end its pairing here.
    stopPairingIfNeeded();
    events_.remove(token_);
}

void PairingWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    startPairingIfNeeded();
}

void PairingWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimising is not closing: the code stays while the window exists on the desktop.
    if (!isMinimized()) stopPairingIfNeeded();
}

void PairingWindow::startPairingIfNeeded() {
    // Restoring a minimised window brings another show event while pairing is still on; the flag
    // stops a second begin.
    if (isPairing_) return;
    isPairing_ = true;
    events_.server()->beginPairing();
    refresh();
}

void PairingWindow::stopPairingIfNeeded() {
    if (!isPairing_) return;
    isPairing_ = false;
    events_.server()->endPairing();
}

// The paired mark and the expiry note exclude each other. Without an invite the copy button is
// hidden but keeps its last link.
void PairingWindow::refresh() {
    const auto& server = *events_.server();
    code_->setInvite(server.pairingInvite());
    copy_->setVisible(server.pairingInvite().has_value());
    if (server.pairingInvite()) copy_->setLink(server.pairingInvite()->link());
    const auto& paired = server.justPaired();
    paired_->setVisible(paired.has_value());
    note_->setVisible(!paired.has_value());
    if (paired) pairedText_->setText(QString::fromStdString(texts::fill(texts::pairedWith, {paired->name})));
}

} // namespace velvane
