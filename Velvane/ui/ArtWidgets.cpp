#include "Velvane/ui/ArtWidgets.hpp"

#include <QObject>

namespace velvane {
namespace {

// Keeps the widget's two setting views; a child of the widget, so it goes after the widget's own
// destructor has let go of them.
class SettingViews final : public QObject {
public:
    SettingViews(ArtEnvironment& art, QObject* parent)
        : QObject(parent), reduceMotion(art.reduceMotion.view()), powerSaving(art.powerSaving.view()) {}
    std::unique_ptr<MotionSetting> reduceMotion;
    std::unique_ptr<MotionSetting> powerSaving;
};

} // namespace

MotionClockWidget* makeClockWidget(std::unique_ptr<ArtDrawing> drawing, ArtEnvironment& art, QWidget* parent) {
    auto* views = new SettingViews(art, nullptr);
    auto* widget = new MotionClockWidget(std::move(drawing), art.clock, *views->reduceMotion, *views->powerSaving, parent);
    views->setParent(widget);
    return widget;
}

} // namespace velvane
