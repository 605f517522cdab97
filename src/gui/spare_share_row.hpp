#pragma once
// A row in which every item keeps its natural width and gets an equal share
// of what is left over (or gives up an equal share when space is short).
// Qt's own layouts share out the whole width by stretch instead, which
// would force equally weighted items to one width.

#include <QLayout>
#include <QList>

namespace pelmora {

class SpareShareRow : public QLayout {
public:
    explicit SpareShareRow(QWidget* parent = nullptr) : QLayout(parent) {}
    ~SpareShareRow() override;
    SpareShareRow(const SpareShareRow&) = delete;
    SpareShareRow& operator=(const SpareShareRow&) = delete;

    /// Puts `widget` at `index` (0 = leftmost; past the end appends).
    void insertWidget(int index, QWidget* widget);

    void addItem(QLayoutItem* item) override;
    [[nodiscard]] QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    [[nodiscard]] int count() const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSize() const override;
    [[nodiscard]] Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect& rect) override;

private:
    [[nodiscard]] QSize total(QSize (QLayoutItem::*size)() const) const;
    [[nodiscard]] int gap() const;

    QList<QLayoutItem*> items_;
};

} // namespace pelmora
