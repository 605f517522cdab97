/*
 * A one-row layout that gives every item its hinted width plus an equal share of the spare space,
 * or minus an equal share of a shortfall. The size functions report the sum of the items to the
 * parent, and setGeometry places them left to right in list order. The row owns the layout items,
 * not the widgets inside them.
 */
#include "spare_share_row.hpp"

#include <QWidget>
#include <QWidgetItem>

#include <algorithm>

namespace pelmora {

SpareShareRow::~SpareShareRow()
{
    qDeleteAll(items_);
}

void SpareShareRow::insertWidget(int index, QWidget* widget)
{
    addChildWidget(widget);
    // Out-of-range indexes are clamped: -1 puts the widget first, a large one last.
    items_.insert(std::clamp<qsizetype>(index, 0, items_.size()), new QWidgetItem(widget));
    invalidate();
}

void SpareShareRow::addItem(QLayoutItem* item)
{
    items_.append(item);
}

QLayoutItem* SpareShareRow::itemAt(int index) const
{
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* SpareShareRow::takeAt(int index)
{
    // The caller owns the item from here on; the destructor no longer sees it.
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int SpareShareRow::count() const
{
    return static_cast<int>(items_.size());
}

int SpareShareRow::gap() const
{
    // QLayout can report a negative spacing when none is set; it counts as no gap.
    return std::max(0, spacing());
}

QSize SpareShareRow::total(QSize (QLayoutItem::*size)() const) const
{
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : items_) {
        const QSize one = (item->*size)();
        width += one.width();
        height = std::max(height, one.height());
    }
    width += gap() * std::max(0, count() - 1);
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

QSize SpareShareRow::sizeHint() const
{
    return total(&QLayoutItem::sizeHint);
}

QSize SpareShareRow::minimumSize() const
{
    return total(&QLayoutItem::minimumSize);
}

Qt::Orientations SpareShareRow::expandingDirections() const
{
    return Qt::Horizontal;
}

void SpareShareRow::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    if (items_.isEmpty()) {
        return;
    }
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int n = count();
    int natural = 0;
    for (const QLayoutItem* item : items_) {
        natural += item->sizeHint().width();
    }
    const int spare = area.width() - gap() * (n - 1) - natural;
    // Floor division, so that a shortfall is shared out as evenly as a surplus.
    const int share = spare >= 0 ? spare / n : -((-spare + n - 1) / n);
    // Pixels left by the division, from 0 to n - 1, go one each to the first items. A shortfall of
    // 7 over 3 items gives share -3 and remainder 2, so the widths change by -2, -2 and -3.
    int remainder = spare - share * n;

    int x = area.x();
    for (QLayoutItem* item : items_) {
        int width = item->sizeHint().width() + share;
        if (remainder > 0) {
            ++width;
            --remainder;
        }
        // The minimum wins over the share, and later items move right to make room.
        width = std::max(width, item->minimumSize().width());
        item->setGeometry(QRect(x, area.y(), width, area.height()));
        x += width + gap();
    }
}

} // namespace pelmora
