/*
 * Builds each symbol as a path and paints it. glyphPath maps points of a unit square onto the
 * requested centre and size, and also tells whether to fill the path and how wide to stroke it;
 * drawGlyph obeys both. Stroke widths and corner radii are fractions of the size, so a symbol
 * keeps its proportions when scaled.
 */
#include "Velvane/ui/art/ArtGlyphs.hpp"

#include <cmath>
#include <numbers>

namespace velvane::art {

namespace {

// Points given on a unit square from (-0.5, -0.5) to (0.5, 0.5).
struct Unit {
    QPointF c;
    double s;
    // With centre (100, 50) and size 20, the point (0.4, 0.02) lands on (108, 50.4).
    QPointF operator()(double x, double y) const { return c + QPointF(x * s, y * s); }
    QRectF rect(double x, double y, double w, double h) const {
        return {c.x() + x * s, c.y() + y * s, w * s, h * s};
    }
};

} // namespace

GlyphPath glyphPath(Glyph glyph, QPointF centre, double size) {
    const Unit u{centre, size};
    QPainterPath path;
    const double line = size * 0.11;
    switch (glyph) {
    case Glyph::command: {
        // Four loops joined by a square.
        const double r = 0.14;
        const double k = 0.15;
        for (int sx : {-1, 1}) {
            for (int sy : {-1, 1}) {
                // The circles reach 0.15 + 2 * 0.14 = 0.43 from the centre, and half the stroke
                // adds 0.055, so the symbol ends at 0.485, still within the unit square.
                path.addEllipse(u(sx * (k + r), sy * (k + r)), r * size, r * size);
            }
        }
        path.addRect(u.rect(-k, -k, 2 * k, 2 * k));
        return {path, false, line};
    }
    case Glyph::shift:
        path.moveTo(u(0, -0.42));
        path.lineTo(u(0.4, 0.02));
        path.lineTo(u(0.18, 0.02));
        path.lineTo(u(0.18, 0.38));
        path.lineTo(u(-0.18, 0.38));
        path.lineTo(u(-0.18, 0.02));
        path.lineTo(u(-0.4, 0.02));
        path.closeSubpath();
        return {path, false, line};
    case Glyph::returnKey:
        path.moveTo(u(0.36, -0.36));
        path.lineTo(u(0.36, 0.12));
        path.lineTo(u(-0.3, 0.12));
        // The arrow head is a subpath of its own. Its point at -0.34 lies beyond the shaft's end
        // at -0.3, so the shaft's round cap does not stick out past the tip.
        path.moveTo(u(-0.1, -0.1));
        path.lineTo(u(-0.34, 0.12));
        path.lineTo(u(-0.1, 0.34));
        return {path, false, line};
    case Glyph::accessibility: {
        // A figure with open arms inside a ring.
        path.addEllipse(u(0, 0), 0.46 * size, 0.46 * size);
        path.addEllipse(u(0, -0.24), 0.07 * size, 0.07 * size);
        path.moveTo(u(-0.26, -0.1));
        path.lineTo(u(0.26, -0.1));
        path.moveTo(u(0, -0.1));
        path.lineTo(u(0, 0.08));
        path.lineTo(u(-0.12, 0.3));
        path.moveTo(u(0, 0.08));
        path.lineTo(u(0.12, 0.3));
        // Thinner than the common line because the head's radius is only 0.07: a stroke of 0.11
        // would reach 0.055 inwards and nearly close it.
        return {path, false, size * 0.06};
    }
    case Glyph::checkmark:
        path.moveTo(u(-0.36, 0.02));
        path.lineTo(u(-0.1, 0.28));
        path.lineTo(u(0.38, -0.3));
        return {path, false, size * 0.16};
    case Glyph::phone:
        path.addRoundedRect(u.rect(-0.24, -0.44, 0.48, 0.88), 0.1 * size, 0.1 * size);
        path.moveTo(u(-0.08, -0.32));
        path.lineTo(u(0.08, -0.32));
        return {path, false, line};
    case Glyph::phoneWaves:
        path.addRoundedRect(u.rect(-0.16, -0.4, 0.32, 0.8), 0.08 * size, 0.08 * size);
        for (int side : {-1, 1}) {
            for (double r : {0.28, 0.4}) {
                QRectF arc(centre.x() - r * size, centre.y() - r * size, 2 * r * size,
                           2 * r * size);
                // Qt counts angles counterclockwise from three o'clock, so 60 degrees from 150 are
                // centred on the left side and 60 from -30 on the right.
                const double startAngle = side < 0 ? 150 : -30;
                // Starts a new subpath at the arc's beginning; arcTo alone would draw a line to it
                // from the previous shape.
                path.arcMoveTo(arc, startAngle);
                path.arcTo(arc, startAngle, 60);
            }
        }
        return {path, false, line * 0.9};
    case Glyph::record:
        path.addEllipse(u(0, 0), 0.42 * size, 0.42 * size);
        path.addEllipse(u(0, 0), 0.2 * size, 0.2 * size);
        return {path, false, line};
    case Glyph::handRaised:
        path.addRoundedRect(u.rect(-0.26, -0.05, 0.52, 0.45), 0.16 * size, 0.16 * size);
        for (int i = 0; i < 4; ++i) {
            // The outer two fingers start 0.08 lower than the middle ones. The last one ends at
            // 0.255, just inside the palm's right edge at 0.26.
            path.addRoundedRect(u.rect(-0.26 + i * 0.135, -0.42 + (i == 0 || i == 3 ? 0.08 : 0),
                                       0.11, 0.5),
                                0.055 * size, 0.055 * size);
        }
        // The fingers overlap the palm, and the default odd-even rule would leave holes where they
        // do.
        path.setFillRule(Qt::WindingFill);
        return {path, true, 0};
    case Glyph::app:
        path.addRoundedRect(u.rect(-0.36, -0.36, 0.72, 0.72), 0.16 * size, 0.16 * size);
        return {path, true, 0};
    case Glyph::systemBadge:
        // The badge at the left end of the drawn menu bar.
        path.addEllipse(u(0, 0), 0.36 * size, 0.36 * size);
        return {path, true, 0};
    }
    // Reached only by a value that is none of the enumerators; the path is empty, so nothing is
    // painted.
    return {path, true, 0};
}

} // namespace velvane::art

#include "Velvane/ui/art/ArtColor.hpp"

#include <QPainter>

namespace velvane::art {

void drawGlyph(QPainter& p, Glyph glyph, QPointF centre, double size, const ArtColor& color) {
    const GlyphPath g = glyphPath(glyph, centre, size);
    if (g.filled) {
        p.fillPath(g.path, color.toQColor());
    } else {
        p.strokePath(g.path, QPen(color.toQColor(), g.strokeWidth, Qt::SolidLine, Qt::RoundCap,
                                  Qt::RoundJoin));
    }
}

} // namespace velvane::art
