#pragma once

#include "Velvane/ui/art/ArtDrawing.hpp"

#include <QPointF>

#include <array>
#include <optional>

namespace velvane {

// A display with a window on the left and a phone on the right: the pointer and the finger trace
// the same figure-of-eight, a click lights the window's button, and dots travel phone to display.
class WelcomeIllustration final : public ArtDrawing {
public:
    static constexpr double loop = 6;
    static constexpr double still = 1.1;

    struct Frame {
        double motion;       // m: the path's own time, held while the pointer rests
        double across;       // h
        double down;         // v
        QPointF pointer;     // P
        QPointF finger;      // F
        std::optional<double> click;
        bool buttonLit;
        std::array<double, 3> dotProgress;
        std::array<QPointF, 3> dotCentres;
    };
    // Every moving value at clock time t.
    static Frame frame(double t);

    QSizeF canvas() const override { return {460, 200}; }
    double stillTime() const override { return still; }
    void paintStatic(QPainter& p) const override;
    void paintAnimated(QPainter& p, double t) const override;
};

} // namespace velvane
