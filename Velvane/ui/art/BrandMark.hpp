#pragma once

#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace velvane {

// The application's logo on a 1024-unit grid: a moss tile with a cream display, its stand and a
// pointer, drawn at any size.
class BrandMark {
public:
    struct Widths {
        double cornerRadius;
        double outline;
        double legs;
        double pointerOutline;
    };
    static Widths widths(double size);

    static QPainterPath glyph(const QRectF& r);
    static QPainterPath glyphOutline(const QRectF& r);
    static QPainterPath glyphLegs(const QRectF& r);

    static void paint(QPainter& p, QPointF topLeft, double size);
};

} // namespace velvane
