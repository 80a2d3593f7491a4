#pragma once

#include "Ombrel/control/PairingInvite.hpp"
#include "Ombrel/runtime/Logger.hpp"

#include <QImage>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <string>

namespace velvane {

// The current pairing invite as a QR code of its pairing link, on a white card. The image is made
// once per invite (error correction M, 8 pixels per module) and drawn without smoothing, so the
// modules keep hard edges at any size. Until an image for the current invite exists a spinner holds
// the card's place; an invite whose code cannot be made shows a short error there instead.
class PairingQRCode final : public QWidget {
public:
    static constexpr int pixelsPerModule = 8;

    PairingQRCode(double side, QWidget* parent = nullptr);

    void setInvite(const std::optional<ombrel::PairingInvite>& invite);
    const std::optional<ombrel::PairingInvite>& invite() const { return invite_; }
    // The QR image of `text`, black modules on white, or a null image when it cannot be made.
    static QImage qrImage(const std::string& text);

    bool showsImage() const;
    bool showsError() const { return invite_ && failed_; }
    double side() const { return side_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void makeImage();

    double side_;
    std::optional<ombrel::PairingInvite> invite_;
    // The one cached rendering and the invite it was made for.
    std::optional<ombrel::PairingInvite> imageInvite_;
    QImage image_;
    bool failed_ = false;
    QTimer spinner_;
    int spinnerPhase_ = 0;
    ombrel::Logger log_{std::string(ombrel::Logger::applicationName), "Pairing"};
};

// Copies the pairing link, marked as a secret for clipboard managers (and for the host's own
// clipboard sync, which therefore never sends it to a phone). Reads "Copied" until the link changes.
class CopyPairingLinkButton final : public QPushButton {
public:
    // The type password managers on this desktop mark a secret copy with.
    static constexpr const char* secretMarkerType = "x-kde-passwordManagerHint";

    explicit CopyPairingLinkButton(QWidget* parent = nullptr);
    void setLink(const std::string& link);
    bool isCopied() const { return copied_; }

private:
    void copy();

    std::string link_;
    bool copied_ = false;
};

} // namespace velvane
