/*
 * Assembles the setup window from stage, page area and controls, and drives them from one
 * refresh(). The model, the permissions monitor and the server events each call it; it compares
 * the model's step with the one shown, then either updates the current widgets or lets showStep()
 * build a new page. Navigation therefore goes through the model and returns as a notification.
 * Show and hide events tell the model when the window opens and closes, with isOpen_ keeping those
 * calls paired.
 */
#include "Velvane/ui/OnboardingWindow.hpp"

#include "Velvane/setup/SetupTexts.hpp"
#include "Velvane/ui/SetupStyle.hpp"
#include "Velvane/ui/SetupTransitions.hpp"

#include <QFrame>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velvane {

using namespace setupstyle;

namespace {

// The page area: the current page fills it (a leaving page keeps its place while it fades).
class PageArea final : public QWidget {
public:
    // The callback is called without a check, so it must not be empty.
    PageArea(QWidget* parent, std::function<void()> resized) : QWidget(parent), resized_(std::move(resized)) {}

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        resized_();
    }

private:
    std::function<void()> resized_;
};

} // namespace

OnboardingWindow::OnboardingWindow(SetupContext context, std::shared_ptr<PermissionsMonitor> permissions,
                                   ServerEvents& events, ArtEnvironment& art, QWidget* parent)
    : QWidget(parent, Qt::Window), context_(std::move(context)), permissions_(std::move(permissions)),
      events_(events), art_(art) {
    setObjectName("onboardingWindow");
    setWindowTitle(q(texts::setUpWindowTitle));
    setFixedSize(side, side);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    stage_ = new OnboardingStage(
        context_.server, [model = context_.model](OnboardingStep s) { return model->isGranted(s); }, art_, this);
    layout->addWidget(stage_);
    pageArea_ = new PageArea(this, [this] {
        // A resize may come before the first page exists, hence the test.
        if (pageHolder_) pageHolder_->setGeometry(pageArea_->rect());
    });
    pageArea_->setObjectName("pageArea");
    layout->addWidget(pageArea_, 1);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet("color: rgba(128, 128, 128, 90);");
    layout->addWidget(divider);
    controls_ = new OnboardingControls(
        context_.model, [this] { close(); },
        [this] {
            // Finishing comes before closing, because close() leads to hideEvent(), which reports
            // the closed window to the model.
            context_.model->finish();
            close();
        },
        [&art] { return art.reduceMotion.value(); }, this);
    layout->addWidget(controls_);

    modelToken_ = context_.model->addObserver([this] { refresh(); });
    permissionsToken_ = permissions_->addObserver([this](PermissionsMonitor::Permission p, bool) {
        // The model hears of the permission first, so that the refresh() after it already sees any
        // step or state that follows from the change.
        context_.model->permissionChanged(p == PermissionsMonitor::Permission::screenRecording
                                              ? OnboardingStep::screenRecording
                                              : OnboardingStep::accessibility);
        refresh();
    });
    serverToken_ = events_.add([this](CompanionServer::Property) { refresh(); });
    // Comes last, as it uses the stage, the page area and the controls. Nothing is on screen yet,
    // so there is no transition.
    showStep(false);
}

// The observers capture this window and must be gone before it is. The last line covers
// destruction while open: once this destructor has run, a hide no longer reaches this class's
// hideEvent(), so the model would otherwise not hear of the closing.
OnboardingWindow::~OnboardingWindow() {
    context_.model->removeObserver(modelToken_);
    permissions_->removeObserver(permissionsToken_);
    events_.remove(serverToken_);
    if (isOpen_) context_.model->windowDidClose();
}

