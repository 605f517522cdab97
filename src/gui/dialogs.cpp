/*
 * Forwards each request to Qt's static dialog functions, which run a nested event loop and block
 * the caller until the user answers.
 */
#include "dialogs.hpp"

#include <QFileDialog>
#include <QMessageBox>

namespace pelmora {

std::optional<QString> QtDialogs::choose_directory(QWidget* parent, const QString& title)
{
    QString chosen = QFileDialog::getExistingDirectory(parent, title);
    // Qt reports a cancelled picker as an empty string; it becomes nullopt here.
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return chosen;
}

void QtDialogs::show_message(QWidget* parent, DialogKind kind, const QString& title, const QString& text)
{
    // Without a default label, a kind not listed here shows nothing.
    switch (kind) {
    case DialogKind::Error: QMessageBox::critical(parent, title, text); break;
    case DialogKind::Warning: QMessageBox::warning(parent, title, text); break;
    case DialogKind::Information: QMessageBox::information(parent, title, text); break;
    }
}

} // namespace pelmora
