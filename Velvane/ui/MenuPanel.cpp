/*
 * Draws the tray panel by discarding the whole content widget and building a new one from the
 * stored state. The constructor and show(state) both end in rebuild(), which finishes by fixing
 * the panel's height to the new content. Clicks leave through the callbacks in actions_, and no
 * handler here changes state_, so a change appears only once the caller passes in a new MenuState.
 */
#include "Velvane/ui/MenuPanel.hpp"

#include "Velvane/ui/GuideStyle.hpp"
#include "Velvane/ui/MenuTexts.hpp"
#include "Velvane/ui/QtText.hpp"
#include "Velvane/ui/RemoteAccessStatusView.hpp"
#include "Velvane/ui/SvgIcons.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace velvane {
namespace {

// Makes the small, faded text used under headings and toggles. Pass wraps as false for short state
// texts that should stay on one line.
QLabel* caption(std::string_view text, QWidget* parent, bool wraps = true) {
    auto* label = new QLabel(q(text), parent);
    QFont font = label->font();
    // Scales the label's own default size, so a 13-point font becomes 11.05 points.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setWordWrap(wraps);
    QPalette palette = label->palette();
    QColor secondary = palette.color(QPalette::WindowText);
    // Fades the palette's text colour instead of naming a grey, so the caption suits light and
    // dark palettes alike.
    secondary.setAlphaF(0.6);
    palette.setColor(QPalette::WindowText, secondary);
    label->setPalette(palette);
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setObjectName("divider");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QColor dotColour(MenuState::Dot dot) {
    switch (dot) {
        case MenuState::Dot::green: return QColor(52, 199, 89);
        case MenuState::Dot::yellow: return QColor(255, 204, 0);
        // Red leaves the switch for the final return, which also answers for a value outside the
        // enum. Without a default label, compilers can warn here when a Dot is added.
        case MenuState::Dot::red: break;
    }
    return QColor(255, 59, 48);
}

QLabel* dot(MenuState::Dot colour, QWidget* parent) {
    QPixmap pixmap(8, 8);
    // A new QPixmap has undefined pixels; without this fill the corners around the circle could
    // show garbage.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dotColour(colour));
    painter.drawEllipse(0, 0, 8, 8);
    auto* label = new QLabel(parent);
    label->setObjectName("statusDot");
    label->setPixmap(pixmap);
    // Stores the enum's number (green 0, yellow 1, red 2), so the state can be read from the label
    // without examining pixels.
    label->setProperty("dot", static_cast<int>(colour));
    return label;
}

// Lets callers leave any action unset: an empty std::function is skipped, where calling it would
// throw std::bad_function_call.
template <class F>
void call(const std::function<F>& f, auto&&... args) {
    if (f) f(std::forward<decltype(args)>(args)...);
}

} // namespace

// The outer layout has to exist before rebuild(), which adds to layout() and measures through it.
// state_ still holds its defaults at this point, so the first content has the permissions section
// and no phones until show(state) supplies real values.
MenuPanel::MenuPanel(Actions actions, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), actions_(std::move(actions)) {
    setObjectName("menuPanel");
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(panelWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Belongs to the panel and not to content_, so rebuilds neither remove nor duplicate it.
    auto* quitShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quitShortcut, &QShortcut::activated, this, [this] { call(actions_.quit); });
    rebuild();
}

// Stores the state and redraws, but does not open the window. The name hides QWidget::show(), so
// opening the popup through a MenuPanel takes setVisible(true) or a qualified call.
void MenuPanel::show(const MenuState& state) {
    state_ = state;
    rebuild();
}

// The callback comes after the base class has handled the event. If it passes in a fresh state,
// the content is rebuilt while the panel is already opening.
void MenuPanel::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    call(actions_.appeared);
}

