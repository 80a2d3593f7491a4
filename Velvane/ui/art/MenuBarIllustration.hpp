#pragma once

#include "Velvane/ui/art/ArtDrawing.hpp"

#include <QPointF>

#include <optional>

namespace velvane {

// The top of a desktop with its menu bar: the app's status item pulses, the pointer clicks it, the
// drop-down menu opens, stays, closes, and the pointer returns.
class MenuBarIllustration final : public ArtDrawing {
public:
    static constexpr double loop = 6;
    static constexpr double still = 2.8;

    struct Frame {
        QPointF pointer;
        double openness; // m
        std::optional<double> click;
        double pulse;    // r
        bool highlighted;
        double menuScale;
        double ringDiameter;
        double ringOpacity;
    };
    static Frame frame(double t);

    QSizeF canvas() const override { return {460, 200}; }
    double stillTime() const override { return still; }
    void paintStatic(QPainter& p) const override;
    void paintAnimated(QPainter& p, double t) const override;
};

} // namespace velvane
