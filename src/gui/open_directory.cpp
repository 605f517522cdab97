#include "open_directory.hpp"

#include "messages.hpp"
#include "paths.hpp"
#include "qt_paths.hpp"
#include "visible_text.hpp"

#include <QProcess>
#include <QUrl>

#include <system_error>

namespace pelmora {

namespace {

/// Hands `path` to the desktop once it is what `what` says: a folder or a
/// regular file, links followed.
bool open_with_desktop(const std::filesystem::path& path, Opened what, const OpenFailed& failed)
{
    try {
        std::error_code ec;
        const std::filesystem::path absolute = absolute_normalized(path, ec);
        const bool fits = !ec && (what == Opened::Folder ? std::filesystem::is_directory(absolute, ec)
                                                         : std::filesystem::is_regular_file(absolute, ec));
        if (!fits || ec) {
            return false;
        }
        return show_in_file_manager(QUrl::fromLocalFile(to_qstring(absolute)), failed, what);
    } catch (...) {
        // The caller has nothing to tell the user either way.
        return false;
    }
}

} // namespace

bool open_directory(const std::filesystem::path& dir_path, const OpenFailed& failed)
{
    return open_with_desktop(dir_path, Opened::Folder, failed);
}

bool open_file(const std::filesystem::path& file_path, const OpenFailed& failed)
{
    return open_with_desktop(file_path, Opened::File, failed);
}

void run_opener(const QString& program, const QStringList& arguments, const OpenFailed& failed, Opened what)
{
    const bool file = what == Opened::File;
    // Never deleted while it runs: deleting a QProcess ends its program.
    auto* process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardOutputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::errorOccurred, process, [process, failed, file](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) {
            return;
        }
        if (failed) {
            failed(messages::opener_not_started(process->program().toStdString(), process->errorString().toStdString(),
                                                file));
        }
        process->deleteLater();
    });
    QObject::connect(
        process, &QProcess::finished, process, [process, failed, file](int exit_code, QProcess::ExitStatus status) {
            if ((status != QProcess::NormalExit || exit_code != 0) && failed) {
                // Its last line says most: xdg-open names the
                // tool it missed there.
                const QStringList said = QString::fromLocal8Bit(process->readAllStandardError())
                                             .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                const std::string last = said.isEmpty() ? std::string() : said.last().trimmed().toStdString();
                failed(
                    messages::opener_failed(status == QProcess::NormalExit ? exit_code : -1, visible_text(last), file));
            }
            process->deleteLater();
        });
    process->start();
}

} // namespace pelmora
