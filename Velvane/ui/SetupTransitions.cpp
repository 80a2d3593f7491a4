/*
 * Animates one view out and another in by fading opacity effects, with a sideways slide where
 * motion is allowed. retire takes care of the view that leaves and deletes it after its fade; the
 * public functions show the arriving view, animate it and remove its effect at the end. Running
 * animations are direct children of their view, which is how a later transition finds and stops
 * them.
 */
#include "Velvane/ui/SetupTransitions.hpp"

#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QWidget>

namespace velvane {
namespace {

// The widget owns the effect, and setting it deletes an earlier one. The start opacity is set at
// once so that no frame appears at full strength before the animation begins. The caller starts
// the animation.
QPropertyAnimation* fade(QWidget* w, double from, double to, int ms, QObject* parent) {
    auto* effect = new QGraphicsOpacityEffect(w);
    effect->setOpacity(from);
    w->setGraphicsEffect(effect);
    auto* a = new QPropertyAnimation(effect, "opacity", parent);
    a->setStartValue(from);
    a->setEndValue(to);
    a->setDuration(ms);
    a->setEasingCurve(QEasingCurve::InOutQuad);
    return a;
}

void retire(QWidget* leaving, bool reduceMotion) {
    // The first view to arrive may have nothing to replace.
    if (!leaving) return;
    // A view that leaves while it is still arriving drops its arrival first.
    for (auto* running : leaving->findChildren<QAbstractAnimation*>(Qt::FindDirectChildrenOnly)) delete running;
    leaving->setGraphicsEffect(nullptr);
    leaving->setEnabled(false);
    // Renamed so that a search by the old name finds the arriving view while both exist: "page"
    // becomes "pageLeaving".
    leaving->setObjectName(leaving->objectName() + "Leaving");
    auto* out = fade(leaving, 1, 0, reduceMotion ? 250 : 200, leaving);
    // The fade is a child of the view and is deleted with it.
    QObject::connect(out, &QAbstractAnimation::finished, leaving, &QObject::deleteLater);
    out->start();
}

} // namespace

void swapViews(QWidget* leaving, QWidget* arriving, bool forward, bool reduceMotion) {
    retire(leaving, reduceMotion);
    arriving->show();
    arriving->raise();
    auto* group = new QParallelAnimationGroup(arriving);
    auto* in = fade(arriving, 0, 1, reduceMotion ? 250 : 400, group);
    group->addAnimation(in);
    if (!reduceMotion) {
        // A spring of 0.55 s with little overshoot, as an ease-out of the same length.
        const QPoint rest = arriving->pos();
        // Forward arrives from the right and back from the left: a view 560 wide starts 560 pixels
        // to that side of its resting place.
        const int offset = arriving->width() * (forward ? 1 : -1);
        auto* move = new QPropertyAnimation(arriving, "pos", group);
        move->setStartValue(rest + QPoint(offset, 0));
        move->setEndValue(rest);
        move->setDuration(550);
        move->setEasingCurve(QEasingCurve::OutCubic);
        // Moved before the start so that it is not drawn at rest first; `rest` therefore has to be
        // read earlier.
        arriving->move(rest + QPoint(offset, 0));
        group->addAnimation(move);
    }
    // The group ends with its longest part, so with motion the effect stays until the 550 ms slide
    // is over, though the fade takes 400 ms.
    QObject::connect(group, &QAbstractAnimation::finished, arriving, [arriving] { arriving->setGraphicsEffect(nullptr); });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void crossFade(QWidget* leaving, QWidget* arriving, bool reduceMotion) {
    retire(leaving, reduceMotion);
    arriving->show();
    arriving->raise();
    // Longer than the 200 ms exit, so the old view is gone while the new one is still appearing.
    auto* in = fade(arriving, 0, 1, reduceMotion ? 250 : 500, arriving);
    QObject::connect(in, &QAbstractAnimation::finished, arriving, [arriving] { arriving->setGraphicsEffect(nullptr); });
    in->start(QAbstractAnimation::DeleteWhenStopped);
}

void fadeIn(QWidget* view, bool reduceMotion) {
    // A repeated call drops the fade in progress and starts again from fully transparent.
    for (auto* running : view->findChildren<QAbstractAnimation*>(Qt::FindDirectChildrenOnly)) delete running;
    auto* in = fade(view, 0, 1, reduceMotion ? 200 : 400, view);
    QObject::connect(in, &QAbstractAnimation::finished, view, [view] { view->setGraphicsEffect(nullptr); });
    in->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace velvane
