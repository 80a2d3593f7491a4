/*
 * Arranges items in a row or a column, choosing afresh from the width it is given. One routine,
 * arrange, both measures and places: heightForWidth runs it without applying and setGeometry runs
 * it applying, so the height promised for a width is the height the placement uses. The row test
 * and sizeHint add up the same preferred widths, spacings and margins, which makes the hinted
 * width the narrowest that still gives a row. Items that report themselves empty take no space or
 * spacing but keep their index in items_.
 */
#include "Velvane/ui/FirstFitLayout.hpp"

#include <QWidget>

#include <algorithm>

namespace velvane {
namespace {

int heightAt(QLayoutItem* item, int width) {
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

int preferredWidth(QLayoutItem* item) { return std::max(item->sizeHint().width(), item->minimumSize().width()); }

} // namespace

FirstFitLayout::FirstFitLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent)
    : QLayout(parent), horizontalSpacing_(horizontalSpacing), verticalSpacing_(verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, so whatever was not handed out through takeAt is deleted here.
FirstFitLayout::~FirstFitLayout() {
    while (!items_.isEmpty()) delete items_.takeFirst();
}

void FirstFitLayout::addItem(QLayoutItem* item) {
    items_.append(item);
    invalidate();
}

QLayoutItem* FirstFitLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

// Ownership of the returned item passes to the caller. An index out of range gives null and
// changes nothing, so a loop taking index 0 until null empties the layout.
QLayoutItem* FirstFitLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    invalidate();
    return items_.takeAt(index);
}

QList<QLayoutItem*> FirstFitLayout::visibleItems() const {
    QList<QLayoutItem*> out;
    for (auto* item : items_)
        if (!item->isEmpty()) out.append(item);
    return out;
}

bool FirstFitLayout::fitsSideBySide(int width) const {
    const QMargins margins = contentsMargins();
    const auto items = visibleItems();
    int needed = 0;
    for (auto* item : items) needed += preferredWidth(item);
    // Widths 100 and 60 with spacing 8 need 168: an inner width of 168 gives a row, 167 a column.
    // The lower bound of 0 keeps an empty list from subtracting a spacing.
    needed += horizontalSpacing_ * std::max<qsizetype>(0, items.size() - 1);
    return needed <= width - margins.left() - margins.right();
}

int FirstFitLayout::arrange(const QRect& rect, bool apply) const {
    const QMargins margins = contentsMargins();
    const QRect area = rect.marginsRemoved(margins);
    const auto items = visibleItems();
    int height = 0;
    // The full width goes in, because fitsSideBySide takes the margins off itself; passing the
    // inner width would subtract them twice.
    if (fitsSideBySide(rect.width())) {
        QList<int> heights;
        for (auto* item : items) {
            heights.append(heightAt(item, preferredWidth(item)));
            height = std::max(height, heights.back());
        }
        int x = area.left();
        for (qsizetype i = 0; i < items.size(); ++i) {
            const int width = preferredWidth(items[i]);
            // Centring needs the tallest height, hence the measuring pass before this one: an item
            // 20 high in a row 30 high starts 5 below the top.
            if (apply) items[i]->setGeometry(QRect(x, area.top() + (height - heights[i]) / 2, width, heights[i]));
            x += width + horizontalSpacing_;
        }
    } else {
        int y = area.top();
        for (qsizetype i = 0; i < items.size(); ++i) {
            // An item wider than the area is narrowed to it, and its height is then asked at that
            // narrower width, so text that wraps gets the lines it needs.
            const int width = std::min(area.width(), preferredWidth(items[i]));
            const int itemHeight = heightAt(items[i], width);
            if (apply) items[i]->setGeometry(QRect(area.left(), y, width, itemHeight));
            y += itemHeight + (i + 1 < items.size() ? verticalSpacing_ : 0);
        }
        height = y - area.top();
    }
    return height + margins.top() + margins.bottom();
}

int FirstFitLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

void FirstFitLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

QSize FirstFitLayout::sizeHint() const {
    const QMargins margins = contentsMargins();
    const auto items = visibleItems();
    int width = 0;
    for (auto* item : items) width += preferredWidth(item);
    width += horizontalSpacing_ * std::max<qsizetype>(0, items.size() - 1) + margins.left() + margins.right();
    // At this width the row test just passes, so the height is that of the row.
    return {width, heightForWidth(width)};
}

QSize FirstFitLayout::minimumSize() const {
    const QMargins margins = contentsMargins();
    int width = 0;
    for (auto* item : visibleItems()) width = std::max(width, item->minimumSize().width());
    width += margins.left() + margins.right();
    // The height belongs to the narrowest width, so it is the column's height unless the row fits
    // even there.
    return {width, heightForWidth(width)};
}

} // namespace velvane
