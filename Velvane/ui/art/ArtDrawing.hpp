#pragma once

#include <QSizeF>

class QPainter;

namespace velvane {

// A drawing on a fixed design canvas (points, origin top-left, y downwards): a static layer that
// never changes and an animated layer that is a pure function of the clock's time.
class ArtDrawing {
public:
    virtual ~ArtDrawing() = default;
    virtual QSizeF canvas() const = 0;
    virtual double stillTime() const = 0;
    virtual double frameRate() const { return 30; }
    virtual void paintStatic(QPainter&) const {}
    virtual void paintAnimated(QPainter& p, double t) const = 0;
    // Drawings that show a permission's state take it here with the seal's entry (0 to 1).
    virtual void setGrantedState(bool /*granted*/, double /*sealProgress*/, bool /*reduceMotion*/) {}
};

} // namespace velvane
