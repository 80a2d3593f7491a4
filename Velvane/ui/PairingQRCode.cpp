/*
 * Turns a pairing invite into a cached QR image and paints one of three faces: the code, an error
 * text or a spinner. Data enters through setInvite, which stores the invite, has makeImage renew
 * the cache through qrImage, then sets the accessible texts, runs or stops the spinner timer and
 * asks for a repaint. paintEvent encodes nothing; it picks the face with showsImage and
 * showsError, the same tests setInvite uses, so the spoken name and the picture agree. The copy
 * button keeps a link string of its own and shares no state with the code widget.
 */
#include "Velvane/ui/PairingQRCode.hpp"

#include "Velvane/setup/SetupTexts.hpp"
#include "Velvane/ui/QtText.hpp"

#include <qrencode.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace velvane {
namespace {


} // namespace

PairingQRCode::PairingQRCode(double side, QWidget* parent) : QWidget(parent), side_(side) {
    // The extra tenth is the white margin around the code, split evenly by the pad in paintEvent:
    // a side of 240 gives a card of 264 with 12 on each edge.
    const int full = static_cast<int>(std::ceil(side_ * 1.1));
    setFixedSize(full, full);
    spinner_.setInterval(80);
    connect(&spinner_, &QTimer::timeout, this, [this] {
        // Twelve phases of 80 ms make one turn of the spinner in 960 ms.
        spinnerPhase_ = (spinnerPhase_ + 1) % 12;
        update();
    });
    // Both invites are still empty here, so this takes the early return in setInvite, which names
    // the widget and starts the spinner.
    setInvite(std::nullopt);
}

QSize PairingQRCode::sizeHint() const { return size(); }

QImage PairingQRCode::qrImage(const std::string& text) {
    if (text.empty()) return {};
    // Version 0 lets libqrencode choose the smallest symbol that holds the text; the length is
    // passed along, so the bytes need no terminator.
    QRcode* code = QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()),
                                     0, QR_ECLEVEL_M);
    if (!code) return {};
    const int n = code->width;
    // The image holds the modules alone, without a quiet zone: 33 modules give 264 by 264 pixels,
    // and the white card has to supply the margin.
    QImage image(n * pixelsPerModule, n * pixelsPerModule, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // libqrencode keeps the colour in the lowest bit of a module's byte, 1 for black; the
            // higher bits describe the module's role and must be masked off.
            if (!(code->data[y * n + x] & 1)) continue;
            for (int dy = 0; dy < pixelsPerModule; ++dy) {
                auto* row = image.scanLine(y * pixelsPerModule + dy);
                std::fill_n(row + x * pixelsPerModule, pixelsPerModule, std::uint8_t(0));
            }
        }
    }
    QRcode_free(code);
    return image;
}

// An invite that failed to encode also counts as unchanged when it is passed again, so the error
// stays until a different invite or none arrives.
void PairingQRCode::setInvite(const std::optional<ombrel::PairingInvite>& invite) {
    // An invite equal in every field is the same code: nothing is made again.
    if (invite == invite_ && (invite || !imageInvite_)) {
        if (!invite) {
            setAccessibleName(q(texts::creatingPairingCode));
            spinner_.start();
        }
        return;
    }
    invite_ = invite;
    // Must come before the tests below, which read the image and the failure flag it sets.
    makeImage();
    const bool image = showsImage();
    if (image) {
        setAccessibleName(q(texts::pairingQRCode));
        setAccessibleDescription(q(texts::pairingQRCodeHint));
    } else {
        setAccessibleName(q(showsError() ? texts::pairingCodeFailed : texts::creatingPairingCode));
        setAccessibleDescription({});
    }
    if (image || showsError()) {
        spinner_.stop();
    } else {
        spinner_.start();
    }
    update();
}

// Leaves one of three states: no invite and no image, a failed invite without an image, or an
// image together with the invite it shows. The old image is dropped in the first two, so a stale
// code cannot be painted.
void PairingQRCode::makeImage() {
    failed_ = false;
    if (!invite_) {
        imageInvite_.reset();
        image_ = {};
        return;
    }
    QImage made = qrImage(invite_->link());
    if (made.isNull()) {
        // The link is a secret: only the fact is logged.
        log_.error("The pairing QR code could not be made");
        failed_ = true;
        imageInvite_.reset();
        image_ = {};
        return;
    }
    imageInvite_ = invite_;
    image_ = std::move(made);
}

bool PairingQRCode::showsImage() const { return invite_ && imageInvite_ && *imageInvite_ == *invite_ && !image_.isNull(); }

void PairingQRCode::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card(0, 0, width(), height());
    if (showsImage()) {
        QPainterPath path;
        path.addRoundedRect(card, 12, 12);
        p.fillPath(path, Qt::white);
        // Whole device pixels for the code's square and no smoothing: every module edge stays hard.
        const double ratio = p.device()->devicePixelRatioF();
        const double pad = side_ * 0.05;
        // Rounded in device pixels, then turned back into widget units: with a side of 150 at
        // ratio 1.5 the pad of 7.5 is 11.25 device pixels, becomes 11 and is drawn at about 7.33.
        const double left = std::round(pad * ratio) / ratio;
        const double edge = std::round(side_ * ratio) / ratio;
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.drawImage(QRectF(left, left, edge, edge), image_);
        return;
    }
    if (showsError()) {
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(card.adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, q(texts::pairingCodeFailed));
        return;
    }
    // The spinner: twelve spokes, the leading one darkest.
    const QPointF centre = card.center();
    for (int i = 0; i < 12; ++i) {
        QColor c = palette().color(QPalette::WindowText);
        // Opacity runs from 0.15 to 0.9 around the circle; adding 12 keeps the remainder from
        // going negative. At phase 0 spoke 11 is darkest, at phase 1 spoke 0, so the dark end
        // moves clockwise.
        c.setAlphaF(0.15 + 0.75 * ((i + 12 - spinnerPhase_) % 12) / 11.0);
        p.setPen(QPen(c, 2.4, Qt::SolidLine, Qt::RoundCap));
        const double a = i * M_PI / 6;
        p.drawLine(centre + QPointF(std::sin(a), -std::cos(a)) * 6, centre + QPointF(std::sin(a), -std::cos(a)) * 11);
    }
}

CopyPairingLinkButton::CopyPairingLinkButton(QWidget* parent) : QPushButton(q(texts::copyPairingLink), parent) {
    setObjectName("copyPairingLink");
    setToolTip(q(texts::copyPairingLinkHint));
    setAccessibleDescription(q(texts::copyPairingLinkHint));
    connect(this, &QPushButton::clicked, this, [this] { copy(); });
}

void CopyPairingLinkButton::setLink(const std::string& link) {
    // Passing the same link again keeps the "Copied" text, which matters because the pairing
    // window calls this on each refresh that has an invite.
    if (link == link_) return;
    link_ = link;
    copied_ = false;
    setText(q(texts::copyPairingLink));
}

void CopyPairingLinkButton::copy() {
    // The clipboard takes ownership of the data, so it is not deleted here.
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(link_));
    data->setData(secretMarkerType, "secret");
    // Replaces whatever the clipboard held.
    QApplication::clipboard()->setMimeData(data);
    copied_ = true;
    setText(q(texts::copied));
}

} // namespace velvane
