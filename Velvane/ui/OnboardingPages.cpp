/*
 * Builds the contents of the setup pages and keeps them in step with the model and the server. A
 * constructor creates the widgets once; refresh() then changes only texts, icons and visibility,
 * so it can run on every notification. The permission, pairing and done pages end their
 * constructors with refresh(), which dereferences the widgets and therefore has to come last.
 * Clicks go out to the model or to the context's callbacks, and their effect comes back through a
 * later refresh(). The permission and pairing pages also remember what they last showed, so that a
 * fade marks a change and not a state that already held.
 */
#include "Velvane/ui/OnboardingPages.hpp"

#include "Velvane/setup/SetupTexts.hpp"
#include "Velvane/ui/RoundedBox.hpp"
#include "Velvane/ui/SetupStyle.hpp"
#include "Velvane/ui/SetupTransitions.hpp"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

namespace velvane {

using namespace setupstyle;

namespace {

// Constructing the layout with the page installs it, so callers only add widgets. The margins are
// zero because the window's own inset layout supplies the space around a page, and the top
// alignment keeps short content from spreading down the free height.
QVBoxLayout* pageLayout(QWidget* page, int spacing) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignTop);
    return layout;
}

// An empty callback counts as no preference, so fades then run with motion.
bool reduced(const SetupContext& c) { return c.reduceMotion && c.reduceMotion(); }

// The summary box's rounded background.
class SummaryBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The tint is the text colour at 6 percent opacity, read from the palette at each paint,
        // so it follows a change between light and dark colours.
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.06);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        p.fillPath(path, fill);
    }
};

} // namespace

WelcomePage::WelcomePage(QWidget* parent) : OnboardingPage(OnboardingStep::welcome, parent) {
    setObjectName("welcomePage");
    auto* layout = pageLayout(this, 10);
    auto* title = heading(this);
    title->setText(q(texts::welcomeTitle));
    title->setObjectName("heading");
    auto* text = body(this);
    text->setTextFormat(Qt::PlainText);
    text->setText(q(texts::welcomeBody));
    layout->addWidget(title);
    layout->addWidget(text);

    // The promises get a block of their own so that resizeEvent() can turn their layout without
    // touching the heading and the text above.
    promiseBlock_ = new QWidget(this);
    promises_ = new QBoxLayout(QBoxLayout::LeftToRight, promiseBlock_);
    promises_->setContentsMargins(0, 6, 0, 0);
    promises_->setSpacing(18);
    const std::pair<std::string_view, SvgIcons::Icon> rows[] = {
        {texts::noAccount, SvgIcons::Icon::personCrossed},
        {texts::endToEndEncrypted, SvgIcons::Icon::lock},
        {texts::noDataCollected, SvgIcons::Icon::hand},
    };
    for (const auto& [label, icon] : rows) {
        // labelRow() hands the text label back through this pointer; it must have run before the
        // label is filled below.
        QLabel* t = nullptr;
        auto* row = labelRow(icon, palette().color(QPalette::WindowText), t, promiseBlock_);
        t->setText(q(label));
        promises_->addWidget(row);
    }
    layout->addWidget(promiseBlock_, 0, Qt::AlignHCenter);
}

