#include "open_directory.hpp"

#include "paths.hpp"
#include "qt_paths.hpp"

#include <QDesktopServices>
#include <QUrl>

#include <system_error>

namespace pelmora {

bool open_directory(const std::filesystem::path& dir_path)
{
    try {
        std::error_code ec;
        const std::filesystem::path absolute = absolute_normalized(dir_path, ec);
        if (ec || !std::filesystem::is_directory(absolute, ec) || ec) {
            return false;
        }
        return QDesktopServices::openUrl(QUrl::fromLocalFile(to_qstring(absolute)));
    } catch (...) {
        // The caller has nothing to tell the user either way.
        return false;
    }
}

} // namespace pelmora
