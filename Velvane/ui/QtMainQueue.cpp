/*
 * Runs work on the Qt event loop by queuing calls to an anchor object that lives on that loop's
 * thread. Both delayed forms return a handle at once and queue a second step that arms the wait on
 * the loop thread; cancelling queues the removal of that wait. The shared timer state links these
 * steps: arming checks that it is still pending, and the work runs when its fire() returns true.
 */
#include "Velvane/ui/QtMainQueue.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <sys/timerfd.h>
#include <unistd.h>

#include <chrono>

namespace velvane {
namespace {

// Owns the timerfd of one sleep-counting wait; closes it with the notifier.
class BootTimeWait final : public QObject {
public:
    BootTimeWait(int fd, QObject* parent) : QObject(parent), fd_(fd), notifier_(fd, QSocketNotifier::Read, this) {}
    ~BootTimeWait() override { ::close(fd_); }
    QSocketNotifier& notifier() { return notifier_; }

private:
    int fd_;
    // Both a member and a child of this object. Members are destroyed before QObject deletes its
    // children, so the notifier has left the child list by then and is not deleted twice.
    QSocketNotifier notifier_;
};

// Queued even when called on the anchor's own thread, so the work does not run inside the caller.
// Qt drops calls still queued when the anchor is destroyed.
template <class F>
void runOn(QObject* anchor, F f) {
    QMetaObject::invokeMethod(anchor, std::move(f), Qt::QueuedConnection);
}

} // namespace

QtMainQueue::QtMainQueue(std::string label) : label_(std::move(label)), anchor_(std::make_unique<QObject>()) {}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(std::function<void()> work) {
    runOn(anchor_.get(), [work = std::move(work)] { work(); });
}

ombrel::Timer QtMainQueue::postAfter(ombrel::Duration delay, std::function<void()> work) {
    auto state = std::make_shared<ombrel::Timer::State>();
    // Shared by the arming and cancelling steps, which both run on the anchor's thread and so need
    // no lock. It is null before arming and again once the timer is deleted.
    auto timer = std::make_shared<QPointer<QTimer>>();
    QObject* anchor = anchor_.get();
    state->onCancel = [anchor, timer] {
        runOn(anchor, [timer] {
            if (*timer) (*timer)->deleteLater();
        });
    };
    // Rounded up so that the wait is not cut short: 1.2 ms becomes 2 ms.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    runOn(anchor, [anchor, timer, state, ms, work = std::move(work)]() mutable {
        // A wait cancelled before this step ran gets no timer.
        if (state->phase.load() != ombrel::Timer::State::pending) return;
        auto* t = new QTimer(anchor);
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
        *timer = t;
        QObject::connect(t, &QTimer::timeout, t, [t, state, work = std::move(work)] {
            // Deleted later because this handler belongs to the timer that is still emitting.
            t->deleteLater();
            if (state->fire()) work();
        });
        t->start(static_cast<int>(std::max<long long>(0, ms)));
    });
    return ombrel::Timer(state);
}

ombrel::Timer QtMainQueue::postAfterCountingSleep(ombrel::Duration delay, std::function<void()> work) {
    auto state = std::make_shared<ombrel::Timer::State>();
    auto wait = std::make_shared<QPointer<QObject>>();
    QObject* anchor = anchor_.get();
    state->onCancel = [anchor, wait] {
        runOn(anchor, [wait] {
            if (*wait) (*wait)->deleteLater();
        });
    };
    runOn(anchor, [this, anchor, wait, state, delay, work = std::move(work)]() mutable {
        if (state->phase.load() != ombrel::Timer::State::pending) return;
        // CLOCK_BOOTTIME goes on counting while the machine is suspended, so a deadline passed
        // during sleep is due on waking.
        const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd < 0) {
            // Without a boot-time timer the plain one is the closest wait there is.
            postAfter(delay, [state, work = std::move(work)] {
                if (state->fire()) work();
            });
            return;
        }
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
        if (ns <= 0) ns = 1; // a zero deadline would disarm the timer
        itimerspec spec{};
        // The nanosecond field must stay below one second: 2.5 s becomes 2 s and 500,000,000 ns.
        spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        ::timerfd_settime(fd, 0, &spec, nullptr);
        auto* w = new BootTimeWait(fd, anchor);
        *wait = w;
        QObject::connect(&w->notifier(), &QSocketNotifier::activated, w, [w, state, work = std::move(work)] {
            // The descriptor is not read, so it stays readable and would activate the notifier
            // again before the deferred deletion.
            w->notifier().setEnabled(false);
            w->deleteLater();
            if (state->fire()) work();
        });
    });
    return ombrel::Timer(state);
}

bool QtMainQueue::isCurrent() const {
    // The anchor belongs to the thread that constructed the queue.
    return QThread::currentThread() == anchor_->thread();
}

} // namespace velvane