// The direction is chosen from the rows' size hints, not their current widths, so the result does
// not depend on how they are laid out now. With hints of 150, 160 and 140 and two gaps of 18, the
// row needs 486 pixels: a width of 488 keeps it side by side, 480 stacks it.
void WelcomePage::resizeEvent(QResizeEvent* event) {
    OnboardingPage::resizeEvent(event);
    // Side by side when the three fit the width, else stacked, aligned to the leading edge.
    int wide = 0;
    for (int i = 0; i < promises_->count(); ++i) wide += promises_->itemAt(i)->widget()->sizeHint().width();
    // One gap fewer than there are rows. The 18 must match the side-by-side spacing set below, or
    // the test would measure a different row from the one drawn.
    wide += 18 * (promises_->count() - 1);
    const bool fits = wide <= event->size().width();
    promises_->setDirection(fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    promises_->setSpacing(fits ? 18 : 4);
    // Side by side, the alignment is cleared so that a row fills its cell. Stacked, the leading
    // alignment makes the icons line up in one column despite texts of different length.
    for (int i = 0; i < promises_->count(); ++i)
        promises_->setAlignment(promises_->itemAt(i)->widget(), fits ? Qt::Alignment() : Qt::AlignLeading);
}

PermissionPage::PermissionPage(OnboardingStep step, SetupContext context, QWidget* parent)
    : OnboardingPage(step, parent), context_(std::move(context)) {
    setObjectName("permissionPage");
    // One class serves both permission steps; this flag picks the texts, and a step other than
    // screen recording gets the accessibility ones.
    const bool screen = step == OnboardingStep::screenRecording;
    auto* layout = pageLayout(this, 10);
    auto* title = heading(this);
    title->setObjectName("heading");
    title->setText(q(velvane::title(step)));
    auto* text = body(this);
    text->setTextFormat(Qt::PlainText);
    text->setText(q(screen ? texts::screenRecordingReason : texts::accessibilityReason));
    layout->addWidget(title);
    layout->addWidget(text);

    auto* control = new QWidget(this);
    // The allow button and the granted mark take turns in this area. The minimum of 38 pixels, 4
    // of them the top margin, limits how far the content below moves when they swap.
    control->setMinimumHeight(34 + 4);
    auto* controlLayout = new QHBoxLayout(control);
    controlLayout->setContentsMargins(0, 4, 0, 0);
    allow_ = new QPushButton(q(screen ? texts::allowScreenRecording : texts::allowAccessibility), control);
    allow_->setObjectName("allow");
    connect(allow_, &QPushButton::clicked, this, [this] {
        // The step is read from the page when the click comes, because the constructor's parameter
        // of the same name is not captured and is gone by then.
        if (this->step() == OnboardingStep::screenRecording) {
            context_.model->requestScreenRecording();
        } else {
            context_.model->requestAccessibility();
        }
    });
    controlLayout->addWidget(allow_, 0, Qt::AlignCenter);
    // A capsule of translucent green behind the mark.
    QColor markFill = green;
    markFill.setAlphaF(0.14);
    grantedMark_ = new RoundedBox(-1, markFill, control);
    grantedMark_->setObjectName("grantedMark");
    auto* markLayout = new QHBoxLayout(grantedMark_);
    markLayout->setContentsMargins(14, 6, 14, 6);
    markLayout->setSpacing(6);
    markLayout->addWidget(symbol(SvgIcons::Icon::checkmarkCircle, 18, green, grantedMark_));
    auto* markText = plainLabel(grantedMark_);
    QFont bold = markText->font();
    bold.setBold(true);
    markText->setFont(bold);
    markText->setText(q(OnboardingViewModel::allowedText(step)));
    markLayout->addWidget(markText);
    controlLayout->addWidget(grantedMark_, 0, Qt::AlignCenter);
    layout->addWidget(control);

    // The platform text, the restart text and the relaunch button share this container, so hiding
    // it hides them together whatever their own visibility says.
    hint_ = new QWidget(this);
    hint_->setObjectName("restartHint");
    auto* hintLayout = new QVBoxLayout(hint_);
    hintLayout->setContentsMargins(0, 0, 0, 0);
    hintLayout->setSpacing(6);
    hintText_ = body(hint_);
    hintText_->setTextFormat(Qt::PlainText);
    platformHint_ = body(hint_);
    platformHint_->setObjectName("platformHint");
    platformHint_->setTextFormat(Qt::PlainText);
    platformHint_->setText(q(screen ? texts::screenRecordingNeedsX11 : texts::accessibilityNeedsX11));
    // "&" would otherwise mark a mnemonic.
    relaunch_ = new QPushButton(q(texts::quitAndReopen).replace("&", "&&"), hint_);
    relaunch_->setObjectName("relaunch");
    connect(relaunch_, &QPushButton::clicked, this, [this] { context_.model->relaunch(); });
    hintLayout->addWidget(platformHint_);
    hintLayout->addWidget(hintText_);
    hintLayout->addWidget(relaunch_, 0, Qt::AlignHCenter);
    layout->addWidget(hint_);
    refresh();
}

bool PermissionPage::isGranted() const { return context_.model->isGranted(step()); }

// True only between asking and getting: the step has been requested but is still not granted. A
// page whose button was never pressed shows no hint, and a grant takes the hint away.
bool PermissionPage::showsRestartHint() const { return context_.model->requested().count(step()) && !isGranted(); }

// The allow button answers Return only while it is on screen. Once the permission is granted, null
// lets the window fall back to its primary button.
QPushButton* PermissionPage::defaultButton() const { return isGranted() ? nullptr : allow_; }

// Reads the whole state anew from the model, so repeated calls are harmless. The two shown flags
// hold the previous result: a fade needs a change from false to true on a visible page. During the
// constructor the page is not visible, so a permission granted earlier appears at once and is
// merely recorded.
void PermissionPage::refresh() {
    const bool granted = isGranted();
    allow_->setVisible(!granted);
    grantedMark_->setVisible(granted);
    const bool hint = showsRestartHint();
    hint_->setVisible(hint);
    platformHint_->setVisible(hint && context_.model->needsPlatformHint().count(step()));
    // After a failed relaunch the text changes and the button goes away. Both still sit inside the
    // hint, so this is seen only while the hint itself shows.
    const bool failed = context_.model->relaunchFailed();
    hintText_->setText(q(failed ? texts::relaunchFailed : texts::restartHint));
    relaunch_->setVisible(!failed);
    // What appears after the page was first drawn fades in.
    if (granted && !shownGranted_ && isVisible()) fadeIn(grantedMark_, reduced(context_));
    if (hint && !shownHint_ && isVisible()) fadeIn(hint_, reduced(context_));
    // Stored after the comparisons above; stored earlier, they would make the old and new states
    // equal and no fade would run.
    shownGranted_ = granted;
    shownHint_ = hint;
}

PairingPage::PairingPage(SetupContext context, QWidget* parent)
    : OnboardingPage(OnboardingStep::pairing, parent), context_(std::move(context)) {
    setObjectName("pairingPage");
    auto* layout = pageLayout(this, 10);
    auto* title = heading(this);
    title->setObjectName("heading");
    title->setText(q(texts::pairingTitle));
    auto* text = body(this);
    // The emphasised text carries markup, so this label needs rich text where the other pages use
    // plain text.
    text->setTextFormat(Qt::RichText);
    text->setText(emphasised(texts::pairingBody));
    layout->addWidget(title);
    layout->addWidget(text);

    auto* buttons = new QWidget(this);
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 2, 0, 0);
    buttonRow->setSpacing(10);
    auto* store = new QPushButton(q(texts::getQuorinForIPhone), buttons);
    store->setObjectName("storeButton");
    store->setIcon(SvgIcons::pixmap(SvgIcons::Icon::arrowUpRightSquare, 32, palette().color(QPalette::ButtonText)));
    connect(store, &QPushButton::clicked, this, [this] {
        // The callback is optional; when it is empty the click does nothing.
        if (context_.openStorePage) context_.openStorePage();
    });
    copy_ = new CopyPairingLinkButton(buttons);
    buttonRow->addStretch();
    buttonRow->addWidget(store);
    buttonRow->addWidget(copy_);
    buttonRow->addStretch();
    layout->addWidget(buttons);

    // pairedMark() also sets pairedText_, the label inside the mark, which is made bold here and
    // gets the phone's name in refresh().
    paired_ = pairedMark(pairedText_, 18, this);
    QFont bold = pairedText_->font();
    bold.setBold(true);
    pairedText_->setFont(bold);
    layout->addWidget(paired_, 0, Qt::AlignHCenter);
    note_ = expiryNote(this);
    layout->addWidget(note_);

    // Takes over a pairing that already exists before the first refresh(), which then finds no
    // change. Without this, opening the page would report an old pairing to the model as a new
    // one.
    if (const auto& paired = context_.server->justPaired()) lastPaired_ = paired->id;
    refresh();
}

