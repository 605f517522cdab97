#include "open_directory.hpp"

#include <QDesktopServices>
#include <QUrl>

namespace pelmora {

// The shell answers at once (macOS's Launch Services): its refusal is the
// whole answer.
bool show_in_file_manager(const QUrl& url, const OpenFailed& /*failed*/, Opened /*what*/)
{
    return QDesktopServices::openUrl(url);
}

} // namespace pelmora
