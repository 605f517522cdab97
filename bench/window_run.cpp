// One whole copy run through the window, as the user would start it: the
// paths typed into the two fields, the start button pressed, the pump
// showing every item, and the program ending once the summary opens.
// Timed from outside against pelmora-cli on the same tree.
//
//     window_run INPUT OUTPUT
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "gui.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    using namespace pelmora;
    if (argc != 3) {
        std::fputs("usage: window_run INPUT OUTPUT\n", stderr);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // The folders this run would remember go to a scratch place, not to the
    // settings of the user running it.
    const QTemporaryDir settings_dir;
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, settings_dir.path());
    }
    AppGUI gui;
    gui.show();
    gui.findChild<QLineEdit*>(QStringLiteral("entry_input"))->setText(QString::fromLocal8Bit(argv[1]));
    gui.findChild<QLineEdit*>(QStringLiteral("entry_output"))->setText(QString::fromLocal8Bit(argv[2]));
    gui.findChild<QPushButton*>(QStringLiteral("btn_start"))->click();

    // The summary (or the refusal of the paths) is a message box: its
    // opening ends the event loop.
    QString title;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* box = gui.findChild<QMessageBox*>(QStringLiteral("notice"))) {
            title = box->windowTitle();
            QCoreApplication::quit();
        }
    });
    watch.start(5);
    QApplication::exec();
    if (title == QStringLiteral("오류")) {
        std::fprintf(stderr, "window_run: %s\n", title.toStdString().c_str());
        return 2;
    }
    const QString status = gui.findChild<QLabel*>(QStringLiteral("status_bar"))->text();
    std::printf("%s: %s\n", title.toStdString().c_str(), status.toStdString().c_str());
    return finish_after_event_loop(gui, title == QStringLiteral("작업 완료") ? 0 : 1);
}