// The parent owns the page. Each page that takes the context gets its own copy, which shares the
// same model and server.
OnboardingPage* OnboardingWindow::makePage(OnboardingStep step, QWidget* parent) {
    switch (step) {
        case OnboardingStep::welcome: return new WelcomePage(parent);
        case OnboardingStep::screenRecording:
        case OnboardingStep::accessibility: return new PermissionPage(step, context_, parent);
        case OnboardingStep::pairing: return new PairingPage(context_, parent);
        case OnboardingStep::done: return new DonePage(context_, parent);
    }
    return nullptr;
}

// Builds a fresh page for the model's step and replaces the old one; pages are not kept, so
// returning to a step creates it anew. The shown step is recorded first, so a refresh() arriving
// during the work does not start a second build.
void OnboardingWindow::showStep(bool animated) {
    const OnboardingStep step = context_.model->step();
    shownStep_ = step;
    // A page that does not fit between the stage and the controls scrolls; one that fits does not.
    auto* holder = new QScrollArea(pageArea_);
    holder->setObjectName("pageHolder");
    holder->setFrameShape(QFrame::NoFrame);
    // The inset follows the width of the viewport, so texts wrap to it and only the height can
    // overflow.
    holder->setWidgetResizable(true);
    holder->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    holder->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    holder->viewport()->setAutoFillBackground(false);
    auto* inset = new QWidget;
    inset->setAutoFillBackground(false);
    auto* insetLayout = new QVBoxLayout(inset);
    insetLayout->setContentsMargins(36, 20, 36, 0);
    page_ = makePage(step, inset);
    insetLayout->addWidget(page_);
    insetLayout->addStretch();
    // The scroll area takes ownership of the inset. Its layout is in place beforehand, which
    // QScrollArea needs to size it properly.
    holder->setWidget(inset);
    // A provisional size; the page area's resize callback and showEvent() fit the holder exactly
    // later.
    holder->setGeometry(0, 0, side, pageArea_->height() > 0 ? pageArea_->height() : 220);

    QWidget* leaving = pageHolder_;
    pageHolder_ = holder;
    const bool reduce = art_.reduceMotion.value();
    stage_->show(step, context_.model->movedForward());
    if (animated && leaving) {
        swapViews(leaving, holder, context_.model->movedForward(), reduce);
    } else {
        // Deleted later, not at once, because this may run inside a click handler of a button on
        // the leaving page.
        if (leaving) leaving->deleteLater();
        holder->show();
    }
    controls_->refresh();
}

void OnboardingWindow::refresh() {
    if (context_.model->step() != shownStep_) {
        // A hidden window changes page without a transition. Returning here is enough, since the
        // new page and stage have just read the current state and showStep() refreshes the
        // controls.
        showStep(isVisible());
        return;
    }
    if (page_) page_->refresh();
    stage_->refresh();
    controls_->refresh();
}

void OnboardingWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (pageHolder_) pageHolder_->setGeometry(pageArea_->rect());
    // Restoring a minimised window also sends a show event; as it still counts as open, the model
    // is not told twice.
    if (isOpen_) return;
    isOpen_ = true;
    context_.model->windowDidOpen();
}

void OnboardingWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimised is still open; closed by Later, Finish or the window's own button is not.
    if (isMinimized() || !isOpen_) return;
    // Cleared before the call, so neither another hide nor the destructor reports the same closing
    // again.
    isOpen_ = false;
    context_.model->windowDidClose();
}

// Return, Enter and Escape end here even when they press nothing; other keys go on to the base
// class. On the accessibility page, Return presses the allow button until the permission is
// granted, and after that the primary button if the model calls it the default.
void OnboardingWindow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Exactly one default button: the page's own (an allow button) or else the primary button
        // while it is the default.
        if (auto* own = page_ ? page_->defaultButton() : nullptr) {
            own->click();
        } else if (context_.model->isPrimaryDefault()) {
            controls_->primary().click();
        }
        return;
    }
    if (key == Qt::Key_Escape) {
        // Escape acts as Later, except on the last page, where it is swallowed.
        if (context_.model->step() != OnboardingStep::done) controls_->later().click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace velvane
