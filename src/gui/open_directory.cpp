/*
 * Checks a folder and hands it to the desktop as a local file URL, and runs an external opener
 * whose outcome arrives later. The bool from open_directory is the immediate answer; run_opener
 * returns nothing and reports trouble through `failed`, which may be empty. Each opener process
 * object frees itself from its own signal handlers, so no caller holds it.
 */
#include "open_directory.hpp"

#include "messages.hpp"
#include "paths.hpp"
#include "qt_paths.hpp"
#include "visible_text.hpp"

#include <QProcess>
#include <QUrl>

#include <system_error>

namespace pelmora {

bool open_directory(const std::filesystem::path& dir_path, const OpenFailed& failed)
{
    try {
        std::error_code ec;
        const std::filesystem::path absolute = absolute_normalized(dir_path, ec);
        // A missing path, a plain file and a failed lookup all end here, before the desktop is
        // asked.
        if (ec || !std::filesystem::is_directory(absolute, ec) || ec) {
            return false;
        }
        return show_in_file_manager(QUrl::fromLocalFile(to_qstring(absolute)), failed);
    } catch (...) {
        // The caller has nothing to tell the user either way.
        return false;
    }
}

void run_opener(const QString& program, const QStringList& arguments, const OpenFailed& failed)
{
    // Never deleted while it runs: deleting a QProcess ends its program.
    auto* process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardOutputFile(QProcess::nullDevice());
    // A program that never started emits no finished signal, so this handler reports and frees it.
    // A crash is followed by finished, which does both there.
    QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) {
            return;
        }
        if (failed) {
            failed(
                messages::opener_not_started(process->program().toStdString(), process->errorString().toStdString()));
        }
        process->deleteLater();
    });
    QObject::connect(
        process, &QProcess::finished, process, [process, failed](int exit_code, QProcess::ExitStatus status) {
            if ((status != QProcess::NormalExit || exit_code != 0) && failed) {
                // Its last line says most: xdg-open names the
                // tool it missed there.
                const QStringList said = QString::fromLocal8Bit(process->readAllStandardError())
                                             .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                const std::string last = said.isEmpty() ? std::string() : said.last().trimmed().toStdString();
                // A crash has no meaningful exit code, so -1 stands in for it.
                failed(messages::opener_failed(status == QProcess::NormalExit ? exit_code : -1, visible_text(last)));
            }
            process->deleteLater();
        });
    process->start();
}

} // namespace pelmora
