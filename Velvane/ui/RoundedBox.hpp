#pragma once

#include <QColor>
#include <QWidget>

namespace velvane {

// A container that fills a rounded rectangle behind its layout: corner radius in pixels, or a
// capsule (radius half the height) when `radius` is negative.
class RoundedBox final : public QWidget {
public:
    RoundedBox(double radius, QColor fill, QWidget* parent = nullptr);
    void setFill(const QColor& fill);
    const QColor& fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radius_;
    QColor fill_;
};

} // namespace velvane
