/*
 * Draws the setup window's bottom bar and turns its clicks into calls on the shared view model.
 * Nothing here subscribes to the model, and the click handlers do not redraw, so refresh() has to
 * be called after the model changes. The bar's refresh() passes on to the indicator, which
 * animates only when the step differs from the one it last showed.
 */
#include "Velvane/ui/OnboardingControls.hpp"

#include "Velvane/setup/SetupTexts.hpp"
#include "Velvane/ui/SetupStyle.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace velvane {

using namespace setupstyle;

// shown_ and from_ read the step through the member model_, as the parameter has been moved from
// by then, so model_ must stay declared before them. Both start equal, which means the first
// refresh() starts no animation.
StepIndicator::StepIndicator(std::shared_ptr<OnboardingViewModel> model, std::function<bool()> reduceMotion,
                             QWidget* parent)
    : QWidget(parent), model_(std::move(model)), reduceMotion_(std::move(reduceMotion)), shown_(model_->step()),
      from_(model_->step()) {
    setObjectName("stepIndicator");
    setFocusPolicy(Qt::NoFocus);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    animation_.setDuration(400);
    // OutBack runs past its end value before settling, so the growing pill is briefly wider than
    // 22 and the shrinking mark narrower than 8.
    animation_.setEasingCurve(QEasingCurve::OutBack);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    refresh();
}

// One wide mark, four small ones and four gaps: 22 + 32 + 28 = 82 wide.
QSize StepIndicator::sizeHint() const { return {22 + 4 * 8 + 4 * 7, 8}; }

// The current page takes precedence, so a page that is already satisfied still shows as the pill
// while it is open.
StepIndicator::Mark StepIndicator::mark(OnboardingStep s) const {
    if (s == model_->step()) return Mark::current;
    return model_->isSatisfied(s) ? Mark::filled : Mark::ring;
}

// The pill grows from 8 to 22 while the previous one shrinks from 22 to 8. Halfway both are 15,
// and their sum stays 30, so the row keeps its total width during the change. With no animation
// running the share is 1, the final widths.
double StepIndicator::markWidth(OnboardingStep s) const {
    const double share = animation_.state() == QAbstractAnimation::Running ? animation_.currentValue().toDouble() : 1.0;
    if (s == shown_) return 8 + 14 * share;
    if (s == from_ && from_ != shown_) return 22 - 14 * share;
    return 8;
}

void StepIndicator::refresh() {
    const OnboardingStep now = model_->step();
    if (now != shown_) {
        from_ = shown_;
        shown_ = now;
        // start() does nothing on a running animation, so a quick second step change needs this
        // stop to begin again from 0. It also leaves reduced motion at the final widths.
        animation_.stop();
        // With reduced motion the marks change at once.
        if (!reduceMotion_ || !reduceMotion_()) animation_.start();
    }
    // The spoken number is the raw value plus one: a raw value of 2 is read as step 3.
    setAccessibleName(QString::fromStdString(texts::fill(
        texts::stepOf, {std::to_string(rawValue(now) + 1), std::to_string(onboardingPageCount)})));
    update();
}

void StepIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    double total = 0;
    for (const auto s : allOnboardingSteps) total += markWidth(s);
    total += 7 * (allOnboardingSteps.size() - 1);
    double x = (width() - total) / 2;
    const double y = (height() - 8) / 2.0;
    const QColor tint = palette().color(QPalette::Highlight);
    const QColor second = secondary(*this);
    for (const auto s : allOnboardingSteps) {
        const double w = markWidth(s);
        const QRectF r(x, y, w, 8);
        QPainterPath capsule;
        // The half-pixel inset keeps the 1-wide outline inside the mark's rectangle. It leaves a
        // height of 7, so a radius of 3.5 makes the ends fully round.
        capsule.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
        const Mark m = mark(s);
        if (m == Mark::current) {
            p.fillPath(capsule, tint);
        } else {
            // A filled mark gets the outline as well, so it has the same outer size as a ring.
            if (m == Mark::filled) p.fillPath(capsule, second);
            p.setPen(QPen(second, 1.0));
            p.drawPath(capsule);
        }
        x += w + 7;
    }
}

OnboardingControls::OnboardingControls(std::shared_ptr<OnboardingViewModel> model, std::function<void()> close,
                                       std::function<void()> finish, std::function<bool()> reduceMotion,
                                       QWidget* parent)
    : QWidget(parent), model_(std::move(model)), finish_(std::move(finish)) {
    setObjectName("controls");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 14, 20, 14);
    layout->setSpacing(10);

    later_ = new QPushButton(q(texts::later), this);
    later_->setObjectName("later");
    connect(later_, &QPushButton::clicked, this, [close = std::move(close)] {
        if (close) close();
    });
    indicator_ = new StepIndicator(model_, std::move(reduceMotion), this);
    back_ = new QPushButton(q(texts::back), this);
    back_->setObjectName("back");
    back_->setIcon(SvgIcons::pixmap(SvgIcons::Icon::chevronBackward, 32, palette().color(QPalette::ButtonText)));
    connect(back_, &QPushButton::clicked, this, [this] { model_->back(); });
    primary_ = new QPushButton(this);
    primary_->setObjectName("primary");
    primary_->setMinimumWidth(84);
    primary_->setLayoutDirection(Qt::RightToLeft); // the chevron after the title
    // One button serves all pages, so the step is read at the moment of the click and not when
    // connecting.
    connect(primary_, &QPushButton::clicked, this, [this] {
        if (model_->step() == OnboardingStep::done) {
            if (finish_) finish_();
        } else {
            model_->next();
        }
    });

    layout->addWidget(later_);
    // The two equal stretches share the spare width around the marks; the fixed 12s remain as gaps
    // when there is none to share.
    layout->addStretch();
    layout->addSpacing(12);
    layout->addWidget(indicator_);
    layout->addSpacing(12);
    layout->addStretch();
    layout->addWidget(back_);
    layout->addWidget(primary_);
    refresh();
}

void OnboardingControls::refresh() {
    const OnboardingStep step = model_->step();
    later_->setVisible(step != OnboardingStep::done);
    back_->setVisible(step != OnboardingStep::welcome);
    primary_->setText(q(model_->primaryButtonTitle()));
    primary_->setIcon(step == OnboardingStep::done
                          ? QIcon()
                          : QIcon(SvgIcons::pixmap(SvgIcons::Icon::chevronForward, 32,
                                                   palette().color(QPalette::ButtonText))));
    // Drawn as the default button exactly while Return presses it.
    primary_->setDefault(model_->isPrimaryDefault());
    primary_->setProperty("isDefault", model_->isPrimaryDefault());
    // Callers therefore need to refresh only the bar.
    indicator_->refresh();
}

} // namespace velvane
