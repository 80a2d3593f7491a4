/*
 * Builds the labels and rows shared by the setup screens, and turns marked text into rich text.
 * The helpers build on one another: heading and labelRow start from plainLabel, pairedMark from
 * labelRow, and expiryNote from body. Widgets are owned by their Qt parents.
 */
#include "Velvane/ui/SetupStyle.hpp"

#include "Velvane/setup/SetupTexts.hpp"

#include <QHBoxLayout>

namespace velvane::setupstyle {

// Each double asterisk switches bold on or off, while a single one is kept as text. Escaping
// leaves asterisks alone, so the markers survive it. The result needs a label in rich text format.
QString emphasised(std::string_view text) {
    QString escaped = q(text).toHtmlEscaped();
    QString out;
    bool bold = false;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '*' && i + 1 < escaped.size() && escaped[i + 1] == '*') {
            out += bold ? "</b>" : "<b>";
            bold = !bold;
            ++i;
        } else {
            out += escaped[i];
        }
    }
    // An opening marker without a partner makes the rest of the text bold, and the tag is still
    // closed.
    if (bold) out += "</b>";
    return out;
}

QColor secondary(const QWidget& widget) {
    QColor c = widget.palette().color(QPalette::WindowText);
    // Transparency instead of a fixed grey lets the colour follow light and dark palettes.
    c.setAlphaF(0.62);
    return c;
}

QLabel* heading(QWidget* parent) {
    auto* label = plainLabel(parent);
    QFont f = label->font();
    // Relative to the label's own font: 10 points become 15.5.
    f.setPointSizeF(f.pointSizeF() * 1.55);
    f.setBold(true);
    label->setFont(f);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    label->setAccessibleDescription("heading");
    return label;
}

QLabel* body(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, secondary(*label));
    label->setPalette(pal);
    return label;
}

QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* symbol(SvgIcons::Icon icon, int size, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(SvgIcons::pixmap(icon, size, colour));
    label->setFixedSize(size, size);
    return label;
}

// `text` is an output: it is overwritten with the new label, which the row owns and which goes
// when the row goes.
QWidget* labelRow(SvgIcons::Icon icon, const QColor& iconColour, QLabel*& text, QWidget* parent, int size) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(symbol(icon, size, iconColour, row));
    text = plainLabel(row);
    layout->addWidget(text);
    return row;
}

QWidget* pairedMark(QLabel*& text, int iconSize, QWidget* parent) {
    auto* mark = labelRow(SvgIcons::Icon::checkmarkCircle, green, text, parent, iconSize);
    mark->setObjectName("pairedLabel");
    // Must follow labelRow, which sets `text`. The text is a little darker than the icon: the
    // green's brightness drops from 199 to about 173.
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, green.darker(115));
    text->setPalette(palette);
    return mark;
}

QLabel* expiryNote(QWidget* parent) {
    auto* note = body(parent);
    note->setObjectName("expiryNote");
    // body leaves the text format at its default, so plain text is set here.
    note->setTextFormat(Qt::PlainText);
    note->setText(q(texts::codeExpiryNote));
    QFont small = note->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    note->setFont(small);
    return note;
}

} // namespace velvane::setupstyle
