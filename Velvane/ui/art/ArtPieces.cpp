/*
 * Supplies the geometry and painting steps the drawings share: shape helpers return paths, look
 * and geometry functions turn a phase or position into numbers, and the draw functions combine
 * them. Soft shadows take one route: shadow gives paintBlurred a callback, which runs on an
 * offscreen layer that boxBlur softens before it is drawn back in device pixels. The painter's
 * transform must be set before a shadow is drawn, since it decides the layer's size and the blur's
 * width.
 */
#include "Velvane/ui/art/ArtPieces.hpp"

#include "Velvane/ui/art/ArtGlyphs.hpp"
#include "Velvane/ui/art/Palette.hpp"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velvane::art {

double fittedScale(QSizeF canvas, QSizeF offered) {
    // An empty canvas would mean a division by zero, so it gets the smallest scale.
    if (canvas.width() <= 0 || canvas.height() <= 0) {
        return 0.01;
    }
    // A canvas of 440 by 200 offered 880 by 300 fits 1.5 times in height and 2 times in width; the
    // smaller, 1.5, is then capped at 1.4.
    double s = std::min(offered.height() / canvas.height(), offered.width() / canvas.width());
    s = std::min(s, 1.4);
    return std::max(s, 0.01);
}

QTransform fittedTransform(QSizeF canvas, QSizeF offered) {
    const double s = fittedScale(canvas, offered);
    QTransform t;
    // QTransform applies the last call to a point first: the canvas centre goes to the origin, is
    // scaled there, and then moves to the middle of the area. Another order would shift the
    // drawing.
    t.translate(offered.width() / 2, offered.height() / 2);
    t.scale(s, s);
    t.translate(-canvas.width() / 2, -canvas.height() / 2);
    return t;
}

QPainterPath roundedRect(const QRectF& r, double radius) {
    QPainterPath path;
    // Half the shorter side is the largest radius that fits, so 5 on a 10 by 6 rectangle becomes
    // 3.
    const double k = std::min({radius, r.width() / 2, r.height() / 2});
    path.addRoundedRect(r, k, k);
    return path;
}

QPainterPath capsule(const QRectF& r) { return roundedRect(r, std::min(r.width(), r.height()) / 2); }

QPainterPath ellipse(const QRectF& r) {
    QPainterPath path;
    path.addEllipse(r);
    return path;
}

QPainterPath pointerPath(double w, double h) {
    QPainterPath path;
    // The tip is the origin, so translating the path by a point puts the tip exactly there.
    path.moveTo(0, 0);
    path.lineTo(0, 0.86 * h);
    path.lineTo(0.3 * w, 0.64 * h);
    path.lineTo(0.52 * w, h);
    path.lineTo(0.68 * w, 0.93 * h);
    path.lineTo(0.47 * w, 0.6 * h);
    path.lineTo(w, 0.6 * h);
    path.closeSubpath();
    return path;
}

QPainterPath unevenTopRoundedRect(const QRectF& r, double radius) {
    QPainterPath path;
    path.moveTo(r.left(), r.bottom());
    // The radius is not limited here as it is in roundedRect: it must be at most half the width
    // and no more than the height, or the outline crosses itself.
    path.lineTo(r.left(), r.top() + radius);
    path.quadTo(r.left(), r.top(), r.left() + radius, r.top());
    path.lineTo(r.right() - radius, r.top());
    path.quadTo(r.right(), r.top(), r.right(), r.top() + radius);
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    return path;
}

void fill(QPainter& p, const QPainterPath& path, ArtColor color) {
    p.fillPath(path, color.toQColor());
}

