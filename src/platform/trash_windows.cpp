// The Recycle Bin. The shell deletes a file outright, and reports success,
// wherever the bin cannot take it (a removable or network drive, a bin
// turned off or set to delete at once, a file larger than the bin): each
// of those is found first and refused, and a file counts as moved only when
// the bin holds one item more.

#include "trash.hpp"

#include "win32.hpp"

#include <shellapi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmora::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::wstring_view kLongPrefix = LR"(\\?\)";
constexpr std::wstring_view kLongUncPrefix = LR"(\\?\UNC\)";

std::error_code win32_error(DWORD error) noexcept
{
    return {static_cast<int>(error), std::system_category()};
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
        ec = win32_error(::GetLastError());
        return {};
    }
    shortened.resize(length);
    if (shortened.starts_with(kLongUncPrefix)) {
        return LR"(\\)" + shortened.substr(kLongUncPrefix.size());
    }
    return shortened.starts_with(kLongPrefix) ? shortened.substr(kLongPrefix.size()) : shortened;
}

/// `absolute` as the shell takes it. SHFileOperationW reads no path of
/// MAX_PATH characters or more, whatever its prefix (nor does
/// IFileOperation, whose shell items are parsed from such paths too): a
/// longer path is given with its folder in the short names, which name the
/// same folder, so the Recycle Bin still puts the file back where it was,
/// under its own name. Where the volume keeps no short names, or they are
/// still too long, no trash takes the file.
std::wstring shell_path(const fs::path& absolute, std::error_code& ec)
{
    ec.clear();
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

/// How many items the bin of the drive at `root` holds; nothing when it
/// does not answer.
std::optional<std::int64_t> items_in_bin(const std::wstring& root) noexcept
{
    SHQUERYRBINFO info{};
    info.cbSize = sizeof info;
    if (::SHQueryRecycleBinW(root.c_str(), &info) != S_OK) {
        return std::nullopt;
    }
    return info.i64NumItems;
}

std::optional<DWORD> registry_number(HKEY key, const std::wstring& subkey, const wchar_t* value) noexcept
{
    DWORD number = 0;
    DWORD size = sizeof number;
    if (::RegGetValueW(key, subkey.c_str(), value, RRF_RT_REG_DWORD, nullptr, &number, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return number;
}

/// The settings of the bin of the drive at `root`: Explorer keeps them per
/// volume, under the volume's GUID.
struct BinSettings {
    bool deletes_at_once = false;
    std::optional<std::uint64_t> capacity; ///< in bytes
};

BinSettings bin_settings(const std::wstring& root)
{
    BinSettings settings;
    if (registry_number(HKEY_CURRENT_USER, LR"(Software\Microsoft\Windows\CurrentVersion\Policies\Explorer)",
                        L"NoRecycleFiles")
            .value_or(0) != 0) {
        settings.deletes_at_once = true;
    }
    wchar_t volume[MAX_PATH] = {};
    if (!::GetVolumeNameForVolumeMountPointW(root.c_str(), volume, MAX_PATH)) {
        return settings;
    }
    const std::wstring_view name(volume);
    const std::size_t open = name.find(L'{');
    const std::size_t close = name.find(L'}');
    if (open == std::wstring_view::npos || close == std::wstring_view::npos || close < open) {
        return settings;
    }
    const std::wstring key = LR"(Software\Microsoft\Windows\CurrentVersion\Explorer\BitBucket\Volume\)" +
                             std::wstring(name.substr(open, close - open + 1));
    if (registry_number(HKEY_CURRENT_USER, key, L"NukeOnDelete").value_or(0) != 0) {
        settings.deletes_at_once = true;
    }
    if (const std::optional<DWORD> megabytes = registry_number(HKEY_CURRENT_USER, key, L"MaxCapacity")) {
        settings.capacity = std::uint64_t{*megabytes} << 20U;
    }
    return settings;
}

bool is_gone(const std::wstring& path) noexcept
{
    if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

} // namespace

struct FolderTrash::State {
    const OutputFolder* folder = nullptr;
    fs::path folder_path; ///< absolute, with the system's separators
    std::wstring root;    ///< the drive's root, as the bin is asked by
    std::optional<std::uint64_t> capacity;

    /// Hands `absolute` to the Recycle Bin and makes sure it went there.
    void move(const fs::path& absolute, std::error_code& ec) const
    {
        std::wstring from = shell_path(absolute, ec);
        if (ec) {
            return;
        }
        const std::optional<std::int64_t> before = items_in_bin(root);
        if (!before) {
            ec = TrashRefusal::NoBin;
            return;
        }
        const std::wstring asked = from;
        from.push_back(L'\0'); // the list of files ends with a second terminator
        SHFILEOPSTRUCTW operation{};
        operation.wFunc = FO_DELETE;
        operation.pFrom = from.c_str();
        // Never FOF_WANTNUKEWARNING: it asks the user, and a file the bin
        // would not take was refused before.
        operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
        const int result = ::SHFileOperationW(&operation);
        if (result != 0) {
            ec = win32_error(static_cast<DWORD>(result));
            return;
        }
        if (operation.fAnyOperationsAborted != 0) {
            ec = std::make_error_code(std::errc::operation_canceled);
            return;
        }
        if (!is_gone(asked)) {
            ec = win32_error(ERROR_ACCESS_DENIED);
            return;
        }
        const std::optional<std::int64_t> after = items_in_bin(root);
        if (!after || *after <= *before) {
            ec = TrashRefusal::NotKept;
        }
    }
};

FolderTrash::FolderTrash() = default;

FolderTrash::~FolderTrash() = default;

void FolderTrash::open(const OutputFolder& folder, std::error_code& ec)
{
    ec.clear();
    auto state = std::make_unique<State>();
    state->folder = &folder;
    state->folder_path = fs::absolute(folder.path(), ec).make_preferred();
    if (ec) {
        return;
    }
    state->root = state->folder_path.root_path().native();
    if (::GetDriveTypeW(state->root.c_str()) != DRIVE_FIXED) {
        // Removable and network drives, CDs and RAM disks keep no deleted files.
        ec = std::make_error_code(std::errc::operation_not_supported);
        return;
    }
    if (!items_in_bin(state->root)) {
        ec = TrashRefusal::NoBin;
        return;
    }
    const BinSettings settings = bin_settings(state->root);
    if (settings.deletes_at_once) {
        ec = TrashRefusal::DeletesAtOnce;
        return;
    }
    state->capacity = settings.capacity;
    state_ = std::move(state);
}

NameLimit FolderTrash::name_room() const noexcept
{
    // The Recycle Bin names what it keeps itself.
    return {SIZE_MAX, SIZE_MAX};
}

void FolderTrash::check_size(std::uint64_t size, std::error_code& ec) const
{
    ec.clear();
    if (state_->capacity && size >= *state_->capacity) {
        ec = TrashRefusal::TooLarge;
    }
}

fs::path FolderTrash::move(PathView name, PathView /*kept_as*/, std::error_code& ec)
{
    ec.clear();
    // The held folder can be neither renamed nor deleted: its path still
    // leads to it.
    fs::path original = state_->folder_path / fs::path(PathString(name));
    state_->move(original, ec);
    return original;
}

void FolderTrash::move_folder(OutputFolder& folder, PathView /*kept_as*/, std::error_code& ec)
{
    ec.clear();
    // Held, the folder could not be moved.
    folder.close();
    state_->move(state_->folder_path, ec);
}

} // namespace pelmora::platform
