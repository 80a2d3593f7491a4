/*
 * Draws a looping settings-window scene from a clock time. frame turns the time into pointer
 * position, switch value and click progress without touching a painter; paintAnimated hands the
 * switch value to SettingsWindowArt::paint, then lays the ripple, pointer and seal on top. The
 * window lays itself out from its top-left corner, while the pointer and ripple use fixed canvas
 * points, so a change to the layout has to be matched in those points.
 */
#include "Velvane/ui/art/ScreenRecordingIllustration.hpp"

#include "Velvane/ui/art/ArtGlyphs.hpp"
#include "Velvane/ui/art/ArtMath.hpp"
#include "Velvane/ui/art/ArtPieces.hpp"
#include "Velvane/ui/art/BrandMark.hpp"
#include "Velvane/ui/art/GrantedTransition.hpp"
#include "Velvane/ui/art/Palette.hpp"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>

namespace velvane {

using namespace art;

namespace {

// The toolkit's standard grey and orange, as sRGB.
constexpr ArtColor standardGrey{0.557, 0.557, 0.576};
constexpr ArtColor standardOrange{1.0, 0.584, 0.0};

struct SidebarRow {
    ArtColor icon;
    double labelWidth;
};
constexpr SidebarRow sidebarRows[5] = {{standardGrey, 44},
                                       {Palette::moss, 56},
                                       {Palette::sand, 38},
                                       {Palette::moss, 60},
                                       {Palette::sage, 48}};
constexpr int selectedRow = 3;

// Both are canvas points. With the window at (20, 6) the last row's toggle spans x 370 to 398
// around y 153, so (382, 151) lies on it.
const QPointF restPoint(300, 70);
const QPointF switchPoint(382, 151);

void paintAppRow(QPainter& p, const QRectF& row, ArtColor iconColour, double nameWidth,
                 double on) {
    const QRectF icon(row.left() + 10, row.center().y() - 10, 20, 20);
    QLinearGradient g(icon.topLeft(), icon.bottomLeft());
    g.setColorAt(0, iconColour.withOpacity(0.95).toQColor());
    g.setColorAt(1, iconColour.withOpacity(0.7).toQColor());
    p.fillPath(roundedRect(icon, 5), g);
    drawGlyph(p, Glyph::app, icon.center(), 10, white());
    fill(p, capsule(QRectF(icon.right() + 8, row.center().y() - 3, nameWidth, 6)), white(0.45));
    // The toggle's height follows from its width of 28 and is needed here to centre it on the row.
    const ToggleGeometry t = toggleGeometry(on, 28);
    drawToggle(p, {row.right() - 10 - 28, row.center().y() - t.height / 2}, on, 28);
}

} // namespace

ScreenRecordingIllustration::Frame ScreenRecordingIllustration::frame(double t, bool granted) {
    const double x = loopTime(t, loop);
    // Equals switchPoint - restPoint: (382 - 300, 151 - 70). If it differed, the pointer would
    // jump at 1.4 and at 3.8.
    const QPointF travel(82, 81);
    Frame f{};
    if (x < 1.4) {
        f.pointer = restPoint + travel * smoothstep(x / 1.4);
    } else if (x < 2.6) {
        f.pointer = switchPoint;
    } else if (x < 3.8) {
        f.pointer = switchPoint - travel * smoothstep((x - 2.6) / (3.8 - 2.6));
    } else {
        f.pointer = restPoint;
    }
    if (granted) {
        f.switchValue = 1;
    } else if (x < 1.5) {
        f.switchValue = 0;
    } else if (x < 1.8) {
        f.switchValue = smoothstep((x - 1.5) / (1.8 - 1.5));
    } else if (x < 4.8) {
        f.switchValue = 1;
    } else {
        // From 5.2 to the loop's end at 5.6 the argument runs from 1 to 2, so staying at 0 there
        // depends on smoothstep clamping its input.
        f.switchValue = 1 - smoothstep((x - 4.8) / (5.2 - 4.8));
    }
    // The ripple starts just before the switch begins to move at 1.5 and grows over half a second:
    // x = 1.7 gives 0.5. Outside this window click stays empty.
    if (!granted && x >= 1.45 && x < 1.95) {
        f.click = std::min(2 * (x - 1.45), 1.0);
    }
    return f;
}

void ScreenRecordingIllustration::paintAnimated(QPainter& p, double t) const {
    const Frame f = frame(t, granted);
    SettingsWindowArt{SettingsWindowArt::PaneSymbol::record, ArtColor{0.86, 0.25, 0.3},
                      f.switchValue}
        .paint(p, {20, 6});
    // With the permission granted the switch is held at 1, so a pointer and ripple would show a
    // click that changes nothing.
    if (!granted) {
        // A 30-point box at (369, 138) has its centre at (384, 153), the middle of the drawn
        // toggle.
        drawClickRipple(p, {369, 138}, f.click, 30, white());
        drawPointer(p, f.pointer, 18);
    }
    if (sealProgress > 0) {
        const SealLook look = sealLook(sealProgress, reduceMotion);
        drawGrantedSeal(p, {388, 117}, 30, look.scale, look.opacity);
    }
}

void SettingsWindowArt::paint(QPainter& p, QPointF o) const {
    const QRectF window(o, QSizeF(400, 188));
    const QPainterPath shape = roundedRect(window, 12);
    shadow(p, shape, black(0.45), 16, {0, 8});
    fill(p, shape, Palette::charcoal);
    // The clip cuts the square corners of the sidebar fill to the window's rounded shape. The
    // matching restore also drops the font and pen set for the app's name.
    p.save();
    p.setClipPath(shape, Qt::IntersectClip);

    // Sidebar.
    const QRectF sidebar(window.left(), window.top(), 112, window.height());
    p.fillRect(sidebar, Palette::night.toQColor());
    const double left = sidebar.left() + 10;
    const double inner = sidebar.width() - 20;
    double y = sidebar.top() + 10;
    drawTrafficLights(p, {left, y}, 7);
    y += 7 + 2 + 9;
    fill(p, capsule(QRectF(left, y, inner, 13)), white(0.08));
    y += 13 + 9;
    // Rows advance by 27 points. With the window's top at 6 the first starts at 56 and the fifth
    // ends at 182, inside the bottom edge at 194.
    for (int i = 0; i < 5; ++i) {
        const QRectF row(left, y, inner, 18);
        const bool selected = i == selectedRow;
        if (selected) {
            fill(p, roundedRect(row, 5), Palette::moss.withOpacity(0.9));
        }
        const QRectF icon(row.left() + 5, row.top() + 3, 12, 12);
        fill(p, roundedRect(icon, 3), sidebarRows[i].icon);
        if (selected) {
            drawGlyph(p, Glyph::handRaised, icon.center(), 7, white());
        }
        fill(p, capsule(QRectF(icon.right() + 6, row.center().y() - 2.5, sidebarRows[i].labelWidth, 5)),
             white(selected ? 0.9 : 0.35));
        y += 18 + 9;
    }

    // Divider and main pane.
    p.fillRect(QRectF(sidebar.right(), window.top(), 1, window.height()), black(0.35).toQColor());
    const double paneLeft = sidebar.right() + 1 + 12;
    const double paneWidth = window.right() - 12 - paneLeft;
    y = window.top() + 8 + 6;
    const QRectF paneIcon(paneLeft, y, 22, 22);
    fill(p, roundedRect(paneIcon, 5), paneColor);
    drawGlyph(p, Glyph::record, paneIcon.center(), 12, white());
    fill(p, capsule(QRectF(paneIcon.right() + 8, paneIcon.center().y() - 4, 120, 8)), white(0.85));
    y += 22 + 10;
    fill(p, capsule(QRectF(paneLeft, y, 200, 5)), white(0.25));
    y += 5 + 10;

    // Three 34-point rows and two half-point gaps make 103. The rows start at offsets 0, 34.5 and
    // 69, and the divider lines fill the gaps.
    const QRectF list(paneLeft, y, paneWidth, 34 * 3 + 1);
    fill(p, roundedRect(list, 8), white(0.05));
    strokeInside(p, list, 8, white(0.08), 0.5);
    const QRectF rowA(paneLeft, y, paneWidth, 34);
    const QRectF rowB(paneLeft, y + 34.5, paneWidth, 34);
    const QRectF own(paneLeft, y + 69, paneWidth, 34);
    paintAppRow(p, rowA, standardGrey, 52, 1);
    // 38 is the row's 10 margin, 20 icon and 8 gap, so the line starts level with the app's name.
    p.fillRect(QRectF(paneLeft + 38, rowA.bottom(), paneWidth - 38, 0.5), white(0.08).toQColor());
    paintAppRow(p, rowB, standardOrange, 40, 0);
    p.fillRect(QRectF(paneLeft + 38, rowB.bottom(), paneWidth - 38, 0.5), white(0.08).toQColor());

    BrandMark::paint(p, {own.left() + 10, own.center().y() - 10}, 20);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(10);
    font.setBold(true);
    font.setHintingPreference(QFont::PreferNoHinting);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(own.left() + 38, own.top(), 120, own.height()),
               Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Quorin"));
    const ToggleGeometry tg = toggleGeometry(quorinOn, 28);
    drawToggle(p, {own.right() - 10 - 28, own.center().y() - tg.height / 2}, quorinOn, 28);

    p.restore();
    // Drawn last and outside the clip, so the sidebar and pane fills can't cover the outline.
    strokeInside(p, window, 12, white(0.16), 1);
}

} // namespace velvane
