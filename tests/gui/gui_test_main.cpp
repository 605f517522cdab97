// One QApplication for every window test, on the offscreen platform, with
// Qt's own dialogs and a scratch place for settings, so that nothing needs
// a display or the desktop and nothing touches the user's own settings.

#include "gui.hpp"

#include <QApplication>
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
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir.path());
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    pelmora::prepare_application(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
