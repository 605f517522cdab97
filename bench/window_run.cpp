// One whole run through the window, as the user would start it: the
// paths typed into the two fields, the start button pressed, the pump
// showing every item, and the program ending once the summary opens.
// Timed from outside against pelmora-cli on the same tree; says on standard
// error how much processor time the window's own thread took.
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
#include <sys/resource.h>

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
    // The processor time of the window's own thread (its pump, the
    // presenter, the drawing), apart from the run's threads, whose time moves
    // with the number of copies at once each run settles on.
    rusage window_thread{};
    if (::getrusage(RUSAGE_THREAD, &window_thread) == 0) {
        const auto seconds = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
        };
        std::fprintf(stderr, "window_thread_cpu %.3f\n",
                     seconds(window_thread.ru_utime) + seconds(window_thread.ru_stime));
    }
    return finish_after_event_loop(gui, title == QStringLiteral("작업 완료") ? 0 : 1);
}
