/*
 * Draws the picture band above the pages: a backdrop for the step and, over it, an illustration or
 * the pairing code. show() replaces both when the step changes, while refresh() passes permission
 * and pairing state to the picture already there. On the pairing step that state goes to
 * PairingStage, which swaps between code and seal. The pointers to the current illustration and
 * pairing view are reset with each new content, so refresh() reaches only what belongs to the
 * current step.
 */
#include "Velvane/ui/OnboardingStage.hpp"

#include "Velvane/ui/ArtWidgets.hpp"
#include "Velvane/ui/SetupTransitions.hpp"
#include "Velvane/ui/art/AccessibilityIllustration.hpp"
#include "Velvane/ui/art/MenuBarIllustration.hpp"
#include "Velvane/ui/art/ScreenRecordingIllustration.hpp"
#include "Velvane/ui/art/StageDrawings.hpp"
#include "Velvane/ui/art/WelcomeIllustration.hpp"

#include <QResizeEvent>
#include <QVBoxLayout>

namespace velvane {

PairingStage::PairingStage(ArtEnvironment& art, QWidget* parent) : QWidget(parent), art_(art) {
    setObjectName("pairingStage");
    current_ = makeCodeView();
    current_->show();
}

// Also used when a pairing ends, so it starts from the stored invite rather than an empty code.
// The corners are created first, which puts the code above them.
QWidget* PairingStage::makeCodeView() {
    auto* view = new QWidget(this);
    view->setObjectName("codeView");
    auto* corners = makeClockWidget(std::make_unique<ViewfinderCorners>(198), art_, view);
    corners->setFixedSize(218, 218);
    code_ = new PairingQRCode(164, view);
    code_->setInvite(invite_);
    // The view needs its size before its middle can be computed. At 560 by 220 the middle is (280,
    // 110), so the 218 pixel corners start at (171, 1).
    place(view);
    const QPoint middle(view->width() / 2, view->height() / 2);
    corners->move(middle - QPoint(109, 109));
    code_->move(middle - QPoint(code_->width() / 2, code_->height() / 2));
    return view;
}

QWidget* PairingStage::makeSeal() {
    auto* view = new QWidget(this);
    view->setObjectName("pairedSeal");
    auto* seal = makeClockWidget(std::make_unique<PairedSeal>(), art_, view);
    seal->setFixedSize(200, 200);
    place(view);
    seal->move(view->width() / 2 - 100, view->height() / 2 - 100);
    return view;
}

// The view is not in a layout. The minimum of 560 gives it a usable width even when it is built
// before this widget has been laid out.
void PairingStage::place(QWidget* w) { w->setGeometry(0, 0, std::max(width(), 560), OnboardingStage::height); }

// The invite is kept even while the seal shows, so a code view made later starts with the latest
// one. An unchanged paired state returns early, otherwise each refresh would restart the
// cross-fade.
void PairingStage::set(const std::optional<ombrel::PairingInvite>& invite, bool isPaired) {
    invite_ = invite;
    if (code_) code_->setInvite(invite);
    if (isPaired == isPaired_) return;
    isPaired_ = isPaired;
    QWidget* leaving = current_;
    if (!isPaired) {
        current_ = makeCodeView();
    } else {
        // The code belongs to the view that is leaving; clearing the pointer stops later calls
        // from updating it there.
        code_ = nullptr;
        current_ = makeSeal();
    }
    crossFade(leaving, current_, art_.reduceMotion.value());
}

OnboardingStage::OnboardingStage(std::shared_ptr<CompanionServer> server, std::function<bool(OnboardingStep)> isGranted,
                                 ArtEnvironment& art, QWidget* parent)
    : QWidget(parent), server_(std::move(server)), isGranted_(std::move(isGranted)), art_(art) {
    setObjectName("stage");
    setFixedHeight(height);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

// Builds the new content without touching the old, which show() still holds for the transition.
// Both pointers are cleared first because they refer to children of the old holder; at most one of
// them is set again.
QWidget* OnboardingStage::makeContent(OnboardingStep step) {
    illustration_ = nullptr;
    pairing_ = nullptr;
    auto* holder = new QWidget(this);
    holder->setObjectName("stageContent");
    holder->setGeometry(rect());
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 14, 0, 14);
    std::unique_ptr<ArtDrawing> drawing;
    switch (step) {
        case OnboardingStep::welcome: drawing = std::make_unique<WelcomeIllustration>(); break;
        case OnboardingStep::screenRecording: drawing = std::make_unique<ScreenRecordingIllustration>(); break;
        case OnboardingStep::accessibility: drawing = std::make_unique<AccessibilityIllustration>(); break;
        case OnboardingStep::done:
            drawing = std::make_unique<MenuBarIllustration>();
            layout->setContentsMargins(0, 6, 0, 0);
            break;
        case OnboardingStep::pairing:
            layout->setContentsMargins(0, 0, 0, 0);
            pairing_ = new PairingStage(art_, holder);
            layout->addWidget(pairing_);
            break;
    }
    // Empty on the pairing step, which has added its own widget above.
    if (drawing) {
        illustration_ = makeClockWidget(std::move(drawing), art_, holder);
        layout->addWidget(illustration_);
    }
    return holder;
}

// This overload hides QWidget::show(), so the stage cannot be shown through its own type without a
// step.
void OnboardingStage::show(OnboardingStep step, bool forward) {
    // The flag is needed besides the step: step_ starts as welcome, so comparing steps alone would
    // skip a first call for that page.
    if (shown_ && step == step_) return;
    const bool first = !shown_;
    shown_ = true;
    step_ = step;
    auto* backdrop = makeClockWidget(std::make_unique<OnboardingBackdrop>(step, QSizeF(560, height)), art_, this);
    backdrop->setObjectName("backdrop");
    backdrop->setGeometry(rect());
    // Put beneath the content, which is still the previous step's at this point.
    backdrop->lower();
    backdrop->show();
    if (backdrop_) backdrop_->deleteLater();
    backdrop_ = backdrop;

    QWidget* leaving = content_;
    content_ = makeContent(step);
    // Runs after makeContent() has set the pointers and before the content is shown, so the
    // picture starts from the current permission or pairing state.
    refresh();
    if (first) {
        content_->show();
    } else {
        swapViews(leaving, content_, forward, art_.reduceMotion.value());
    }
}

void OnboardingStage::refresh() {
    // The other illustrations have no granted state, so the permission callback is asked only on
    // these two steps.
    if (illustration_ && (step_ == OnboardingStep::screenRecording || step_ == OnboardingStep::accessibility))
        illustration_->setGranted(isGranted_(step_));
    if (pairing_) pairing_->set(server_->pairingInvite(), server_->justPaired().has_value());
}

void OnboardingStage::resizeEvent(QResizeEvent* event) {
    // The backdrop and the content overlap and are not in a layout, so both are fitted by hand.
    QWidget::resizeEvent(event);
    if (backdrop_) backdrop_->setGeometry(rect());
    if (content_) content_->setGeometry(rect());
}

} // namespace velvane
