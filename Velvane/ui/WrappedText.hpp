#pragma once

#include <QLabel>

namespace velvane {

// A paragraph that wraps onto as many lines as its width needs and is never cut short. Its size
// hint is its text on one line, so a row that has room keeps it whole and a narrower one wraps it.
class WrappedText final : public QLabel {
public:
    explicit WrappedText(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

} // namespace velvane
