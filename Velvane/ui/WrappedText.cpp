/*
 * A QLabel set up to wrap plain text, whose size hints measure the text in the current font and
 * take the matching height from heightForWidth.
 */
#include "Velvane/ui/WrappedText.hpp"

namespace velvane {

WrappedText::WrappedText(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize WrappedText::sizeHint() const {
    const QMargins margins = contentsMargins();
    const int extra = margins.left() + margins.right() + 2 * margin();
    // Qt::TextSingleLine treats line breaks as spaces, so text that holds newlines is still
    // measured as one line.
    const int oneLine = fontMetrics().boundingRect(QRect(0, 0, 1 << 20, 1 << 12), Qt::TextSingleLine, text()).width();
    const int width = oneLine + extra + 1;
    return {width, heightForWidth(width)};
}

QSize WrappedText::minimumSizeHint() const {
    // The longest word, so a word is never split; the height is what that width needs.
    int longest = 0;
    // Only spaces split, so words joined by a tab or newline count as one; empty text leaves the
    // margins plus 1.
    for (const auto& word : text().split(' ', Qt::SkipEmptyParts))
        longest = std::max(longest, fontMetrics().horizontalAdvance(word));
    const QMargins margins = contentsMargins();
    const int width = longest + margins.left() + margins.right() + 2 * margin() + 1;
    return {width, heightForWidth(width)};
}

} // namespace velvane
