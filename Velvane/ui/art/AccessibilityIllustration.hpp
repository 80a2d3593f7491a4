#pragma once

#include "Velvane/ui/art/ArtDrawing.hpp"

#include <QPointF>

#include <array>
#include <optional>

namespace velvane {

// A dark window with a text field and a button over a row of keys, and the breathing
// accessibility symbol: keys are pressed while text is typed, the pointer clicks the button and
// glides back, and the text is erased.
class AccessibilityIllustration final : public ArtDrawing {
public:
    static constexpr double loop = 6;
    static constexpr double still = 3.9;
    static constexpr std::array<double, 4> wordWidths{30, 46, 22, 38};
    static constexpr std::array<int, 9> pressOrder{2, 3, 1, 4, 2, 5, 3, 0, 4};

    struct Frame {
        double typing;                 // p
        std::array<double, 4> words;   // f(n)
        std::optional<int> keyDown;
        QPointF pointer;
        double buttonScale;
        bool buttonLit;
        std::optional<double> click;
        double caretOpacity;
        double breath;                 // q
    };
    static Frame frame(double t);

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

} // namespace velvane
