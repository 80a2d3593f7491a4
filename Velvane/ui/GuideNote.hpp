#pragma once

#include "Velvane/ui/GuideContent.hpp"

#include <QWidget>

#include <string_view>

class QLabel;

namespace velvane {

// A short remark of the guide: a symbol before a text that wraps, in the callout font and the
// secondary colour.
class GuideNote final : public QWidget {
public:
    GuideNote(GuideSymbol symbol, std::string_view text, QWidget* parent = nullptr);
    GuideSymbol symbol() const { return symbol_; }
    QLabel* textLabel() const { return text_; }

private:
    GuideSymbol symbol_;
    QLabel* text_;
};

} // namespace velvane
