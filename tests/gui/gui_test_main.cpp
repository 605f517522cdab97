// One QApplication for every window test, on the offscreen platform, with
// Qt's own dialogs and a scratch place for settings and records of runs, so
// that nothing needs a display or the desktop and nothing touches the
// user's own settings, records or trash.

#include "gui.hpp"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#ifdef PELMORA_TEST_FONT_DIR
    // Where the offscreen platform reads only the fonts of one folder.
    if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR")) {
        qputenv("QT_QPA_FONTDIR", PELMORA_TEST_FONT_DIR);
    }
#endif
    QStandardPaths::setTestModeEnabled(true);
    // A file in a scratch folder, on Windows too, where the window's own
    // format is the user's registry.
    const QTemporaryDir settings_dir;
    // The records of the tests' runs, and the trash of their undo, stay
    // there too.
    const QTemporaryDir state_dir;
    qputenv("XDG_STATE_HOME", state_dir.path().toUtf8());
    qputenv("XDG_DATA_HOME", state_dir.path().toUtf8());
#ifdef _WIN32
    qputenv("LOCALAPPDATA", QDir::toNativeSeparators(state_dir.path()).toUtf8());
#endif
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir.path());
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    pelmora::prepare_application(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