void strokeInside(QPainter& p, const QRectF& frame, double radius, ArtColor color, double width,
                  bool isCapsule) {
    // A pen straddles its path, so the inset keeps the stroke's outer edge on the frame. The
    // radius shrinks by the same half width, 10 becoming 9.5 for a width of 1, which keeps the
    // corners concentric.
    const QRectF inset = frame.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    const QPainterPath path =
        isCapsule ? capsule(inset) : roundedRect(inset, std::max(0.0, radius - width / 2));
    QPen pen(color.toQColor(), width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    p.strokePath(path, pen);
}

namespace {

// One pass of a box blur along rows (or columns) of a premultiplied image.
void boxBlur(QImage& image, int radius, bool horizontal) {
    if (radius <= 0) {
        return;
    }
    const int w = image.width();
    const int h = image.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    // Counts pixels rather than bytes, including any row padding, which requires a format of 4
    // bytes per pixel.
    const qsizetype stride = image.bytesPerLine() / 4;
    const qsizetype step = horizontal ? 1 : stride;
    auto* bits = reinterpret_cast<QRgb*>(image.bits());
    std::vector<QRgb> line(length);
    const int window = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
        QRgb* first = horizontal ? bits + l * stride : bits + l;
        // Works from a copy, because the results overwrite the image while later sums still need
        // the original pixels.
        for (int i = 0; i < length; ++i) {
            line[i] = first[i * step];
        }
        int a = 0, r = 0, g = 0, b = 0;
        auto add = [&](int i, int sign) {
            // Positions past either end add nothing while the divisor stays the full window, so
            // they act as transparent and the edges fade.
            if (i < 0 || i >= length) {
                return;
            }
            const QRgb px = line[i];
            a += sign * static_cast<int>(qAlpha(px));
            r += sign * static_cast<int>(qRed(px));
            g += sign * static_cast<int>(qGreen(px));
            b += sign * static_cast<int>(qBlue(px));
        };
        for (int i = -radius; i <= radius; ++i) {
            add(i, 1);
        }
        for (int i = 0; i < length; ++i) {
            // The sums slide along the line: with radius 2, after pixel 4 is written pixel 2
            // leaves and pixel 7 enters. The cost per pixel therefore does not grow with the
            // radius.
            first[i * step] = qRgba(r / window, g / window, b / window, a / window);
            add(i - radius, -1);
            add(i + radius + 1, 1);
        }
    }
}

} // namespace

void paintBlurred(QPainter& p, const QRectF& bounds, double radius,
                  const std::function<void(QPainter&)>& paint) {
    const QTransform toDevice = p.worldTransform();
    // The determinant is the factor by which areas grow, so its root is the mean scale even under
    // rotation: doubling both axes gives 4, hence 2.
    const double scale = std::sqrt(std::abs(toDevice.determinant()));
    const double deviceRadius = radius * scale;
    // The three passes spread the paint by about 1.5 times the radius, so this margin holds the
    // whole blur.
    const double margin = 2 * deviceRadius + 2;
    const QRect area =
        toDevice.mapRect(bounds).adjusted(-margin, -margin, margin, margin).toAlignedRect();
    // Also bounds the memory a layer can take: a larger area is left unpainted.
    if (area.isEmpty() || area.width() > 8192 || area.height() > 8192) {
        return;
    }
    // A wide blur loses nothing at half resolution and costs a quarter.
    const double k = deviceRadius >= 6 ? 0.5 : 1;
    const QSize layerSize(static_cast<int>(std::ceil(area.width() * k)),
                          static_cast<int>(std::ceil(area.height() * k)));
    QImage layer(layerSize, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        // The enclosing block ends this painter before boxBlur writes to the layer's pixels.
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        // Applied left to right: canvas to device, the area's corner to the layer's origin, then
        // the layer's own scale. The callback can thus keep using canvas coordinates.
        lp.setTransform(toDevice * QTransform::fromTranslate(-area.left(), -area.top()) *
                        QTransform::fromScale(k, k));
        paint(lp);
    }
    // Three box passes approach a Gaussian whose deviation is half the blur radius.
    const int box = static_cast<int>(std::lround(deviceRadius * 0.5 * k));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(layer, box, true);
        boxBlur(layer, box, false);
    }
    p.save();
    // The area is already in device pixels, so the transform must not apply twice; drawing into
    // the area also stretches a half-size layer back to full size.
    p.resetTransform();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(area), layer);
    p.restore();
}

void shadow(QPainter& p, const QPainterPath& path, ArtColor color, double radius, QPointF offset) {
    // Moved before it is measured, so the bounds given to the blur cover the shadow's real place.
    const QPainterPath moved = path.translated(offset);
    paintBlurred(p, moved.boundingRect(), radius,
                 [&](QPainter& lp) { lp.fillPath(moved, color.toQColor()); });
}

