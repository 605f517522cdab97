#include "path_field.hpp"

#include "sized_widgets.hpp"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace pelmora {

PathField::PathField(int chars, QWidget* parent) : QLineEdit(parent), chars_(chars)
{
    setAcceptDrops(true);
}

QSize PathField::sizeHint() const
{
    // QLineEdit sizes its text area for 17 'x' characters; swap that part
    // for the width asked for and keep its frame and margins.
    QSize hint = QLineEdit::sizeHint();
    const QFontMetrics metrics(font());
    hint.setWidth(hint.width() - 17 * metrics.horizontalAdvance(QLatin1Char('x')) + width_in_chars(font(), chars_));
    return hint;
}

QString dropped_folder(const QList<QUrl>& urls)
{
    if (urls.isEmpty() || !urls.front().isLocalFile()) {
        return {};
    }
    const QFileInfo info(urls.front().toLocalFile());
    if (info.isDir()) {
        return QDir::toNativeSeparators(info.absoluteFilePath());
    }
    if (info.exists()) {
        return QDir::toNativeSeparators(info.absolutePath());
    }
    return {};
}

void PathField::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls() && !dropped_folder(event->mimeData()->urls()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QLineEdit::dragEnterEvent(event);
}

void PathField::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls() && !dropped_folder(event->mimeData()->urls()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QLineEdit::dragMoveEvent(event);
}

void PathField::dropEvent(QDropEvent* event)
{
    const QString folder = event->mimeData()->hasUrls() ? dropped_folder(event->mimeData()->urls()) : QString();
    if (folder.isEmpty()) {
        QLineEdit::dropEvent(event);
        return;
    }
    // The whole field becomes the folder, as if picked, and the edit can be undone.
    selectAll();
    insert(folder);
    event->acceptProposedAction();
}

} // namespace pelmora
