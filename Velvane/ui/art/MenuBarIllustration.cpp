/*
 * Draws the menu bar scene in canvas units of 460 x 200. frame() computes the pointer, menu, click
 * and ring values from the time alone, with no state kept between calls, so any moment can be
 * drawn on its own. paintStatic() draws the wallpaper, which does not depend on time, and
 * paintAnimated() lays the bar, ring, menu and pointer over it from one Frame.
 */
#include "Velvane/ui/art/MenuBarIllustration.hpp"

#include "Velvane/ui/art/ArtGlyphs.hpp"
#include "Velvane/ui/art/ArtMath.hpp"
#include "Velvane/ui/art/ArtPieces.hpp"
#include "Velvane/ui/art/Palette.hpp"

#include <QLinearGradient>
#include <QPainter>

namespace velvane {

using namespace art;

namespace {

const QRectF desktop(10, 14, 440, 186);
const QPointF restPoint(200, 130);
const QPointF itemPoint(327, 24);

} // namespace

// The phases overlap on purpose-built times: the pointer arrives at 1.6, the click starts at 1.7,
// and the menu opens from 1.8 to 2.1. It closes from 4.2 to 4.5, while the pointer already leaves
// at 4.4. The still moment, 2.8, falls where the menu is fully open and the pointer rests on the
// item.
MenuBarIllustration::Frame MenuBarIllustration::frame(double t) {
    const double x = loopTime(t, loop);
    // Must equal itemPoint - restPoint (327 - 200, 24 - 130), or the pointer jumps at the end of
    // each move.
    const QPointF travel(127, -106);
    Frame f{};
    if (x < 0.4) {
        f.pointer = restPoint;
    } else if (x < 1.6) {
        // The quotient runs from 0 to 1 over the phase: x = 1.0 gives 0.6 / 1.2 = 0.5.
        f.pointer = restPoint + travel * smoothstep((x - 0.4) / (1.6 - 0.4));
    } else if (x < 4.4) {
        f.pointer = itemPoint;
    } else if (x < 5.6) {
        f.pointer = itemPoint - travel * smoothstep((x - 4.4) / (5.6 - 4.4));
    } else {
        f.pointer = restPoint;
    }
    if (x < 1.8) {
        f.openness = 0;
    } else if (x < 2.1) {
        f.openness = smoothstep((x - 1.8) / (2.1 - 1.8));
    } else if (x < 4.2) {
        f.openness = 1;
    } else if (x < 4.5) {
        f.openness = 1 - smoothstep((x - 4.2) / (4.5 - 4.2));
    } else {
        f.openness = 0;
    }
    // Outside this span `click` stays empty, which is distinct from a click at progress 0.
    if (x >= 1.7 && x < 2.2) {
        f.click = clamp01((x - 1.7) / (2.2 - 1.7));
    }
    // One pulse lasts 2 s, so three fit the 6 s loop and the ring does not jump when the loop
    // restarts. A loop length that is not a multiple of 2 would break this.
    f.pulse = fraction(x / 2);
    f.highlighted = f.openness > 0;
    f.menuScale = 0.92 + 0.08 * f.openness;
    f.ringDiameter = 30 + 40 * f.pulse;
    // The ring reaches opacity 0 at its widest, 70, which hides its return to 30.
    f.ringOpacity = (1 - f.pulse) * 0.85;
    return f;
}

void MenuBarIllustration::paintStatic(QPainter& p) const {
    const QPainterPath shape = unevenTopRoundedRect(desktop, 12);
    // Painted on a layer so that the fade to nothing at the bottom applies to all of it.
    paintBlurred(p, desktop, 0, [&](QPainter& lp) {
        lp.save();
        lp.setClipPath(shape, Qt::IntersectClip);
        QLinearGradient wall(desktop.topLeft(), desktop.bottomRight());
        for (int i = 0; i < 3; ++i) {
            // The division by 2.0 keeps the middle stop at 0.5; an integer division would put it
            // at 0.
            wall.setColorAt(i / 2.0, Palette::backdropGradient[i].toQColor());
        }
        lp.fillRect(desktop, wall);
        lp.restore();
        paintBlurred(lp, desktop, 30, [&](QPainter& gp) {
            gp.save();
            gp.setClipPath(shape, Qt::IntersectClip);
            // Centred in the desktop, then moved by (-60, 50) and turned about its centre.
            gp.translate(desktop.center() + QPointF(-60, 50));
            gp.rotate(-12);
            gp.fillPath(ellipse(QRectF(-150, -40, 300, 80)),
                        Palette::sage.withOpacity(0.4).toQColor());
            gp.restore();
        });
        lp.strokePath(shape, QPen(white(0.22).toQColor(), 1));
        // Opaque over the upper half, fading to nothing over the lower half.
        lp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        QLinearGradient mask(desktop.topLeft(), desktop.bottomLeft());
        mask.setColorAt(0, Qt::black);
        mask.setColorAt(0.5, Qt::black);
        mask.setColorAt(1, Qt::transparent);
        // Two units larger than the desktop, so that the outer half of the border line fades too.
        lp.fillRect(desktop.adjusted(-2, -2, 2, 2), mask);
    });
}

void MenuBarIllustration::paintAnimated(QPainter& p, double t) const {
    const Frame f = frame(t);

    // Menu bar: left-hand titles, right-hand status items, the app's item at 316 ... 344.
    const QRectF bar(10, 14, 440, 24);
    p.save();
    p.setClipPath(unevenTopRoundedRect(bar, 12), Qt::IntersectClip);
    p.fillRect(bar, black(0.3).toQColor());
    p.restore();
    const double mid = bar.center().y();
    drawGlyph(p, Glyph::systemBadge, {24 + 5.5, mid}, 12, white());
    // The badge's left edge, its width and a gap give 47; the titles then start at 47, 93, 133 and
    // 185.
    double x = 24 + 11 + 12;
    for (double w : {34.0, 28.0, 40.0, 30.0}) {
        fill(p, capsule(QRectF(x, mid - 3, w, 6)), white(0.7));
        x += w + 12;
    }
    for (double left : {260.0, 288.0}) {
        fill(p, capsule(QRectF(left, mid - 3, 16, 6)), white(0.7));
    }
    const QRectF item(316, 16, 28, 20);
    fill(p, roundedRect(item, 5), white(f.highlighted ? 0.32 : 0));
    drawGlyph(p, Glyph::phone, item.center(), 12, white());
    fill(p, capsule(QRectF(356, mid - 3, 20, 6)), white(0.7));
    fill(p, capsule(QRectF(388, mid - 3, 48, 6)), white(0.7));

    // Pulse ring around the status item.
    const QPointF c(330, 26);
    const double d = f.ringDiameter;
    p.strokePath(ellipse(QRectF(c.x() - d / 2, c.y() - d / 2, d, d)),
                 QPen(Palette::cream.withOpacity(f.ringOpacity).toQColor(), 2));

    // Drop-down menu, growing from its top centre.
    if (f.openness > 0) {
        p.save();
        // Multiplied into the current opacity, so a fade set by the caller is kept.
        p.setOpacity(p.opacity() * f.openness);
        // Moves the pivot (345, 42) to the origin, scales, and moves it back, so the top centre
        // stays put. At scale 0.92 the menu spans 276 to 414 instead of 270 to 420.
        p.translate(345, 42);
        p.scale(f.menuScale, f.menuScale);
        p.translate(-345, -42);
        // The height follows from the rows below: the second phone row ends 74.5 under the top,
        // plus a margin of 10. Adding or resizing a row means changing it.
        const QRectF menu(270, 42, 150, 84.5);
        shadow(p, roundedRect(menu, 9), black(0.45), 12, {0, 6});
        fill(p, roundedRect(menu, 9), Palette::charcoal.withOpacity(0.97));
        strokeInside(p, menu, 9, white(0.16), 0.8);
        const double left = menu.left() + 10;
        const double right = menu.right() - 10;
        double y = menu.top() + 10;
        fill(p, capsule(QRectF(left, y, 50, 6)), white(0.9));
        y += 6 + 8;
        fill(p, ellipse(QRectF(left, y, 6, 6)), Palette::mint);
        fill(p, capsule(QRectF(left + 11, y + 1, 90, 4)), white(0.45));
        y += 6 + 8;
        p.fillRect(QRectF(left, y, right - left, 0.5), white(0.12).toQColor());
        y += 0.5 + 8;
        struct PhoneRow {
            Glyph symbol;
            ArtColor colour;
            double nameWidth;
        };
        const PhoneRow rows[2] = {{Glyph::phoneWaves, Palette::mint, 54},
                                  {Glyph::phone, white(0.7), 44}};
        for (const PhoneRow& row : rows) {
            drawGlyph(p, row.symbol, {left + 5, y + 5}, 10, row.colour);
            fill(p, capsule(QRectF(left + 16, y + 2.5, row.nameWidth, 5)), white(0.6));
            fill(p, capsule(QRectF(right - 28, y, 28, 10)), white(0.18));
            y += 10 + 8;
        }
        p.restore();
    }

    // Painted after the menu so that the ripple and pointer stay above it.
    drawClickRipple(p, {315, 11}, f.click, 30, white());
    drawPointer(p, f.pointer, 18);
}

} // namespace velvane
