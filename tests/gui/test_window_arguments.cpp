// pelmora --help and --version answer on standard output, with or without a
// display, and never open the window.

#include "messages.hpp"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <string>

namespace pelmora {
namespace {

/// `text` with the line ends the program writes on this system.
QByteArray as_written(const std::string& text)
{
    QByteArray bytes = QByteArray::fromStdString(text);
#ifdef _WIN32
    bytes.replace("\n", "\r\n");
#endif
    return bytes;
}

TEST(WindowArguments, HelpAndVersionAnswerWithOrWithoutADisplay)
{
    struct Row {
        const char* argument;
        std::string text;
    };
    const Row rows[] = {
        {"--help", messages::window_help()},
        {"-h", messages::window_help()},
        {"--version", messages::version_text("pelmora")},
        {"-V", messages::version_text("pelmora")},
    };
    QProcessEnvironment without_display = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        without_display.remove(QString::fromLatin1(name));
    }
    // A display Qt can always open: the window would appear on it, and the
    // program would not end by itself.
    QProcessEnvironment with_display = without_display;
    with_display.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const QProcessEnvironment& environment : {without_display, with_display}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.argument);
            QProcess program;
            program.setProcessEnvironment(environment);
            program.start(QStringLiteral(PELMORA_EXECUTABLE), {QString::fromLatin1(row.argument)});
            ASSERT_TRUE(program.waitForFinished(10'000)) << "the window opened";
            EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(program.exitCode(), 0);
            EXPECT_EQ(program.readAllStandardOutput(), as_written(row.text));
            EXPECT_EQ(program.readAllStandardError(), QByteArray());
        }
    }
}

} // namespace
} // namespace pelmora