void MenuPanel::rebuild() {
    // A rebuild can be triggered by a button inside the old content whose clicked signal is still
    // running. deleteLater() keeps that button and its handler alive until control is back in the
    // event loop; removing and hiding the content first keeps it from taking space or being seen
    // meanwhile.
    if (content_) {
        layout()->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    layout()->addWidget(content_);
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);

    // Status.
    auto* status = new QVBoxLayout;
    status->setSpacing(4);
    auto* name = new QLabel(q(texts::productName), content_);
    QFont headline = name->font();
    headline.setBold(true);
    name->setFont(headline);
    status->addWidget(name);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(dot(state_.status.dot, content_));
    auto* statusText = caption(state_.status.text, content_, false);
    statusText->setObjectName("statusText");
    // Screen readers get “Status: Stopped” where the eye sees only “Stopped” beside the dot.
    statusText->setAccessibleName(q(texts::fill(texts::statusLabel, {state_.status.text})));
    line->addWidget(statusText, 1);
    status->addLayout(line);
    if (state_.status.offersTryAgain) {
        auto* button = GuideStyle::smallButton(texts::tryAgain, content_);
        button->setObjectName("tryAgain");
        button->setAccessibleDescription(q(texts::tryAgainHint));
        connect(button, &QPushButton::clicked, this, [this] { call(actions_.tryAgain); });
        status->addWidget(button);
    }
    status->addWidget(new RemoteAccessStatusView(state_.remoteAccess, content_));
    auto* away = GuideStyle::smallButton(texts::connectAwayFromHome, content_);
    connect(away, &QPushButton::clicked, this, [this] { call(actions_.connectAwayFromHome); });
    status->addWidget(away);
    stack->addLayout(status);
    stack->addWidget(divider(content_));

    // Permissions, only while one is missing.
    if (state_.showsPermissions()) {
        auto* section = new QWidget(content_);
        section->setObjectName("permissionsSection");
        auto* box = new QVBoxLayout(section);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(6);
        auto* title = new QHBoxLayout;
        auto* icon = new QLabel(section);
        icon->setPixmap(SvgIcons::pixmap(SvgIcons::Icon::warning, 14, QColor(255, 149, 0)));
        title->addWidget(icon);
        auto* heading = new QLabel(q(texts::permissionsNeeded), section);
        heading->setStyleSheet("color: rgb(255,149,0); font-weight: 600;");
        title->addWidget(heading, 1);
        box->addLayout(title);
        box->addWidget(caption(texts::permissionsText, section));
        auto* setUp = GuideStyle::smallButton(texts::setUp, section);
        connect(setUp, &QPushButton::clicked, this, [this] { call(actions_.setUp); });
        box->addWidget(setUp);
        stack->addWidget(section);
        // Added inside this block so that a hidden section does not leave two dividers in a row.
        stack->addWidget(divider(content_));
    }

    // Paired phones.
    auto* header = new QHBoxLayout;
    auto* phonesTitle = new QLabel(q(texts::iPhones), content_);
    phonesTitle->setFont(headline);
    header->addWidget(phonesTitle, 1);
    auto* pair = GuideStyle::smallButton(texts::pairIPhone, content_);
    connect(pair, &QPushButton::clicked, this, [this] { call(actions_.pairIPhone); });
    header->addWidget(pair);
    stack->addLayout(header);
    if (state_.phones.empty()) {
        stack->addWidget(caption(texts::noIPhonePaired, content_));
    } else {
        auto* rows = new QVBoxLayout;
        rows->setSpacing(8);
        for (const auto& phone : state_.phones) {
            auto* row = new QWidget(content_);
            row->setObjectName("phoneRow");
            // Ties the row to its phone by id, since two phones may carry the same name.
            row->setProperty("deviceID", q(phone.device.id));
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            auto* icon = new QLabel(row);
            // Decides the icon and the button together, and guards the dereference of
            // connectedClientID further down.
            const bool connected = phone.connectedClientID.has_value();
            icon->setPixmap(connected ? SvgIcons::pixmap(SvgIcons::Icon::phoneConnected, 18, QColor(52, 199, 89))
                                      : SvgIcons::pixmap(SvgIcons::Icon::phone, 18, QColor(128, 128, 128)));
            h->addWidget(icon);
            auto* column = new QVBoxLayout;
            column->addWidget(new QLabel(q(phone.device.name), row));
            auto* state = caption(phone.stateText, row, false);
            state->setObjectName("phoneState");
            column->addWidget(state);
            h->addLayout(column, 1);
            if (connected) {
                auto* button = GuideStyle::smallButton(texts::disconnect, row);
                button->setObjectName("disconnect");
                button->setAccessibleName(q(texts::fill(texts::disconnectLabel, {phone.device.name})));
                // The id is captured by value, as is the device in the other branch: phone refers
                // into state_, which a later show(state) overwrites while the old button may still
                // exist.
                connect(button, &QPushButton::clicked, this,
                        [this, id = *phone.connectedClientID] { call(actions_.disconnect, id); });
                h->addWidget(button);
            } else {
                auto* button = GuideStyle::smallButton(texts::forget, row);
                button->setObjectName("forget");
                button->setAccessibleName(q(texts::fill(texts::forgetLabel, {phone.device.name})));
                // Forgetting passes the whole device, because a phone that is not connected has no
                // client id.
                connect(button, &QPushButton::clicked, this, [this, device = phone.device] { call(actions_.forget, device); });
                h->addWidget(button);
            }
            rows->addWidget(row);
        }
        stack->addLayout(rows);
    }
    stack->addWidget(divider(content_));

    // Larger text.
    auto* larger = new QVBoxLayout;
    larger->setSpacing(4);
    auto* largerToggle = new QCheckBox(q(texts::largerText), content_);
    largerToggle->setObjectName("largerText");
    // Set before toggled is connected; the other way round, merely drawing a ticked box would call
    // setLargerText as if the user had clicked.
    largerToggle->setChecked(state_.largerTextWhileConnected);
    connect(largerToggle, &QCheckBox::toggled, this, [this](bool on) { call(actions_.setLargerText, on); });
    larger->addWidget(largerToggle);
    larger->addWidget(caption(texts::largerTextCaption, content_));
    stack->addLayout(larger);

    // Open at login.
    auto* login = new QVBoxLayout;
    login->setSpacing(4);
    auto* loginToggle = new QCheckBox(q(texts::openAtLogin), content_);
    loginToggle->setObjectName("openAtLogin");
    // Only off leaves the box unticked. needsApproval shows it ticked, with the hint and the
    // button to the login items below it. As above, the value is set before the signal is
    // connected.
    loginToggle->setChecked(state_.login != LoginItem::State::off);
    connect(loginToggle, &QCheckBox::toggled, this, [this](bool on) { call(actions_.setOpenAtLogin, on); });
    login->addWidget(loginToggle);
    if (state_.login == LoginItem::State::needsApproval) {
        login->addWidget(caption(texts::loginNeedsApproval, content_));
        auto* open = GuideStyle::smallButton(texts::openLoginItems, content_);
        connect(open, &QPushButton::clicked, this, [this] { call(actions_.openLoginItems); });
        login->addWidget(open);
    } else {
        login->addWidget(caption(texts::openAtLoginCaption, content_));
    }
    stack->addLayout(login);
    stack->addWidget(divider(content_));

    // Footer.
    auto* footer = new QHBoxLayout;
    if (state_.updaterEnabled) {
        auto* update = GuideStyle::smallButton(state_.hasPendingUpdate ? texts::updateAvailable : texts::checkForUpdates, content_);
        update->setObjectName("update");
        if (state_.hasPendingUpdate) update->setIcon(SvgIcons::pixmap(SvgIcons::Icon::update, 14, QColor(0, 122, 255)));
        // The button stays visible but greyed out while a check is not possible; it is left out
        // entirely only when the updater is disabled.
        update->setEnabled(state_.canCheckForUpdates);
        connect(update, &QPushButton::clicked, this, [this] { call(actions_.checkForUpdates); });
        footer->addWidget(update);
    }
    // Keeps Quit at the far end whether or not the update button is there.
    footer->addStretch(1);
    auto* quit = new QPushButton(q(texts::quit), content_);
    quit->setObjectName("quit");
    connect(quit, &QPushButton::clicked, this, [this] { call(actions_.quit); });
    footer->addWidget(quit);
    stack->addLayout(footer);
    // The wrapped captions need the height that goes with the panel's fixed width; a plain size
    // hint would cut them short.
    // Rebuilt while open, the new content would stay hidden until the event loop shows it, and the
    // layout would count it as nothing: the panel would shrink to its frame.
    content_->show();
    auto* outer = layout();
    // Recalculates the layout now and not on a later event loop pass, so the height below is
    // measured with the new widgets.
    outer->activate();
    setFixedHeight(outer->hasHeightForWidth() ? outer->totalHeightForWidth(panelWidth) : outer->totalSizeHint().height());
}

} // namespace velvane
