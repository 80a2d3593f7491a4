#pragma once

#include "Velvane/ui/GuideContent.hpp"
#include "Velvane/ui/QtText.hpp"

#include <QColor>
#include <QFont>
#include <QPixmap>

#include <string_view>

class QLabel;
class QPushButton;
class QWidget;

namespace velvane {

// The guide's text styles and hierarchical colours. Sizes follow the application's font, which
// stands for the standard body size (13 points on the scale the design's sizes use), so everything
// grows with the user's text size; colours derive from the palette's text colour, so both light and
// dark appearances hold.
struct GuideStyle {
    enum class Text { largeTitle, title2, title3, headline, body, callout, caption };

    // Body size in pixels divided by 13: multiply a design length by it to follow the text size.
    static double scale(const QFont& base);
    static QFont font(Text style, const QFont& base);
    static QFont bold(QFont font, QFont::Weight weight = QFont::Bold);

    static QColor primary(const QWidget& widget);
    static QColor secondary(const QWidget& widget);
    static QColor quaternary(const QWidget& widget);
    static void setForeground(QWidget& widget, const QColor& colour);

    // A push button at the small control size.
    static QPushButton* smallButton(std::string_view text, QWidget* parent);
    static QPixmap symbol(GuideSymbol symbol, int size, const QColor& colour);
    // A label showing a symbol, sized to the line height of `font`, left out of the accessible
    // text of its row.
    static QLabel* symbolLabel(GuideSymbol symbol, const QFont& font, const QColor& colour, QWidget* parent);
};

} // namespace velvane
