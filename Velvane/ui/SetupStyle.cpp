#include "Velvane/ui/SetupStyle.hpp"

namespace velvane::setupstyle {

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
    if (bold) out += "</b>";
    return out;
}

QColor secondary(const QWidget& widget) {
    QColor c = widget.palette().color(QPalette::WindowText);
    c.setAlphaF(0.62);
    return c;
}

QLabel* heading(QWidget* parent) {
    auto* label = plainLabel(parent);
    QFont f = label->font();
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

} // namespace velvane::setupstyle
