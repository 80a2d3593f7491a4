/*
 * Lays out the guide as one column in a vertical scroll area and keeps it in step with two models.
 * ColumnHost sits between the scroll area and the column: it caps the width, centres the column
 * and reports the height needed at that width. The address model's change handler updates the
 * overlay card, and an observer on the remote-access status updates the rendezvous card. Showing
 * the window starts the address refreshes, hiding it stops them, and the destructor detaches both
 * callbacks before the child widgets go.
 */
#include "Velvane/ui/AwayFromHomeWindow.hpp"

#include "Velvane/ui/GuideStyle.hpp"
#include "Velvane/ui/GuideTexts.hpp"
#include "Velvane/ui/ICloudOption.hpp"
#include "Velvane/ui/TailscaleOption.hpp"
#include "Velvane/ui/WrappedText.hpp"
#include "Velvane/ui/art/Palette.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace velvane {
namespace {

// Holds the guide's column: at most columnMaximumWidth wide, centred, filling narrower widths; its
// height is what the column needs at that width, so the scroll area scrolls exactly that far.
class ColumnHost final : public QWidget {
public:
    // Takes the column as a child, so Qt deletes it with this widget. No layout manages it;
    // placeColumn() sets its geometry.
    ColumnHost(QWidget* column, int maximumWidth) : column_(column), maximumWidth_(maximumWidth) {
        column_->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    // With a maximum of 640, a width of 800 asks the column for its height at 640 and a width of
    // 500 for its height at 500.
    int heightForWidth(int width) const override { return column_->heightForWidth(columnWidth(width)); }
    QSize sizeHint() const override {
        const int width = std::min(maximumWidth_, column_->sizeHint().width());
        return {width, heightForWidth(width)};
    }
    // No height of its own: the scroll area asks for the height at the width it has (a height
    // taken at the narrowest width would stretch the column at every width).
    QSize minimumSizeHint() const override { return {column_->minimumSizeHint().width(), 0}; }

protected:
    void resizeEvent(QResizeEvent*) override { placeColumn(); }

    bool event(QEvent* event) override {
        // The column's content changed its height (a status with a button, an address that
        // came): the column is placed again and the scroll area, which watches this widget's
        // size, takes the new height.
        if (event->type() == QEvent::LayoutRequest) {
            // Placed at the current size first; if the needed height differs, resize() leads to
            // resizeEvent(), which places it again at the new height.
            placeColumn();
            const int needed = heightForWidth(width());
            if (needed != height()) resize(width(), needed);
        }
        return QWidget::event(event);
    }

private:
    int columnWidth(int width) const { return std::min(width, maximumWidth_); }
    void placeColumn() {
        const int width = columnWidth(this->width());
        // At a width of 800 the column gets 640 and starts at x 80. It is at least as tall as this
        // widget, so the stretch at its end takes the spare height.
        column_->setGeometry((this->width() - width) / 2, 0, width, std::max(height(), heightForWidth(this->width())));
    }

    QWidget* column_;
    int maximumWidth_;
};

} // namespace

AwayFromHomeWindow::AwayFromHomeWindow(Services services, QWidget* parent) : QWidget(parent), s_(std::move(services)) {
    setObjectName("awayFromHomeWindow");
    setWindowTitle(q(texts::guideTitle));
    setMinimumSize(minimumWidth, minimumHeight);
    resize(defaultWidth, defaultHeight);

    // Made without a parent; ColumnHost adopts it further down, once its content is in place.
    column_ = new QWidget;
    column_->setObjectName("guideColumn");
    auto* stack = new QVBoxLayout(column_);
    stack->setContentsMargins(columnPadding, columnPadding, columnPadding, columnPadding);
    stack->setSpacing(18);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    const QFont largeTitle = GuideStyle::font(GuideStyle::Text::largeTitle, font());
    header->addWidget(GuideStyle::symbolLabel(GuideSymbol::globe, largeTitle, palette().color(QPalette::Highlight),
                                              column_),
                      0, Qt::AlignTop);
    auto* headings = new QVBoxLayout;
    headings->setSpacing(6);
    auto* title = new WrappedText(q(texts::guideTitle), column_);
    title->setObjectName("guideTitle");
    title->setFont(GuideStyle::bold(GuideStyle::font(GuideStyle::Text::title2, font())));
    headings->addWidget(title);
    auto* intro = new WrappedText(q(texts::guideIntroduction), column_);
    intro->setObjectName("guideIntroduction");
    GuideStyle::setForeground(*intro, GuideStyle::secondary(*this));
    headings->addWidget(intro);
    header->addLayout(headings, 1);
    stack->addLayout(header);

    // Without a status model the card shows the starting state and stays there, as no observer is
    // registered below.
    const auto status = s_.remoteAccess ? s_.remoteAccess->remoteAccessStatus() : RemoteAccessStatus::starting;
    rendezvous_ = new ICloudOption(status, s_.openRendezvousSettings, column_);
    stack->addWidget(rendezvous_);
    overlay_ = new TailscaleOption(s_.model, s_.settings, s_.openURL, column_);
    stack->addWidget(overlay_);

    // Without a link the button isn't made, and fullGuideLink() answers null.
    if (auto link = GuideContent::fullGuideLink(s_.settings, s_.preferredLanguages)) {
        fullGuideLink_ = new QToolButton(column_);
        fullGuideLink_->setObjectName("fullGuideLink");
        fullGuideLink_->setText(q(link->title));
        fullGuideLink_->setToolTip(q(link->url));
        fullGuideLink_->setAutoRaise(true);
        fullGuideLink_->setCursor(Qt::PointingHandCursor);
        fullGuideLink_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        const QColor linkColour = Palette::link.toQColor();
        GuideStyle::setForeground(*fullGuideLink_, linkColour);
        const int iconSize = fullGuideLink_->fontMetrics().height();
        fullGuideLink_->setIcon(GuideStyle::symbol(GuideSymbol::arrowUpRightSquare, iconSize, linkColour));
        fullGuideLink_->setIconSize(QSize(iconSize, iconSize));
        // Copies the address, because link ends with this if block while the button lives on.
        connect(fullGuideLink_, &QToolButton::clicked, this, [this, url = link->url] {
            if (s_.openURL) s_.openURL(url);
        });
        stack->addWidget(fullGuideLink_, 0, Qt::AlignLeft);
    }
    stack->addStretch(1);

    scrollArea_ = new QScrollArea(this);
    scrollArea_->setObjectName("guideScroll");
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The host follows the viewport's width, so text rewraps in a narrow window instead of needing
    // the horizontal bar turned off above.
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setWidget(new ColumnHost(column_, columnMaximumWidth));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scrollArea_);

    // Both callbacks capture this and both models can outlive the window, so the destructor has to
    // remove them.
    s_.model->setOnChange([this] { overlay_->modelChanged(); });
    if (s_.remoteAccess) {
        remoteToken_ = s_.remoteAccess->addObserver([this] {
            rendezvous_->setStatus(s_.remoteAccess->remoteAccessStatus());
        });
    }
}

AwayFromHomeWindow::~AwayFromHomeWindow() {
    if (s_.remoteAccess) s_.remoteAccess->removeObserver(remoteToken_);
    s_.model->stopRefreshing();
    s_.model->setOnChange(nullptr);
}

void AwayFromHomeWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Looks the address up at once and may call the change handler before returning. A repeated
    // show event does nothing more while a refresh is scheduled.
    s_.model->startRefreshing();
}

void AwayFromHomeWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    s_.model->stopRefreshing();
}

} // namespace velvane
