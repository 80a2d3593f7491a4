#pragma once

#include "Velvane/ui/art/ArtDrawing.hpp"
#include "Velvane/ui/art/MotionClock.hpp"
#include "Velvane/ui/art/MotionSetting.hpp"

#include "Ombrel/runtime/Clock.hpp"

#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace velvane {

// Hosts one drawing, fitted to the widget, and drives it with the animation clock: a timer at the
// drawing's frame rate that runs only while the drawing moves. Hidden, minimised, inactive, reduced
// motion or power saving: no timer, no frames. The static layer is kept as a pixmap per size and
// device-pixel ratio.
class MotionClockWidget final : public QWidget {
    Q_OBJECT
public:
    MotionClockWidget(std::unique_ptr<ArtDrawing> drawing, const ombrel::Clock& clock,
                      MotionSetting& reduceMotion, MotionSetting& powerSaving,
                      QWidget* parent = nullptr);
    ~MotionClockWidget() override;

    // The permission the drawing shows changed; the seal enters or leaves with its transition,
    // which runs whether or not the clock is paused.
    void setGranted(bool granted);

    // The hosting window reports that it cannot be seen (covered or otherwise out of sight).
    void setWindowHidden(bool hidden);

    MotionConditions conditions() const;
    bool isTicking() const { return timer_.isActive(); }
    int timerInterval() const { return timer_.interval(); }
    // The time handed to the drawing at the last paint, and how many frames were painted.
    double lastTime() const { return lastTime_; }
    long long framesPainted() const { return framesPainted_; }
    ArtDrawing& drawing() { return *drawing_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    std::unique_ptr<ArtDrawing> drawing_;
    const ombrel::Clock& clock_;
    MotionSetting& reduceMotion_;
    MotionSetting& powerSaving_;
    MotionClock motion_;
    QTimer timer_;
    bool windowHidden_ = false;
    MotionDecision decision_{};
    QPixmap staticLayer_;
    double lastTime_ = -1;
    long long framesPainted_ = 0;
    QWidget* watchedWindow_ = nullptr;
    bool granted_ = false;
    double sealFrom_ = 0;
    bool transitionStarted_ = false;
    ombrel::TimePoint grantedChanged_{};
    QTimer transitionTimer_;

public:
    // How far the seal has entered now (0 to 1, a little beyond while the spring overshoots).
    double sealProgress() const { return sealProgress(clock_.now()); }

private:
    double sealProgress(ombrel::TimePoint now) const;
};

} // namespace velvane
