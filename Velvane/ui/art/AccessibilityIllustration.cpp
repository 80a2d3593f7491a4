/*
 * Paints a looping scene from the time alone: frame turns the clock's time into word widths, a
 * pressed key, a pointer position and pulse values, and paintAnimated draws them back to front.
 * Beyond the time, the picture depends on the seal progress and reduced motion flag set through
 * setGrantedState.
 */
#include "Velvane/ui/art/AccessibilityIllustration.hpp"

#include "Velvane/ui/art/ArtGlyphs.hpp"
#include "Velvane/ui/art/ArtMath.hpp"
#include "Velvane/ui/art/ArtPieces.hpp"
#include "Velvane/ui/art/GrantedTransition.hpp"
#include "Velvane/ui/art/Palette.hpp"

#include <QLinearGradient>
#include <QPainter>

namespace velvane {

using namespace art;

namespace {

const QRectF window(28, 8, 262, 120);
const QRectF field(42, 40, 234, 26);
const QRectF button(206, 90, 70, 22);
const QPointF restPoint(150, 104);
// Lies inside button, whose centre is (241, 101), so the tip is on it when the click happens.
const QPointF buttonPoint(239, 99);

// The key caps' symbols in key order; none is a plain letter key.
constexpr std::optional<Glyph> keyLabels[6] = {Glyph::command, Glyph::shift, std::nullopt,
                                               std::nullopt,   std::nullopt, Glyph::returnKey};

} // namespace

AccessibilityIllustration::Frame AccessibilityIllustration::frame(double t) {
    const double x = loopTime(t, loop);
    Frame f{};
    // Typing runs from 0.3 to 2.1 seconds, holds at 1, and is erased with easing between 5.3 and
    // 5.8.
    f.typing = x < 5.3 ? clamp01((x - 0.3) / 1.8) : 1 - smoothstep(2 * (x - 5.3));
    for (int n = 0; n < 4; ++n) {
        // Each word takes a quarter of the typing: at 0.6 the four values are 1, 1, 0.4 and 0, so
        // words fill in order and are erased in reverse.
        f.words[n] = clamp01(4 * f.typing - n);
    }
    for (int i = 0; i < 9; ++i) {
        const double begin = 0.3 + 0.2 * i;
        // A press lasts 0.14 of its 0.2 second slot, so one key is released before the next goes
        // down; the last press starts at 1.9.
        if (x >= begin && x < begin + 0.14) {
            f.keyDown = pressOrder[i];
        }
    }
    if (x < 2.3) {
        f.pointer = restPoint;
    } else if (x < 3.4) {
        f.pointer = lerp(restPoint, buttonPoint, smoothstep((x - 2.3) / 1.1));
    } else if (x < 4.3) {
        f.pointer = buttonPoint;
    } else if (x < 5.3) {
        f.pointer = lerp(buttonPoint, restPoint, smoothstep(x - 4.3));
    } else {
        f.pointer = restPoint;
    }
    f.buttonScale = x >= 3.5 && x < 3.65 ? 0.94 : 1;
    f.buttonLit = x >= 3.55 && x < 5.2;
    if (x >= 3.5 && x < 4) {
        // The ripple's phase goes from 0 to 1 in half a second, reaching 0.8 at the still time of
        // 3.9. Outside that span click stays empty and no ripple is drawn.
        f.click = clamp01(2 * (x - 3.5));
    }
    f.caretOpacity = pulse(x, 0.9) > 0.5 ? 1 : 0.2;
    f.breath = pulse(x, 2.4);
    return f;
}

void AccessibilityIllustration::paintAnimated(QPainter& p, double t) const {
    const Frame f = frame(t);

    shadow(p, roundedRect(window, 10), black(0.45), 14, {0, 7});
    fill(p, roundedRect(window, 10), Palette::charcoal);
    strokeInside(p, window, 10, white(0.16), 1);
    drawTrafficLights(p, {40, 20}, 7);
    fill(p, roundedRect(field, 6), black(0.3));
    strokeInside(p, field, 6, Palette::sage.withOpacity(0.75), 1.2);

    // Typed words and the caret, a row centred on the caret's height.
    double x = 52;
    const double rowMid = 46 + 7;
    for (int n = 0; n < 4; ++n) {
        const double w = f.words[n] * wordWidths[n];
        if (f.words[n] > 0) {
            fill(p, capsule(QRectF(x, rowMid - 3.5, w, 7)), white(0.8));
        }
        // The gap is added even after a word of zero width, so the caret moves by the typed width
        // alone: from 68 with nothing typed to 204 with all four words.
        x += w + 4;
    }
    p.fillRect(QRectF(x, rowMid - 7, 1.5, 14), Palette::sage.withOpacity(f.caretOpacity).toQColor());

    p.save();
    // With the origin at the button's centre the press shrinks it in place; b is button expressed
    // around that origin.
    p.translate(button.center());
    p.scale(f.buttonScale, f.buttonScale);
    const QRectF b(-35, -11, 70, 22);
    fill(p, capsule(b), f.buttonLit ? Palette::mint : Palette::moss);
    fill(p, capsule(QRectF(-17, -2.5, 34, 5)), white(0.8));
    p.restore();

    for (int k = 0; k < 6; ++k) {
        const bool pressed = f.keyDown == k;
        const QRectF cap(34 + k * 42, 148 + (pressed ? 2 : 0), 36, 32);
        if (!pressed) {
            fill(p, roundedRect(cap.translated(0, 2), 6), black(0.35));
        }
        fill(p, roundedRect(cap, 6), pressed ? Palette::sage.withOpacity(0.55) : white(0.12));
        strokeInside(p, cap, 6, white(0.22), 0.8);
        if (keyLabels[k]) {
            drawGlyph(p, *keyLabels[k], cap.center(), 12, white(0.9));
        } else {
            fill(p, capsule(QRectF(cap.center().x() - 4, cap.center().y() - 1.5 + 6, 8, 3)),
                 white(0.6));
        }
    }

    // The accessibility symbol, breathing.
    const QPointF c(302 + 60, 32 + 60);
    // The ring widens from 92 to 114 as it fades from 0.55 to nothing, staying outside the disc of
    // 84.
    const double ring = 92 + 22 * f.breath;
    p.strokePath(ellipse(QRectF(c.x() - ring / 2, c.y() - ring / 2, ring, ring)),
                 QPen(Palette::cream.withOpacity(0.55 * (1 - f.breath)).toQColor(), 2));
    const QRectF disc(c.x() - 42, c.y() - 42, 84, 84);
    shadow(p, ellipse(disc), black(0.3), 12, {0, 5});
    QLinearGradient discFill(disc.topLeft(), disc.bottomLeft());
    discFill.setColorAt(0, Palette::cream.toQColor());
    discFill.setColorAt(1, ArtColor{0.89, 0.867, 0.808}.toQColor());
    p.fillPath(ellipse(disc), discFill);
    drawGlyph(p, Glyph::accessibility, c, 44, Palette::mossDeep);

    // A frame of 30 at (226, 86) is centred on the button's centre; the pointer comes after it so
    // that it stays on top.
    drawClickRipple(p, {226, 86}, f.click, 30, white());
    drawPointer(p, f.pointer, 18);
    if (sealProgress > 0) {
        const SealLook look = sealLook(sealProgress, reduceMotion);
        drawGrantedSeal(p, {380, 46}, 30, look.scale, look.opacity);
    }
}

} // namespace velvane
