#pragma once

#include <QPainterPath>
#include <QPointF>

namespace velvane::art {

// Small symbols drawn as our own paths so every machine renders them alike. Each fits a square
// of side `size` centred on `centre`; `filled` says whether the path is meant to be filled (true)
// or stroked with strokeWidth(size).
enum class Glyph {
    command,
    shift,
    returnKey,
    accessibility,
    checkmark,
    phone,
    phoneWaves,
    record,
    handRaised,
    app,
    systemBadge,
};

struct GlyphPath {
    QPainterPath path;
    bool filled;
    double strokeWidth;
};

GlyphPath glyphPath(Glyph glyph, QPointF centre, double size);

} // namespace velvane::art

class QPainter;

namespace velvane {
struct ArtColor;
}

namespace velvane::art {
void drawGlyph(QPainter& p, Glyph glyph, QPointF centre, double size, const ArtColor& color);
} // namespace velvane::art
