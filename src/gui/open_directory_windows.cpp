#include "open_directory.hpp"

#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QUrl>

namespace pelmora {

// The shell answers at once (ShellExecute): its refusal is the whole
// answer. A file of a type that no program is associated with, a run's
// record (.jsonl) say, is text: on the desktop (not on the offscreen
// platform of tests) Notepad, which every Windows has, opens it.
bool show_in_file_manager(const QUrl& url, const OpenFailed& /*failed*/, Opened what)
{
    if (QDesktopServices::openUrl(url)) {
        return true;
    }
    return what == Opened::File && QGuiApplication::platformName() == QLatin1String("windows") &&
           QProcess::startDetached(QStringLiteral("notepad.exe"), {QDir::toNativeSeparators(url.toLocalFile())});
}

} // namespace pelmora