// The mark and the expiry note exclude each other: exactly one is set visible, depending on
// whether a phone has just paired. The copy button depends separately on an invite, and its link
// is renewed at each call so that it follows a replaced invite.
void PairingPage::refresh() {
    const auto& server = *context_.server;
    copy_->setVisible(server.pairingInvite().has_value());
    if (server.pairingInvite()) copy_->setLink(server.pairingInvite()->link());
    const auto& paired = server.justPaired();
    paired_->setVisible(paired.has_value());
    note_->setVisible(!paired.has_value());
    if (paired) pairedText_->setText(QString::fromStdString(texts::fill(texts::pairedWith, {paired->name})));
    // Changes are judged by identifier, not by name, so two phones with the same name still count
    // as different, and a renamed one does not count as new. No pairing gives an empty value,
    // which makes the end of a pairing a change too.
    const std::optional<std::string> id = paired ? std::optional(paired->id) : std::nullopt;
    if (id != lastPaired_) {
        // Recorded before the model is told: if didPair() leads to another refresh(), that inner
        // call finds equal identifiers and stops here instead of reporting again.
        lastPaired_ = id;
        if (isVisible()) fadeIn(paired ? paired_ : static_cast<QWidget*>(note_), reduced(context_));
        // The model is told even when the page is hidden; only the fade depends on visibility. An
        // empty value reports that the pairing is gone.
        context_.model->didPair(paired ? std::optional(paired->name) : std::nullopt);
    }
}

