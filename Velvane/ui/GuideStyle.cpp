/*
 * Derives the guide's fonts, colours and symbols from the font or widget passed in, with no state
 * of its own. Fonts go through scale, which relates the actual pixel size to a body size of 13,
 * and designSize, which holds each style's size on that same scale. The fainter colours are the
 * palette's text colour with its alpha reduced, so they follow the appearance. The helpers for
 * buttons and symbol labels return widgets owned by the parent they are given.
 */
#include "Velvane/ui/GuideStyle.hpp"

#include "Velvane/ui/SvgIcons.hpp"

#include <QFontInfo>
#include <QLabel>
#include <QPushButton>

#include <cmath>

namespace velvane {
namespace {

// Point sizes of the platform's text styles at the standard size, where body is 13.
double designSize(GuideStyle::Text style) {
    // There is no default label, so a compiler that checks enum switches can point out a style
    // added later; caption falls out to the return below.
    switch (style) {
        case GuideStyle::Text::largeTitle: return 26;
        case GuideStyle::Text::title2: return 17;
        case GuideStyle::Text::title3: return 15;
        case GuideStyle::Text::headline: return 13;
        case GuideStyle::Text::body: return 13;
        case GuideStyle::Text::callout: return 12;
        case GuideStyle::Text::caption: break;
    }
    return 10;
}

SvgIcons::Icon iconOf(GuideSymbol symbol) {
    // Each guide symbol needs a case here; the last one leaves the switch for the final return.
    switch (symbol) {
        case GuideSymbol::globe: return SvgIcons::Icon::globe;
        case GuideSymbol::cloudWarning: return SvgIcons::Icon::cloudWarning;
        case GuideSymbol::checkmarkCircle: return SvgIcons::Icon::checkmarkCircleOutline;
        case GuideSymbol::infoCircle: return SvgIcons::Icon::infoCircle;
        case GuideSymbol::warningTriangle: return SvgIcons::Icon::warning;
        case GuideSymbol::arrowUpRightSquare: break;
    }
    return SvgIcons::Icon::arrowUpRightSquare;
}

QColor withAlpha(QColor colour, double alpha) {
    // Multiplies the alpha already there instead of replacing it: a text colour at 0.5 becomes 0.3
    // when scaled by 0.6.
    colour.setAlphaF(static_cast<float>(colour.alphaF() * alpha));
    return colour;
}

} // namespace

// QFontInfo reports pixels even for a font set in points, where QFont's own pixelSize is -1.
double GuideStyle::scale(const QFont& base) { return QFontInfo(base).pixelSize() / 13.0; }

QFont GuideStyle::font(Text style, const QFont& base) {
    QFont font = base;
    // For title3 on a 16 pixel base this is 15 * 16 / 13 = 18.46, so 18 pixels. The floor of 6
    // keeps tiny bases readable and the size above zero, as setPixelSize requires.
    font.setPixelSize(std::max(6, static_cast<int>(std::lround(designSize(style) * scale(base)))));
    if (style == Text::headline) font.setWeight(QFont::DemiBold);
    return font;
}

QFont GuideStyle::bold(QFont font, QFont::Weight weight) {
    font.setWeight(weight);
    return font;
}

QColor GuideStyle::primary(const QWidget& widget) { return widget.palette().color(QPalette::WindowText); }
// Take this from a widget whose foreground has not been faded already, such as the parent: a
// second pass would give 0.6 * 0.6 = 0.36.
QColor GuideStyle::secondary(const QWidget& widget) { return withAlpha(primary(widget), 0.6); }
QColor GuideStyle::quaternary(const QWidget& widget) { return withAlpha(primary(widget), 0.1); }

void GuideStyle::setForeground(QWidget& widget, const QColor& colour) {
    // Working on a copy of the widget's palette leaves its other roles as they were. Labels, text
    // fields and buttons draw their text from different roles, hence the three below.
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget.setPalette(palette);
}

QPushButton* GuideStyle::smallButton(std::string_view text, QWidget* parent) {
    auto* button = new QPushButton(q(text), parent);
    // A QFont is sized in points or in pixels, and the unit not in use reads as -1, so the one
    // that is set gets scaled.
    QFont font = button->font();
    // The small control size: 11 where body text is 13.
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 11.0 / 13.0);
    else font.setPixelSize(std::max(6, static_cast<int>(std::lround(font.pixelSize() * 11.0 / 13.0))));
    button->setFont(font);
    // Maximum makes the size hint the upper limit, so a layout does not stretch the button across
    // the row.
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return button;
}

QPixmap GuideStyle::symbol(GuideSymbol symbol, int size, const QColor& colour) {
    return SvgIcons::pixmap(iconOf(symbol), size, colour);
}

QLabel* GuideStyle::symbolLabel(GuideSymbol which, const QFont& font, const QColor& colour, QWidget* parent) {
    const QFontMetrics metrics(font);
    // The symbol is as tall as the font's ascent, but at least 8 pixels.
    const int size = std::max(8, metrics.ascent());
    auto* label = new QLabel(parent);
    label->setPixmap(symbol(which, size, colour));
    // The label is a full text line high with the symbol centred in it, so aligned to the top it
    // lines up with the first line of a text in the same font.
    label->setFixedSize(size, metrics.height());
    label->setAlignment(Qt::AlignCenter);
    // Decoration: the text beside it says everything.
    label->setAccessibleName(QString());
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

} // namespace velvane
