#pragma once

#include "Velvane/ui/art/ArtColor.hpp"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <functional>
#include <optional>

class QPainter;

namespace velvane::art {

// --- Fitting a fixed-size drawing into the space it gets ---------------------------------------

// Scale of a canvas shown in `offered`: the smaller fit, at most 1.4 and never below 0.01.
double fittedScale(QSizeF canvas, QSizeF offered);
// Canvas points to the offered area: scaled about the canvas centre, centred in the area.
QTransform fittedTransform(QSizeF canvas, QSizeF offered);

// --- Shapes -------------------------------------------------------------------------------------

QPainterPath roundedRect(const QRectF& r, double radius);
QPainterPath capsule(const QRectF& r);
QPainterPath ellipse(const QRectF& r);
// The mouse pointer's outline in the rectangle's own coordinates (tip at its origin).
QPainterPath pointerPath(double width, double height);
// Rounded top corners drawn as quadratic curves, square bottom corners.
QPainterPath unevenTopRoundedRect(const QRectF& r, double radius);

// --- Painting helpers ---------------------------------------------------------------------------

void fill(QPainter& p, const QPainterPath& path, ArtColor color);
// A ring within the shape's frame: the shape inset by width / 2, stroked with `width`.
void strokeInside(QPainter& p, const QRectF& frame, double radius, ArtColor color, double width,
                  bool isCapsule = false);
// Draws `paint` (in the current canvas coordinates, within `bounds`) through a blur of `radius`
// canvas points. Used for soft shadows and glows.
void paintBlurred(QPainter& p, const QRectF& bounds, double radius,
                  const std::function<void(QPainter&)>& paint);
// The soft shadow of a filled path.
void shadow(QPainter& p, const QPainterPath& path, ArtColor color, double radius, QPointF offset);

// --- The shared pieces --------------------------------------------------------------------------

constexpr double pointerWidth(double height) { return 0.66 * height; }
// A pointer whose tip is at `tip`.
void drawPointer(QPainter& p, QPointF tip, double height);

struct RippleLook {
    double scale;       // of the frame, about its centre
    double ringOpacity; // of the ring, before the overall opacity
    double fillOpacity;
    double overall;
    friend bool operator==(const RippleLook&, const RippleLook&) = default;
};
RippleLook rippleLook(std::optional<double> phase);
void drawClickRipple(QPainter& p, QPointF topLeft, std::optional<double> phase, double size,
                     ArtColor color);

// Centres of the three title-bar buttons of a row whose top-left is `topLeft`.
QPointF trafficLightCentre(QPointF topLeft, double size, int index);
void drawTrafficLights(QPainter& p, QPointF topLeft, double size);

struct ToggleGeometry {
    double height;
    double knob;
    double knobOffset; // from the track's left end
};
ToggleGeometry toggleGeometry(double on, double width);
void drawToggle(QPainter& p, QPointF topLeft, double on, double width);

// The granted badge in a frame of `size`, scaled about its centre and faded as given.
void drawGrantedSeal(QPainter& p, QPointF topLeft, double size, double scale = 1,
                     double opacity = 1);

} // namespace velvane::art
