// The real Qt dialogs open modal and close again: the one place where the
// product's own dialogs run, answered by a timer instead of a user.

#include "dialogs.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

namespace pelmora {
namespace {

/// Closes whatever modal dialog is open once the event loop gets to it.
void close_modal_soon(std::vector<QString>& seen_titles)
{
    QTimer::singleShot(50, [&seen_titles] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        seen_titles.push_back(modal->windowTitle());
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            EXPECT_EQ(box->buttons().size(), 1);
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        }
    });
}

TEST(QtDialogsSmoke, OpenAndCloseEveryKind)
{
    QWidget parent;
    parent.show();
    QtDialogs dialogs;
    std::vector<QString> titles;

    for (const DialogKind kind : {DialogKind::Error, DialogKind::Warning, DialogKind::Information}) {
        close_modal_soon(titles);
        dialogs.show_message(&parent, kind, QStringLiteral("제목"), QStringLiteral("본문"));
    }
    close_modal_soon(titles);
    EXPECT_EQ(dialogs.choose_directory(&parent, QStringLiteral("입력 폴더 선택")), std::nullopt);

    EXPECT_EQ(titles, (std::vector<QString>{"제목", "제목", "제목", "입력 폴더 선택"}));
}

} // namespace
} // namespace pelmora
