#pragma once

#include "Velvane/ui/PairingQRCode.hpp"
#include "Velvane/ui/ServerEvents.hpp"

#include <QLabel>
#include <QWidget>

namespace velvane {

// The stand-alone pairing window: the current pairing code with its copyable link, and either how
// long the code lasts or the phone that has just paired. While it is shown it counts as one user of
// the server's pairing code: one begin when it appears, one end when it goes, however often the
// desktop reports either.
class PairingWindow final : public QWidget {
public:
    static constexpr int contentWidth = 360;

    explicit PairingWindow(ServerEvents& events, QWidget* parent = nullptr);
    ~PairingWindow() override;

    bool isPairing() const { return isPairing_; }
    PairingQRCode& code() { return *code_; }
    CopyPairingLinkButton& copyButton() { return *copy_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startPairingIfNeeded();
    void stopPairingIfNeeded();
    void refresh();

    ServerEvents& events_;
    ServerEvents::Token token_ = 0;
    bool isPairing_ = false;
    PairingQRCode* code_ = nullptr;
    CopyPairingLinkButton* copy_ = nullptr;
    QWidget* paired_ = nullptr;
    QLabel* pairedText_ = nullptr;
    QLabel* note_ = nullptr;
};

} // namespace velvane