void drawPointer(QPainter& p, QPointF tip, double height) {
    const double width = pointerWidth(height);
    const QPainterPath path = pointerPath(width, height).translated(tip);
    shadow(p, path, black(0.35), 2, {0, 1});
    p.fillPath(path, Qt::black);
    QPen pen(Qt::white, 1.2, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    p.strokePath(path, pen);
}

RippleLook rippleLook(std::optional<double> phase) {
    if (!phase) {
        return {0.3, 0, 0, 0};
    }
    const double a = 1 - *phase;
    // Halfway through, the scale is 0.75, the ring 0.45 and the fill 0.125; at phase 1 the ripple
    // is 1.2 times its frame and fully faded.
    return {0.3 + 0.9 * *phase, 0.9 * a, 0.25 * a, 1};
}

void drawClickRipple(QPainter& p, QPointF topLeft, std::optional<double> phase, double size,
                     ArtColor color) {
    const RippleLook look = rippleLook(phase);
    if (look.overall <= 0) {
        return;
    }
    const QPointF centre = topLeft + QPointF(size / 2, size / 2);
    p.save();
    p.translate(centre);
    p.scale(look.scale, look.scale);
    const QRectF frame(-size / 2, -size / 2, size, size);
    fill(p, ellipse(frame), color.withOpacity(look.fillOpacity));
    // The painter's scale applies to the stroke too, so the ring thickens from 0.6 to 2.4 as it
    // grows.
    strokeInside(p, frame, 0, color.withOpacity(look.ringOpacity), 2, true);
    p.restore();
}

QPointF trafficLightCentre(QPointF topLeft, double size, int index) {
    // Centres lie 1.6 sizes apart: size 7 at x = 40 gives 43.5, 54.7 and 65.9.
    return topLeft + QPointF(size / 2 + index * 1.6 * size, size / 2);
}

void drawTrafficLights(QPainter& p, QPointF topLeft, double size) {
    static constexpr ArtColor colours[3] = {
        {1.0, 0.37, 0.34}, {1.0, 0.74, 0.18}, {0.16, 0.79, 0.27}};
    for (int i = 0; i < 3; ++i) {
        const QPointF c = trafficLightCentre(topLeft, size, i);
        fill(p, ellipse(QRectF(c.x() - size / 2, c.y() - size / 2, size, size)), colours[i]);
    }
}

ToggleGeometry toggleGeometry(double on, double width) {
    const double h = 0.58 * width;
    const double k = h - 4;
    // A width of 50 gives a height of 29 and a knob of 25, whose offset goes from 2 to 23, leaving
    // a gap of 2 at either end.
    return {h, k, 2 + on * (width - k - 4)};
}

void drawToggle(QPainter& p, QPointF topLeft, double on, double width) {
    const ToggleGeometry g = toggleGeometry(on, width);
    const QRectF track(topLeft, QSizeF(width, g.height));
    fill(p, capsule(track), white(0.18));
    // Laid over the faint white track, so the colour fades in as the knob travels.
    fill(p, capsule(track), Palette::moss.withOpacity(std::clamp(on, 0.0, 1.0)));
    const QRectF knob(topLeft.x() + g.knobOffset, topLeft.y() + (g.height - g.knob) / 2, g.knob,
                      g.knob);
    shadow(p, ellipse(knob), black(0.25), 1, {0, 0.5});
    fill(p, ellipse(knob), white());
}

void drawGrantedSeal(QPainter& p, QPointF topLeft, double size, double scale, double opacity) {
    if (opacity <= 0) {
        return;
    }
    const QPointF centre = topLeft + QPointF(size / 2, size / 2);
    p.save();
    // Multiplied into the current opacity so that a fade already set on the painter still counts.
    p.setOpacity(p.opacity() * opacity);
    p.translate(centre);
    p.scale(scale, scale);
    const QRectF frame(-size / 2, -size / 2, size, size);
    shadow(p, ellipse(frame), Palette::mint.withOpacity(0.6), 10, {0, 0});
    fill(p, ellipse(frame), Palette::mint);
    // Built around the origin, which the translation has put at the seal's centre; a seal of 30
    // gets a check of 14.4 with a stroke of about 2.3.
    const GlyphPath check = glyphPath(Glyph::checkmark, {0, 0}, 0.48 * size);
    p.strokePath(check.path, QPen(Palette::mossDeep.toQColor(), check.strokeWidth, Qt::SolidLine,
                                  Qt::RoundCap, Qt::RoundJoin));
    strokeInside(p, frame, 0, white(0.6), 1.5, true);
    p.restore();
}

} // namespace velvane::art
