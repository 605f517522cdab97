// The Recycle Bin. Only fixed drives have one: elsewhere the shell would
// delete the file outright, so such a file is refused instead.

#include "trash.hpp"

#include "win32.hpp"

#include <shellapi.h>
#include <string>
#include <string_view>

namespace pelmora::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::wstring_view kLongPrefix = LR"(\\?\)";
constexpr std::wstring_view kLongUncPrefix = LR"(\\?\UNC\)";

/// Sets `ec` unless the drive that holds `absolute` has a Recycle Bin.
void check_recycle_bin(const fs::path& absolute, std::error_code& ec)
{
    if (::GetDriveTypeW(absolute.root_path().c_str()) != DRIVE_FIXED) {
        // Removable and network drives, CDs and RAM disks keep no deleted files.
        ec = std::make_error_code(std::errc::operation_not_supported);
    }
}

/// `folder` in the short (8.3) names its volume keeps for it, reached
/// through the \\?\ form whatever its length; unchanged where the volume
/// keeps none.
std::wstring short_folder(const std::wstring& folder, std::error_code& ec)
{
    const std::wstring reached = folder.starts_with(LR"(\\)") ? std::wstring(kLongUncPrefix) + folder.substr(2)
                                                              : std::wstring(kLongPrefix) + folder;
    const DWORD needed = ::GetShortPathNameW(reached.c_str(), nullptr, 0);
    std::wstring shortened(needed, L'\0');
    const DWORD length = needed == 0 ? 0 : ::GetShortPathNameW(reached.c_str(), shortened.data(), needed);
    if (length == 0 || length >= needed) {
        ec = {static_cast<int>(::GetLastError()), std::system_category()};
        return {};
    }
    shortened.resize(length);
    if (shortened.starts_with(kLongUncPrefix)) {
        return LR"(\\)" + shortened.substr(kLongUncPrefix.size());
    }
    return shortened.starts_with(kLongPrefix) ? shortened.substr(kLongPrefix.size()) : shortened;
}

/// `path` as the shell takes it, absolute and with the system's
/// separators, after checking that its drive has a Recycle Bin.
/// SHFileOperationW reads no path of MAX_PATH characters or more, whatever
/// its prefix (nor does IFileOperation, whose shell items are parsed from
/// such paths too): a longer path is given with its folder in the short
/// names, which name the same folder, so the Recycle Bin still puts the
/// file back where it was, under its own name. Where the volume keeps no
/// short names, or they are still too long, no trash takes the file.
std::wstring shell_path(const fs::path& path, std::error_code& ec)
{
    ec.clear();
    const fs::path absolute = fs::absolute(path, ec).make_preferred();
    if (!ec) {
        check_recycle_bin(absolute, ec);
    }
    if (ec) {
        return {};
    }
    if (absolute.native().size() < MAX_PATH) {
        return absolute.native();
    }
    const std::wstring folder = short_folder(absolute.parent_path().native(), ec);
    if (ec) {
        return {};
    }
    std::wstring shortened = folder + L'\\' + absolute.filename().native();
    if (shortened.size() >= MAX_PATH) {
        ec = std::make_error_code(std::errc::filename_too_long);
        return {};
    }
    return shortened;
}

} // namespace

fs::path trash_folder_for(const fs::path& path, std::error_code& ec)
{
    const fs::path shell = shell_path(path, ec);
    return ec ? fs::path() : shell.root_path() / L"$Recycle.Bin";
}

void move_to_trash(const fs::path& path, std::error_code& ec)
{
    std::wstring from = shell_path(path, ec);
    if (ec) {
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
