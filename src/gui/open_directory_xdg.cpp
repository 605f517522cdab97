#include "open_directory.hpp"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QUrl>

namespace pelmora {

bool show_in_file_manager(const QUrl& url, const OpenFailed& failed, Opened what)
{
    // Qt starts xdg-open and forgets it, so an opener that finds no file
    // manager would fail unseen: on a desktop it is run and heard here.
    const QString platform = QGuiApplication::platformName();
    const bool desktop = platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!desktop || opener.isEmpty()) {
        return QDesktopServices::openUrl(url);
    }
    run_opener(opener, {url.toLocalFile()}, failed, what);
    return true;
}

} // namespace pelmora