DonePage::DonePage(SetupContext context, QWidget* parent)
    : OnboardingPage(OnboardingStep::done, parent), context_(std::move(context)) {
    setObjectName("donePage");
    auto* layout = pageLayout(this, 12);
    heading_ = heading(this);
    heading_->setObjectName("heading");
    layout->addWidget(heading_);

    auto* box = new SummaryBox(this);
    box->setObjectName("summary");
    box->setFixedWidth(380);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(16, 10, 16, 10);
    rows->setSpacing(7);
    // Builds one line and stores its icon and status labels in the given Row, leaving both without
    // content until setRow() fills them. The icon, title and status are created in that order, and
    // setRow() relies on it to find the title.
    auto addRow = [&](std::string_view title, Row& row) {
        auto* line = new QWidget(box);
        line->setObjectName("summaryRow");
        auto* l = new QHBoxLayout(line);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(8);
        row.icon = new QLabel(line);
        row.icon->setFixedSize(16, 16);
        l->addWidget(row.icon);
        auto* t = plainLabel(line);
        QFont bold = t->font();
        bold.setBold(true);
        t->setFont(bold);
        t->setText(q(title));
        l->addWidget(t);
        l->addSpacing(12);
        l->addStretch();
        row.status = plainLabel(line);
        QPalette pal = row.status->palette();
        pal.setColor(QPalette::WindowText, secondary(*row.status));
        row.status->setPalette(pal);
        row.status->setObjectName("summaryStatus");
        l->addWidget(row.status);
        rows->addWidget(line);
    };
    addRow(texts::screenRecordingRow, screen_);
    addRow(texts::accessibilityRow, input_);
    addRow(texts::iPhoneRow, phone_);
    layout->addWidget(box, 0, Qt::AlignHCenter);

    auto* hint = new QWidget(this);
    hint->setFixedWidth(420);
    auto* hintRow = new QHBoxLayout(hint);
    hintRow->setContentsMargins(0, 0, 0, 0);
    hintRow->setSpacing(10);
    // The tile: the phone symbol on a faint rounded square, decoration only.
    auto* tile = new QLabel(hint);
    tile->setFixedSize(28, 24);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(SvgIcons::pixmap(SvgIcons::Icon::phone, 18, palette().color(QPalette::WindowText)));
    tile->setStyleSheet("background: rgba(128, 128, 128, 38); border-radius: 6px;");
    hintRow->addWidget(tile);
    auto* hintText = body(hint);
    hintText->setAlignment(Qt::AlignLeading);
    hintText->setTextFormat(Qt::PlainText);
    hintText->setText(q(texts::menuBarHint));
    // The hint's 420 pixels less the 28 of the tile and the gap of 10 leave 382 for the text.
    hintText->setFixedWidth(420 - 28 - 10);
    // The height needed for wrapped text depends on its width, so the text and the fixed width
    // have to be set first.
    hintText->setMinimumHeight(hintText->heightForWidth(hintText->width()));
    hintRow->addWidget(hintText, 1);
    layout->addWidget(hint, 0, Qt::AlignHCenter);

    auto* away = new QPushButton(q(texts::connectAwayFromHomeLink), this);
    away->setObjectName("awayLink");
    away->setFlat(true);
    away->setCursor(Qt::PointingHandCursor);
    away->setStyleSheet("QPushButton { color: rgb(59, 116, 62); border: none; text-decoration: underline; }");
    connect(away, &QPushButton::clicked, this, [this] {
        if (context_.openAwayFromHome) context_.openAwayFromHome();
    });
    layout->addWidget(away, 0, Qt::AlignHCenter);
    refresh();
}

