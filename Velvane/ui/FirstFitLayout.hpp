#pragma once

#include <QLayout>
#include <QList>

namespace velvane {

// Lays its items side by side, centred vertically, when all of them fit the width at their
// preferred widths; otherwise one above the other, aligned leading. The choice is made again at
// every width, so a row that no longer fits folds and unfolds when there is room again.
class FirstFitLayout final : public QLayout {
public:
    FirstFitLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent = nullptr);
    ~FirstFitLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

    // Whether the items stand side by side at this width of the layout.
    bool fitsSideBySide(int width) const;

private:
    // Lays the items out in `area` (or only measures when `apply` is false); returns the height.
    int arrange(const QRect& area, bool apply) const;
    QList<QLayoutItem*> visibleItems() const;

    int horizontalSpacing_;
    int verticalSpacing_;
    QList<QLayoutItem*> items_;
};

} // namespace velvane
