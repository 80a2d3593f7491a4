/*
 * Paints three stage drawings whose moving values are pure functions of the clock time. Each
 * drawing has a static function (blobs, frame or rings) that does the arithmetic, and a
 * paintAnimated that turns its result into strokes and gradients, so the motion can be checked
 * without a painter. Paint order matters throughout: the backdrop's blobs go under its vignette,
 * the brackets' glow under their strokes, and the seal's rings under its disc.
 */
#include "Velvane/ui/art/StageDrawings.hpp"

#include "Velvane/ui/art/ArtGlyphs.hpp"
#include "Velvane/ui/art/ArtPieces.hpp"
#include "Velvane/ui/art/Palette.hpp"

#include <QPainter>
#include <QRadialGradient>
#include <QLinearGradient>

#include <algorithm>
#include <cmath>

namespace velvane {

namespace {

constexpr double tau = 2 * M_PI;
constexpr ArtColor sealBottom{0.55, 0.74, 0.48};

// Sets the painter's brush and clears its pen but draws nothing; the caller draws the shape. By
// default the colour fades to opacity 0 at the radius, so an ellipse of that radius shows no edge.
void radialBlob(QPainter& p, QPointF centre, double radius, ArtColor colour, double innerRadius = 0,
                ArtColor innerColour = {}, bool outward = false) {
    QRadialGradient g(centre, radius);
    if (outward) {
        g.setColorAt(std::clamp(innerRadius / radius, 0.0, 1.0), innerColour.toQColor());
        g.setColorAt(1, colour.toQColor());
    } else {
        g.setColorAt(0, colour.toQColor());
        g.setColorAt(1, colour.withOpacity(0).toQColor());
    }
    p.setPen(Qt::NoPen);
    p.setBrush(g);
}

} // namespace

// Starts at 0 for phase 0 and peaks half a period later: with period 23, t = 11.5 gives 1.
double OnboardingBackdrop::wave(double t, double period, double phase) {
    return (1 - std::cos(tau * (t / period + phase))) / 2;
}

std::array<OnboardingBackdrop::Blob, 2> OnboardingBackdrop::blobs(double t, QSizeF size, OnboardingStep step,
                                                                  bool increasedContrast) {
    const auto [first, second] = backdropColors(step);
    const double k = increasedContrast ? 0.6 : 1.0;
    const double w = size.width(), h = size.height(), s = std::max(w, h);
    // The centres move by fractions of the canvas, the first between 0.2 and 0.28 of the width.
    // Its two axes use periods 23 and 17, so its path repeats only after 391 seconds. Radii follow
    // the longer side.
    return {Blob{{w * (0.2 + 0.08 * wave(t, 23, 0)), h * (0.3 + 0.15 * wave(t, 17, 0.3))}, 0.45 * s,
                 first.withOpacity(0.3 * k)},
            Blob{{w * (0.82 - 0.08 * wave(t, 19, 0.6)), h * (0.8 - 0.15 * wave(t, 29, 0))}, 0.4 * s,
                 second.withOpacity(0.22 * k)}};
}

void OnboardingBackdrop::paintStatic(QPainter& p) const { p.fillRect(QRectF(QPointF(), size_), Palette::fern.toQColor()); }

void OnboardingBackdrop::paintAnimated(QPainter& p, double t) const {
    p.save();
    // Blobs reach past the canvas: at 1000 x 600 the first has radius 450 around x 200, so it
    // would spill 250 points to the left.
    p.setClipRect(QRectF(QPointF(), size_));
    for (const auto& blob : blobs(t, size_, step_, increasedContrast_)) {
        radialBlob(p, blob.centre, blob.radius, blob.colour);
        p.drawEllipse(blob.centre, blob.radius, blob.radius);
    }
    const double s = std::max(size_.width(), size_.height());
    const QPointF centre(size_.width() / 2, size_.height() / 2);
    QRadialGradient vignette(centre, 0.75 * s);
    vignette.setColorAt(0, QColor(0, 0, 0, 0));
    // Clear out to 0.3 of the longer side. The corners lie at most about 0.71 of it from the
    // centre, short of the 0.75 where the full 0.3 black is reached.
    vignette.setColorAt(0.3 / 0.75, QColor(0, 0, 0, 0));
    vignette.setColorAt(1, black(0.3).toQColor());
    p.fillRect(QRectF(QPointF(), size_), vignette);
    p.restore();
}

ViewfinderCorners::Frame ViewfinderCorners::frame(double t, double side) {
    const double a = (1 - std::cos(tau * t / 2.6)) / 2;
    // The 13 is half a bracket's frame, so the outer edge sits at side / 2 when a is 0 and 6
    // points further out when a is 1. The canvas margin of 10 per side holds that plus half the
    // 3-point pen.
    return {a, side / 2 - 13 + 6 * a, 0.6 + 0.4 * a, 0.45 * a};
}

void ViewfinderCorners::paintAnimated(QPainter& p, double t) const {
    const Frame f = frame(t, side_);
    const QPointF centre = QPointF(side_ + 20, side_ + 20) / 2;
    // One bracket in a 26-point frame centred on the origin: an L along its left and top edges.
    QPainterPath bracket;
    bracket.moveTo(-13, 13);
    bracket.lineTo(-13, -13 + 6);
    bracket.quadTo(-13, -13, -13 + 6, -13);
    bracket.lineTo(13, -13);
    const QPointF offsets[] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    QPainterPath all;
    for (int i = 0; i < 4; ++i) {
        // Qt applies the later call first, so the bracket turns about the origin and is then
        // moved. The offsets run clockwise from the top left to match the 90-degree steps.
        QTransform m;
        m.translate(centre.x() + offsets[i].x() * f.distance, centre.y() + offsets[i].y() * f.distance);
        m.rotate(90.0 * i);
        all.addPath(m.map(bracket));
    }
    QPen pen(Palette::cream.withOpacity(f.opacity).toQColor(), 3, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    if (f.glow > 0.01) {
        art::paintBlurred(p, QRectF(0, 0, side_ + 20, side_ + 20), 8, [&](QPainter& g) {
            g.setPen(QPen(Palette::cream.withOpacity(f.glow).toQColor(), 3, Qt::SolidLine, Qt::RoundCap));
            g.drawPath(all);
        });
    }
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(all);
}

std::array<PairedSeal::Ring, 2> PairedSeal::rings(double t) {
    std::array<Ring, 2> out{};
    for (int i = 0; i < 2; ++i) {
        // The rings run half a cycle apart. At t = 0.6 the phases are about 0.27 and 0.77, giving
        // diameters 134.5 and 179.5. The jump back from 200 to 110 isn't seen, as opacity has
        // fallen to 0 and the new ring starts at the disc's edge.
        const double x = i * 0.5 + t / 2.2;
        const double phase = x - std::floor(x);
        out[i] = {phase, 110 + 90 * phase, (1 - phase) * 0.6};
    }
    return out;
}

void PairedSeal::paintDisc(QPainter& p) const {
    const QRectF disc(45, 45, 110, 110);
    // The disc's mint glow, then the disc with its gradient and the check mark.
    art::shadow(p, art::ellipse(disc), Palette::mint.withOpacity(0.6), 20, {});
    QLinearGradient g(disc.topLeft(), disc.bottomLeft());
    g.setColorAt(0, Palette::mint.toQColor());
    g.setColorAt(1, sealBottom.toQColor());
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(disc);
    art::drawGlyph(p, art::Glyph::checkmark, disc.center(), 56, Palette::mossDeep);
}

void PairedSeal::paintAnimated(QPainter& p, double t) const {
    for (const auto& ring : rings(t)) {
        p.setPen(QPen(Palette::mint.withOpacity(ring.opacity).toQColor(), 2));
        p.setBrush(Qt::NoBrush);
        // One less than the radius, because half of the 2-point pen falls outside the path; at
        // diameter 200 the ring just touches the canvas edge.
        p.drawEllipse(QPointF(100, 100), ring.diameter / 2 - 1, ring.diameter / 2 - 1);
    }
    paintDisc(p);
}

} // namespace velvane
