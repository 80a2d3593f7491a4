#pragma once

#include "Velvane/ui/art/ArtDrawing.hpp"
#include "Velvane/ui/art/ArtColor.hpp"

#include <QPointF>

#include <optional>

namespace velvane {

// The settings window's privacy list in miniature: the pointer glides to the app's own switch,
// clicks it on, glides back, and the switch slides off later in the loop.
class ScreenRecordingIllustration final : public ArtDrawing {
public:
    static constexpr double loop = 5.6;
    static constexpr double still = 2.3;

    struct Frame {
        QPointF pointer;
        double switchValue;
        std::optional<double> click;
    };
    static Frame frame(double t, bool granted);

    // Whether the permission is granted, and how far the seal has entered (see sealLook).
    bool granted = false;
    double sealProgress = 0;
    bool reduceMotion = false;

    QSizeF canvas() const override { return {440, 200}; }
    double stillTime() const override { return still; }
    void paintAnimated(QPainter& p, double t) const override;
    void setGrantedState(bool isGranted, double progress, bool reduced) override {
        granted = isGranted;
        sealProgress = progress;
        reduceMotion = reduced;
    }
};

// The miniature settings window, 400 x 188, with its top-left at `topLeft`.
struct SettingsWindowArt {
    enum class PaneSymbol { record };
    PaneSymbol paneSymbol = PaneSymbol::record;
    ArtColor paneColor;
    double quorinOn = 0;

    void paint(QPainter& p, QPointF topLeft) const;
};

} // namespace velvane
