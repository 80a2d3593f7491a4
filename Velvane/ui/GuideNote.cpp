/*
 * Builds a row of a symbol and a wrapping text that share one font and one colour, both worked out
 * from this widget's own font and palette at construction.
 */
#include "Velvane/ui/GuideNote.hpp"

#include "Velvane/ui/GuideStyle.hpp"
#include "Velvane/ui/WrappedText.hpp"

#include <QHBoxLayout>

#include <cmath>

namespace velvane {

GuideNote::GuideNote(GuideSymbol symbol, std::string_view text, QWidget* parent) : QWidget(parent), symbol_(symbol) {
    setObjectName("guideNote");
    const QFont callout = GuideStyle::font(GuideStyle::Text::callout, font());
    const QColor colour = GuideStyle::secondary(*this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The gap is 6 pixels at a 13 pixel body font and 12 at 26.
    row->setSpacing(static_cast<int>(std::lround(6 * GuideStyle::scale(font()))));
    // The symbol sits on the first line, however many lines the text takes.
    row->addWidget(GuideStyle::symbolLabel(symbol, callout, colour, this), 0, Qt::AlignTop);
    text_ = new WrappedText(q(text), this);
    text_->setFont(callout);
    GuideStyle::setForeground(*text_, colour);
    // The stretch gives the text all the width the symbol leaves, and the text wraps within that.
    row->addWidget(text_, 1);
}

} // namespace velvane
