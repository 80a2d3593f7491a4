#pragma once

#include "Velvane/ui/art/ArtColor.hpp"
#include "Velvane/ui/art/ArtDrawing.hpp"
#include "Velvane/ui/art/OnboardingStep.hpp"

#include <QPointF>

#include <array>

namespace velvane {

// The setup window's stage background: the fern base, two soft blobs of the page's colours
// drifting on long periods, and a vignette.
class OnboardingBackdrop final : public ArtDrawing {
public:
    struct Blob {
        QPointF centre; // in canvas points
        double radius;
        ArtColor colour; // at the centre; transparent at the radius
    };
    // The wave (1 − cos(2π(t/p + φ)))/2, between 0 and 1 with period p.
    static double wave(double t, double period, double phase);
    static std::array<Blob, 2> blobs(double t, QSizeF size, OnboardingStep step, bool increasedContrast);

    OnboardingBackdrop(OnboardingStep step, QSizeF size) : step_(step), size_(size) {}
    void setIncreasedContrast(bool on) { increasedContrast_ = on; }

    QSizeF canvas() const override { return size_; }
    double stillTime() const override { return 0; }
    double frameRate() const override { return 12; }
    void paintStatic(QPainter& p) const override;
    void paintAnimated(QPainter& p, double t) const override;

private:
    OnboardingStep step_;
    QSizeF size_;
    bool increasedContrast_ = false;
};

// Four cream corner brackets framing the pairing code, breathing every 2.6 s.
class ViewfinderCorners final : public ArtDrawing {
public:
    struct Frame {
        double breath;   // a, 0 to 1
        double distance; // d: bracket frame centres' offset from the middle
        double opacity;  // of the strokes
        double glow;     // opacity of the cream glow
    };
    static Frame frame(double t, double side);

    explicit ViewfinderCorners(double side) : side_(side) {}
    QSizeF canvas() const override { return {side_ + 20, side_ + 20}; }
    double stillTime() const override { return 0; }
    double frameRate() const override { return 20; }
    void paintAnimated(QPainter& p, double t) const override;

private:
    double side_;
};

// The green seal that replaces the code once a phone has paired: two expanding ripples, the disc
// and its check mark.
class PairedSeal final : public ArtDrawing {
public:
    struct Ring {
        double phase;
        double diameter;
        double opacity;
    };
    static std::array<Ring, 2> rings(double t);

    QSizeF canvas() const override { return {200, 200}; }
    double stillTime() const override { return 0.6; }
    double frameRate() const override { return 30; }
    void paintAnimated(QPainter& p, double t) const override;

private:
    // Above the rings, so it is painted with every frame.
    void paintDisc(QPainter& p) const;
};

} // namespace velvane
