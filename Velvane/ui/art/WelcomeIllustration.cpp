/*
 * Draws the display and phone scene in two layers. paintStatic holds what doesn't depend on time:
 * stand, bezel, wallpaper and phone body. paintAnimated asks frame for the values at one moment
 * and draws the window, dots, pointer and finger from them. Both layers and frame share the
 * rectangles declared below, so changing one of those moves the drawn surface and the path across
 * it together, whereas the stand, phone view and window use their own fixed numbers.
 */
#include "Velvane/ui/art/WelcomeIllustration.hpp"

#include "Velvane/ui/art/ArtMath.hpp"
#include "Velvane/ui/art/ArtPieces.hpp"
#include "Velvane/ui/art/Palette.hpp"

#include <QLinearGradient>
#include <QPainter>

#include <cmath>
#include <numbers>

namespace velvane {

using namespace art;

namespace {

const QRectF display(30, 6, 262, 164);
// Inset by 7 on all sides of the display, which leaves the bezel's width.
const QRectF screen(37, 13, 248, 150);
const QRectF phone(352, 8, 86, 180);
const QRectF touch(362, 86, 66, 84);

QLinearGradient diagonal(const QRectF& r) { return QLinearGradient(r.topLeft(), r.bottomRight()); }

} // namespace

WelcomeIllustration::Frame WelcomeIllustration::frame(double t) {
    const double x = loopTime(t, loop);
    Frame f{};
    // The path's time stands still from 2.8 to 3.4 and then runs 0.6 behind, reaching 5.4 as x
    // reaches 6. That is a full turn of the angle below, so the loop closes without a jump.
    f.motion = x < 2.8 ? x : (x < 3.4 ? 2.8 : x - 0.6);
    const double a = 2 * std::numbers::pi * f.motion / 5.4;
    f.across = 0.5 + 0.42 * std::sin(a);
    // Twice the angle makes the vertical swing run two cycles per horizontal one, which crosses
    // the path over itself. Across stays within 0.08 to 0.92 and down within 0.14 to 0.86.
    f.down = 0.5 + 0.36 * std::sin(2 * a);
    // Pointer and finger share the same fractions, each scaled to its own surface after a margin.
    // At x = 0 both are 0.5, which puts the pointer at (161, 88) and the finger at (395, 128).
    f.pointer = {screen.left() + 30 + (screen.width() - 60) * f.across,
                 screen.top() + 22 + (screen.height() - 44) * f.down};
    f.finger = {touch.left() + 10 + (touch.width() - 20) * f.across,
                touch.top() + 10 + (touch.height() - 20) * f.down};
    // The click falls inside the pause, so the ripple grows around a resting pointer: x = 3.15
    // gives 0.5.
    if (x >= 2.9 && x < 3.4) {
        f.click = std::min(2 * (x - 2.9), 1.0);
    }
    // Lights shortly after the click starts and stays lit until the loop wraps.
    f.buttonLit = x >= 3.05;
    const QPointF start(phone.left() - 8, 98);
    const QPointF end(display.right() + 10, 98);
    for (int i = 0; i < 3; ++i) {
        // A crossing takes 1.2, so the 6-long loop holds exactly five and wraps cleanly; the dots
        // are a third of a crossing apart. They run leftwards from x 344 to x 302.
        f.dotProgress[i] = fraction(i / 3.0 + x / 1.2);
        f.dotCentres[i] = lerp(start, end, f.dotProgress[i]);
    }
    return f;
}

void WelcomeIllustration::paintStatic(QPainter& p) const {
    // Display stand and foot.
    QPainterPath stand;
    // The stand starts at the display's bottom edge, y 170, and is centred on x 161 like the
    // display and the foot.
    stand.moveTo(139, 170);
    stand.lineTo(183, 170);
    stand.lineTo(191, 188);
    stand.lineTo(131, 188);
    stand.closeSubpath();
    QLinearGradient standFill(0, 170, 0, 188);
    standFill.setColorAt(0, grey(0.55).toQColor());
    standFill.setColorAt(1, grey(0.35).toQColor());
    p.fillPath(stand, standFill);
    fill(p, capsule(QRectF(113, 187, 96, 5)), grey(0.6));

    // Bezel.
    fill(p, roundedRect(display, 10), Palette::ink);
    strokeInside(p, display, 10, Palette::hairline, 1);

    // Wallpaper, clipped to the screen.
    p.save();
    p.setClipPath(roundedRect(screen, 4), Qt::IntersectClip);
    QLinearGradient wall = diagonal(screen);
    for (int i = 0; i < 3; ++i) {
        wall.setColorAt(i / 2.0, Palette::backdropGradient[i].toQColor());
    }
    p.fillRect(screen, wall);
    paintBlurred(p, screen, 22, [](QPainter& lp) {
        lp.save();
        // Moves the origin to the ellipse's centre, so that the rotation tilts it in place instead
        // of swinging it around the canvas corner.
        lp.translate(screen.left() + 10 + 100, screen.top() + 70 + 30);
        lp.rotate(-16);
        lp.fillPath(ellipse(QRectF(-100, -30, 200, 60)), Palette::sage.withOpacity(0.45).toQColor());
        lp.restore();
    });
    paintBlurred(p, screen, 20, [](QPainter& lp) {
        lp.fillPath(ellipse(QRectF(screen.left() + 150, screen.top() + 100, 120, 50)),
                    Palette::sand.withOpacity(0.4).toQColor());
    });
    p.fillRect(QRectF(screen.left(), screen.top(), screen.width(), 8), black(0.3).toQColor());
    // Lifts the screen clip; the phone lies outside it and would otherwise not appear.
    p.restore();

    // Phone.
    fill(p, roundedRect(phone, 18), Palette::ink);
    strokeInside(p, phone, 18, grey(0.45), 1.5);
    const QRectF view(362, 32, 66, 44);
    QLinearGradient viewFill = diagonal(view);
    viewFill.setColorAt(0, Palette::backdropGradient[0].toQColor());
    viewFill.setColorAt(1, Palette::backdropGradient[1].toQColor());
    p.save();
    p.setClipPath(roundedRect(view, 4), Qt::IntersectClip);
    p.fillRect(view, viewFill);
    fill(p, roundedRect(QRectF(view.left() + 8, view.top() + 9, 30, 20), 2), Palette::charcoal);
    p.restore();
    fill(p, capsule(QRectF(382, 16, 26, 7)), black());
    fill(p, roundedRect(touch, 8), white(0.08));
    strokeInside(p, touch, 8, white(0.16), 0.8);
}

void WelcomeIllustration::paintAnimated(QPainter& p, double t) const {
    const Frame f = frame(t);

    // The window on the display, with its rows.
    const QRectF window(67, 31, 128, 82);
    shadow(p, roundedRect(window, 6), black(0.4), 6, {0, 3});
    fill(p, roundedRect(window, 6), Palette::charcoal);
    strokeInside(p, window, 6, white(0.12), 0.5);
    double y = window.top() + 8;
    const double left = window.left() + 8;
    drawTrafficLights(p, {left, y}, 5);
    y += 5 + 7;
    fill(p, capsule(QRectF(left, y, 86, 7)), white(0.25));
    y += 7 + 7;
    fill(p, capsule(QRectF(left, y, 60, 7)), white(0.18));
    y += 7 + 7;
    // Right-aligned 8 points inside the window: x runs from 141 to 187.
    fill(p, capsule(QRectF(window.right() - 8 - 46, y, 46, 12)),
         f.buttonLit ? Palette::mint : Palette::moss);

    for (int i = 0; i < 3; ++i) {
        const QPointF c = f.dotCentres[i];
        // The sine is 0 at both ends of a crossing and 1 halfway, so a dot jumping back to the
        // start is invisible.
        fill(p, ellipse(QRectF(c.x() - 3, c.y() - 3, 6, 6)),
             Palette::cream.withOpacity(std::sin(std::numbers::pi * f.dotProgress[i])));
    }

    // The offset is half the ripple's size, here 15 of 30 and below 13 of 26, which centres each
    // ripple on its point. The pointer and finger are drawn after their ripples so they stay on
    // top.
    drawClickRipple(p, f.pointer - QPointF(15, 15), f.click, 30, white());
    drawPointer(p, f.pointer, 16);
    drawClickRipple(p, f.finger - QPointF(13, 13), f.click, 26, Palette::sage);
    const QRectF dot(f.finger.x() - 7, f.finger.y() - 7, 14, 14);
    shadow(p, ellipse(dot), Palette::sage.withOpacity(0.8), 6, {0, 0});
    fill(p, ellipse(dot), white(0.85));
}

} // namespace velvane
