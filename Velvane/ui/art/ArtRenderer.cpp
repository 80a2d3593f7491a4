/*
 * Turns a drawing name into an ArtDrawing and paints a single frame of it into an image, with no
 * widget involved. The names from artDrawingNames match the branches of makeArtDrawing, so a new
 * drawing needs an entry in both. renderArt then fits the canvas to the image and paints the
 * static layer first, with the animated layer over it.
 */
#include "Velvane/ui/art/ArtRenderer.hpp"

#include "Velvane/ui/art/AccessibilityIllustration.hpp"
#include "Velvane/ui/art/ArtPieces.hpp"
#include "Velvane/ui/art/BrandMark.hpp"
#include "Velvane/ui/art/MenuBarIllustration.hpp"
#include "Velvane/ui/art/ScreenRecordingIllustration.hpp"
#include "Velvane/ui/art/WelcomeIllustration.hpp"

#include <QPainter>

namespace velvane {

namespace {

// The logo on its own, as a still drawing.
class BrandMarkDrawing final : public ArtDrawing {
public:
    QSizeF canvas() const override { return {200, 200}; }
    double stillTime() const override { return 0; }
    void paintAnimated(QPainter& p, double) const override { BrandMark::paint(p, {0, 0}, 200); }
};

} // namespace

QStringList artDrawingNames() {
    return {QStringLiteral("brand-mark"), QStringLiteral("welcome"),
            QStringLiteral("screen-recording"), QStringLiteral("accessibility"),
            QStringLiteral("menu-bar")};
}

// The match is case-sensitive, and an unknown name gives null, so check the result before passing
// it to renderArt.
std::unique_ptr<ArtDrawing> makeArtDrawing(const QString& name, bool granted) {
    if (name == QLatin1String("brand-mark")) {
        return std::make_unique<BrandMarkDrawing>();
    }
    if (name == QLatin1String("welcome")) {
        return std::make_unique<WelcomeIllustration>();
    }
    if (name == QLatin1String("screen-recording")) {
        auto d = std::make_unique<ScreenRecordingIllustration>();
        d->granted = granted;
        // The seal is put straight at its end value, so a single frame shows the finished state
        // rather than the start of a transition.
        d->sealProgress = granted ? 1 : 0;
        return d;
    }
    if (name == QLatin1String("accessibility")) {
        auto d = std::make_unique<AccessibilityIllustration>();
        d->granted = granted;
        d->sealProgress = granted ? 1 : 0;
        return d;
    }
    if (name == QLatin1String("menu-bar")) {
        return std::make_unique<MenuBarIllustration>();
    }
    return nullptr;
}

QImage renderArt(const ArtDrawing& drawing, double t, QSize size, double devicePixelRatio) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, which would show wherever the drawing leaves gaps.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF logical(size.width() / devicePixelRatio, size.height() / devicePixelRatio);
    p.scale(devicePixelRatio, devicePixelRatio);
    // `true` combines the fit with the scale above instead of replacing it. An image of 920 x 400
    // at ratio 2 is fitted as 460 x 200, then doubled.
    p.setTransform(art::fittedTransform(drawing.canvas(), logical), true);
    drawing.paintStatic(p);
    drawing.paintAnimated(p, t);
    p.end();
    return image;
}

} // namespace velvane
