/*
 * Connects the animation clock to a widget. Setting callbacks, show and hide, and window events
 * all lead to refresh(), which turns the current conditions into a running or stopped frame timer.
 * paintEvent() works out the time and seal progress itself, so a repaint from any cause shows the
 * current moment. The seal has its own timer, started by setGranted(), and can therefore move
 * while the frame timer is stopped.
 */
#include "Velvane/ui/art/MotionClockWidget.hpp"

#include "Velvane/ui/art/ArtPieces.hpp"
#include "Velvane/ui/art/GrantedTransition.hpp"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace velvane {

// `drawing` must not be null, since its still time and rate are read here; drawing_ is declared
// before motion_ and so is already filled. The clock and both settings are held by reference and
// must outlive the widget.
MotionClockWidget::MotionClockWidget(std::unique_ptr<ArtDrawing> drawing,
                                     const ombrel::Clock& clock, MotionSetting& reduceMotion,
                                     MotionSetting& powerSaving, QWidget* parent)
    : QWidget(parent), drawing_(std::move(drawing)), clock_(clock), reduceMotion_(reduceMotion),
      powerSaving_(powerSaving), motion_(drawing_->stillTime(), drawing_->frameRate(), clock.now()) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Decoration only: nothing here for assistive technologies or the keyboard.
    setFocusPolicy(Qt::NoFocus);
    setLayoutDirection(Qt::LeftToRight);
    timer_.setTimerType(Qt::PreciseTimer);
    // Rounded to whole milliseconds: 60 frames per second gives 17.
    timer_.setInterval(static_cast<int>(std::lround(1000.0 / motion_.frameRate())));
    connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    transitionTimer_.setInterval(timer_.interval());
    connect(&transitionTimer_, &QTimer::timeout, this, [this] {
        if (ombrel::toSeconds(clock_.now() - grantedChanged_) >
            grantedTransitionLength(reduceMotion_.value())) {
            transitionTimer_.stop();
        }
        // Also runs on the tick that stops the timer, so the settled seal gets a last paint.
        update();
    });
    // A setting keeps one callback, so giving the same live setting to a second widget would cut
    // this one off from changes.
    reduceMotion_.setOnChange([this] { refresh(); });
    powerSaving_.setOnChange([this] { refresh(); });
}

// The callbacks capture `this`, so they are cleared before the widget goes.
MotionClockWidget::~MotionClockWidget() {
    reduceMotion_.setOnChange({});
    powerSaving_.setOnChange({});
}

QSize MotionClockWidget::sizeHint() const { return drawing_->canvas().toSize(); }

void MotionClockWidget::setGranted(bool granted) {
    if (granted == granted_) {
        return;
    }
    const ombrel::TimePoint now = clock_.now();
    // Must run before the fields below change, as sealProgress() reads them. A change in
    // mid-transition then starts from where the seal is, such as 0.4, without a jump.
    sealFrom_ = sealProgress(now);
    granted_ = granted;
    // A state known before the drawing was ever shown is simply there, without a transition.
    transitionStarted_ = framesPainted_ > 0;
    grantedChanged_ = now;
    if (transitionStarted_) {
        transitionTimer_.start();
    }
    update();
}

double MotionClockWidget::sealProgress(ombrel::TimePoint now) const {
    const double target = granted_ ? 1 : 0;
    if (!transitionStarted_) {
        return target;
    }
    const double share =
        grantedTransition(ombrel::toSeconds(now - grantedChanged_), reduceMotion_.value());
    // Going from 0.4 to 0 with half the change made gives 0.2.
    return sealFrom_ + (target - sealFrom_) * share;
}

void MotionClockWidget::setWindowHidden(bool hidden) {
    windowHidden_ = hidden;
    refresh();
}

MotionConditions MotionClockWidget::conditions() const {
    MotionConditions c;
    c.reduceMotion = reduceMotion_.value();
    c.powerSaving = powerSaving_.value();
    const QWidget* w = window();
    c.windowHidden = windowHidden_ || !isVisible() || w->isMinimized();
    c.windowActive = w->isActiveWindow();
    return c;
}

void MotionClockWidget::refresh() {
    const MotionDecision next = MotionClock::decide(conditions());
    const bool changed = !(next == decision_);
    decision_ = next;
    if (decision_.paused) {
        // Only the frame timer stops; transitionTimer_ is left to finish.
        timer_.stop();
    } else if (!timer_.isActive()) {
        timer_.start();
    }
    // Entering or leaving the still moment shows it at once; a pause keeps the last frame.
    if (changed && (!decision_.paused || decision_.still)) {
        update();
    }
}

void MotionClockWidget::paintEvent(QPaintEvent*) {
    const MotionConditions c = conditions();
    // One reading serves both the drawing's time and the seal, so they belong to the same instant.
    const ombrel::TimePoint now = clock_.now();
    const double t = motion_.time(c, now);
    drawing_->setGrantedState(granted_, sealProgress(now), c.reduceMotion);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QTransform fit = art::fittedTransform(drawing_->canvas(), size());

    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    // The granted state is not part of this test, so whatever depends on it belongs in
    // paintAnimated(). At ratio 1.5 a 460 x 200 widget needs 690 x 300 pixels.
    if (staticLayer_.size() != pixels || staticLayer_.devicePixelRatio() != ratio) {
        staticLayer_ = QPixmap(pixels);
        // Set before the painter opens, so that `fit`, computed in widget units, is valid on the
        // pixmap too.
        staticLayer_.setDevicePixelRatio(ratio);
        staticLayer_.fill(Qt::transparent);
        QPainter sp(&staticLayer_);
        sp.setRenderHint(QPainter::Antialiasing);
        sp.setTransform(fit);
        drawing_->paintStatic(sp);
    }
    // Drawn before the transform is set, because the layer already contains the fit and would
    // otherwise be scaled twice.
    p.drawPixmap(0, 0, staticLayer_);
    p.setTransform(fit);
    drawing_->paintAnimated(p, t);
    lastTime_ = t;
    ++framesPainted_;
}

void MotionClockWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The widget may have moved to another window since it was last shown, so the filter moves
    // with it.
    if (watchedWindow_ != window()) {
        if (watchedWindow_) {
            watchedWindow_->removeEventFilter(this);
        }
        watchedWindow_ = window();
        if (watchedWindow_ != this) {
            watchedWindow_->installEventFilter(this);
        }
    }
    refresh();
}

void MotionClockWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    refresh();
}

void MotionClockWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange) {
        refresh();
    }
}

// State changes of the window are sent to the window alone, not to its children, hence the filter.
// The event is passed on so the window still handles it.
bool MotionClockWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedWindow_ &&
        (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Hide ||
         event->type() == QEvent::Show)) {
        refresh();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velvane
