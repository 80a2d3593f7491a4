/*
 * Builds the logo from three paths and a table of line widths, all given in 1024ths of the tile,
 * and paints them in cream over a vertical gradient. paint() makes one square tile and hands it to
 * each path function, so the parts line up at any size. The path functions only return geometry;
 * whether a path is filled or stroked is decided in paint().
 */
#include "Velvane/ui/art/BrandMark.hpp"

#include "Velvane/ui/art/ArtPieces.hpp"
#include "Velvane/ui/art/Palette.hpp"

#include <QLinearGradient>
#include <QPainter>

namespace velvane {

namespace {

// Maps grid units into `r`, each axis by its own extent: in a tile 512 wide at x = 0, a = 440
// lands at 220.
QPointF grid(const QRectF& r, double a, double b) {
    return {r.x() + r.width() * a / 1024, r.y() + r.height() * b / 1024};
}

} // namespace

// At size 200 the corner radius is 45 and the outline about 8.6 wide.
BrandMark::Widths BrandMark::widths(double size) {
    return {0.225 * size, 44 * size / 1024, 30 * size / 1024, 18 * size / 1024};
}

QPainterPath BrandMark::glyph(const QRectF& r) {
    QPainterPath path;
    path.moveTo(grid(r, 440, 372));
    path.lineTo(grid(r, 640, 468));
    path.lineTo(grid(r, 556, 497));
    path.lineTo(grid(r, 512, 584));
    path.closeSubpath();
    return path;
}

QPainterPath BrandMark::glyphOutline(const QRectF& r) {
    QPainterPath path;
    // Height and corner follow the width: the mark is only ever drawn square.
    const double w = r.width();
    path.addRoundedRect(QRectF(r.x() + 232 * w / 1024, r.y() + 276 * r.height() / 1024,
                               560 * w / 1024, 372 * w / 1024),
                        44 * w / 1024, 44 * w / 1024);
    // The foot is a separate open line, centred under the display at 512, so this path is meant
    // for stroking.
    path.moveTo(grid(r, 432, 742));
    path.lineTo(grid(r, 592, 742));
    return path;
}

// The legs join the other parts: 648 is the display's lower edge (276 + 372) and 742 the foot
// line, so these numbers must change together.
QPainterPath BrandMark::glyphLegs(const QRectF& r) {
    QPainterPath path;
    path.moveTo(grid(r, 492, 648));
    path.lineTo(grid(r, 480, 742));
    path.moveTo(grid(r, 532, 648));
    path.lineTo(grid(r, 544, 742));
    return path;
}

void BrandMark::paint(QPainter& p, QPointF topLeft, double size) {
    const QRectF tile(topLeft, QSizeF(size, size));
    const Widths w = widths(size);
    QLinearGradient gradient(tile.topLeft(), tile.bottomLeft());
    gradient.setColorAt(0, Palette::moss.toQColor());
    gradient.setColorAt(1, Palette::mossDeep.toQColor());
    p.fillPath(art::roundedRect(tile, w.cornerRadius), gradient);

    const QColor cream = Palette::cream.toQColor();
    QPainterPath pointer = glyph(tile);
    pointer.setFillRule(Qt::WindingFill);
    p.fillPath(pointer, cream);
    p.strokePath(glyphOutline(tile),
                 QPen(cream, w.outline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPen legs(cream, w.legs, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    legs.setMiterLimit(10);
    p.strokePath(glyphLegs(tile), legs);
    // Stroking the filled pointer in the same cream widens it by half the line width and rounds
    // its corners.
    p.strokePath(pointer, QPen(cream, w.pointerOutline, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
}

} // namespace velvane
