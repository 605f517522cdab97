// The Recycle Bin. Only fixed drives have one: elsewhere the shell would
// delete the file outright, so such a file is refused instead.

#include "trash.hpp"

#include "win32.hpp"

#include <shellapi.h>
#include <string>

namespace pelmora::platform {

namespace fs = std::filesystem;

namespace {

/// The root of the drive that holds `path`, when it has a Recycle Bin.
fs::path recycling_root(const fs::path& path, std::error_code& ec)
{
    ec.clear();
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) {
        return {};
    }
    fs::path root = absolute.root_path();
    const UINT type = ::GetDriveTypeW(root.c_str());
    if (type != DRIVE_FIXED) {
        // Removable and network drives, CDs and RAM disks keep no deleted files.
        ec = std::make_error_code(std::errc::operation_not_supported);
        return {};
    }
    return root;
}

} // namespace

fs::path trash_folder_for(const fs::path& path, std::error_code& ec)
{
    const fs::path root = recycling_root(path, ec);
    return ec ? fs::path() : root / L"$Recycle.Bin";
}

void move_to_trash(const fs::path& path, std::error_code& ec)
{
    recycling_root(path, ec);
    if (ec) {
        return;
    }
    std::error_code absolute_failure;
    std::wstring from = fs::absolute(path, absolute_failure).make_preferred().native();
    if (absolute_failure) {
        ec = absolute_failure;
        return;
    }
    from.push_back(L'\0'); // the list of files ends with a second terminator
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
    const int result = ::SHFileOperationW(&operation);
    if (result != 0) {
        ec = {result, std::system_category()};
    } else if (operation.fAnyOperationsAborted != 0) {
        ec = std::make_error_code(std::errc::operation_canceled);
    }
}

} // namespace pelmora::platform