// Joins the names with commas and puts the listAnd text before the last. For A, B and C, index 1
// gives 2 of 3 and adds a comma, index 2 gives 3 of 3 and adds listAnd; with two names only
// listAnd is used, and a single name stands alone. An empty list returns before any joining.
std::string DonePage::pairedStatus(const std::vector<TrustedDevice>& devices) {
    if (devices.empty()) return std::string(texts::notPairedYet);
    std::string names;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (i > 0) names += i + 1 == devices.size() ? std::string(texts::listAnd) : std::string(", ");
        names += devices[i].name;
    }
    return texts::fill(texts::pairedWith, {names});
}

// The row must have been through addRow(), since both labels are dereferenced. The tooltip, the
// fullText property and the accessible name carry the whole status; only the visible text is
// shortened.
void DonePage::setRow(Row& row, bool ready, const QString& status) {
    row.icon->setPixmap(SvgIcons::pixmap(ready ? SvgIcons::Icon::checkmarkCircle : SvgIcons::Icon::exclamationCircle,
                                         16, ready ? green : orange));
    row.icon->setProperty("ready", ready);
    // One line, shortened in the middle when it does not fit.
    row.status->setToolTip(status);
    row.status->setProperty("fullText", status);
    // The box is 380 wide. Taking off its side margins of 32, the icon's 16, the gaps of 8 and 12
    // and another 120 for the rest of the line leaves 192 pixels.
    const int room = 380 - 32 - 16 - 8 - 12 - 120;
    row.status->setText(row.status->fontMetrics().elidedText(status, Qt::ElideMiddle, room));
    // Index 1 is the title, because the line's labels are listed in creation order with the icon
    // at 0. A label added before the title would shift it and give the row a wrong spoken name.
    row.status->parentWidget()->setAccessibleName(row.status->parentWidget()->findChildren<QLabel*>().at(1)->text() +
                                                  ", " + status);
}

void DonePage::refresh() {
    const auto& model = *context_.model;
    heading_->setText(q(model.heading(OnboardingStep::done)));
    const bool screen = model.isGranted(OnboardingStep::screenRecording);
    const bool input = model.isGranted(OnboardingStep::accessibility);
    setRow(screen_, screen, q(screen ? texts::allowed : texts::notAllowedYet));
    setRow(input_, input, q(input ? texts::allowed : texts::notAllowedYet));
    // One paired device is enough to mark the row ready; the status text then names them all.
    const auto& devices = context_.server->trustedDevices();
    setRow(phone_, !devices.empty(), QString::fromStdString(pairedStatus(devices)));
}

} // namespace velvane
