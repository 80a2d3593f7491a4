/*
 * Shows a remote access status as a tinted symbol beside a wrapping caption. The constructor
 * builds both labels and then calls setStatus, which takes symbol, colour and text from
 * GuideContent and is also the way to change them later.
 */
#include "Velvane/ui/RemoteAccessStatusView.hpp"

#include "Velvane/ui/GuideContent.hpp"
#include "Velvane/ui/GuideStyle.hpp"
#include "Velvane/ui/WrappedText.hpp"

#include <QHBoxLayout>
#include <QLabel>

namespace velvane {
namespace {

const QColor readyGreen(52, 199, 89);

} // namespace

RemoteAccessStatusView::RemoteAccessStatusView(RemoteAccessStatus status, QWidget* parent)
    : QWidget(parent), status_(status) {
    setObjectName("remoteAccessStatusLine");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    icon_ = new QLabel(this);
    icon_->setObjectName("statusIcon");
    icon_->setAccessibleName(QString());
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    caption_ = new WrappedText(QString(), this);
    caption_->setObjectName("statusCaption");
    caption_->setFont(GuideStyle::font(GuideStyle::Text::caption, font()));
    GuideStyle::setForeground(*caption_, GuideStyle::secondary(*this));
    row->addWidget(caption_, 1, Qt::AlignVCenter);
    // Needs both labels to exist and the caption's font to be set, since the icon's size comes
    // from that font.
    setStatus(status);
}

void RemoteAccessStatusView::setStatus(RemoteAccessStatus status) {
    status_ = status;
    const auto line = GuideContent::statusLine(status);
    const QFontMetrics metrics(caption_->font());
    // The icon is a square as high as one line of the caption.
    const int size = metrics.height();
    icon_->setPixmap(GuideStyle::symbol(line.symbol, size, line.green ? readyGreen : GuideStyle::secondary(*this)));
    icon_->setFixedSize(size, size);
    // Symbol and tint are kept as properties because the pixmap alone does not tell which ones it
    // was drawn from.
    icon_->setProperty("symbol", static_cast<int>(line.symbol));
    icon_->setProperty("green", line.green);
    caption_->setText(q(line.caption));
    setAccessibleName(caption_->text());
    // A new caption may wrap to a different number of lines, so the parent layout has to ask for
    // the size again.
    updateGeometry();
}

} // namespace velvane
