#pragma once

#include "Velvane/ui/QtText.hpp"
#include "Velvane/ui/SvgIcons.hpp"

#include <QColor>
#include <QLabel>
#include <QString>

#include <string_view>

namespace velvane::setupstyle {

inline const QColor green{52, 199, 89};
inline const QColor orange{255, 149, 0};

// A text with "**words**" shown in bold: the text is escaped first, so nothing else in it is markup.
QString emphasised(std::string_view text);

// A heading: bold, larger, centred, wrapping.
QLabel* heading(QWidget* parent);
// A page's paragraph: secondary colour, centred, wrapping.
QLabel* body(QWidget* parent);
// A label that shows its text exactly as given (names never become markup).
QLabel* plainLabel(QWidget* parent);
// A symbol before a plain label (`text`), in a row of their own.
QWidget* labelRow(SvgIcons::Icon icon, const QColor& iconColour, QLabel*& text, QWidget* parent, int size = 16);
// The green "paired" mark of the pairing page and window; its label is `text`.
QWidget* pairedMark(QLabel*& text, int iconSize, QWidget* parent);
// The small note saying how long a pairing code lasts.
QLabel* expiryNote(QWidget* parent);
// A symbol as a pixmap label.
QLabel* symbol(SvgIcons::Icon icon, int size, const QColor& colour, QWidget* parent);
// The secondary text colour of `widget`.
QColor secondary(const QWidget& widget);

} // namespace velvane::setupstyle
