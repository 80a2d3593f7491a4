/*
 * Paints a filled, borderless rounded rectangle over the whole widget and repaints when the fill
 * changes.
 */
#include "Velvane/ui/RoundedBox.hpp"

#include <QPainter>
#include <QPainterPath>

namespace velvane {

RoundedBox::RoundedBox(double radius, QColor fill, QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(std::move(fill)) {}

void RoundedBox::setFill(const QColor& fill) {
    fill_ = fill;
    update();
}

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_);
    const QRectF area = rect();
    // Worked out at each paint, so a capsule keeps its round ends after a resize: a height of 30
    // gives 15.
    const double radius = radius_ < 0 ? area.height() / 2 : radius_;
    painter.drawRoundedRect(area, radius, radius);
}

} // namespace velvane
