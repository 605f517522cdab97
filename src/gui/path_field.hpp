#pragma once
// A folder path entry: as wide as a given number of characters, and a
// folder dragged from the file manager drops its path in.

#include <QLineEdit>

namespace pelmora {

class PathField : public QLineEdit {
    Q_OBJECT

public:
    explicit PathField(int chars, QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    int chars_;
};

/// The folder that a drop of `urls` names: the first local path when it is
/// a folder, the folder holding it when it is a file; empty otherwise.
QString dropped_folder(const QList<QUrl>& urls);

} // namespace pelmora
