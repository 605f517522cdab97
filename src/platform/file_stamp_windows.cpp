// Stamps of files and the user's folder of run records on Windows.

#include "file_stamp.hpp"

#include "win32.hpp"

#include <cstdlib>
#include <cwchar>

namespace pelmora::platform {

namespace {

FileTime from_ticks(std::int64_t ticks) noexcept
{
    constexpr std::int64_t kTicksPerSecond = 10'000'000;
    constexpr std::int64_t kUnixEpochInTicks = 116'444'736'000'000'000; // 1601-01-01 to 1970-01-01
    const std::int64_t since_unix = ticks - kUnixEpochInTicks;
    std::int64_t seconds = since_unix / kTicksPerSecond;
    std::int64_t rest = since_unix % kTicksPerSecond;
    if (rest < 0) {
        rest += kTicksPerSecond;
        --seconds;
    }
    return {seconds, rest * 100};
}

} // namespace

std::optional<FileStamp> stamp_of(const OpenFile& file) noexcept
{
    const auto handle = reinterpret_cast<HANDLE>(file.native());
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandle(handle, &info) ||
        !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        return std::nullopt;
    }
    constexpr DWORD kNotRegular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return FileStamp{
        .identity = {info.dwVolumeSerialNumber,
                     (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32U) | info.nFileIndexLow},
        .size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32U) | info.nFileSizeLow,
        .modification_time = from_ticks(basic.LastWriteTime.QuadPart),
        .change_time = from_ticks(basic.ChangeTime.QuadPart),
        .is_regular = (info.dwFileAttributes & kNotRegular) == 0,
    };
}

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) noexcept
{
    // A link or junction is stamped itself, never what it leads to.
    HANDLE handle =
        ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const OpenFile file(reinterpret_cast<std::intptr_t>(handle));
    return stamp_of(file);
}

// Opened relative to the folder's handle, and stamped by its own.
std::optional<FileStamp> stamp_of(const OutputFolder& folder, PathView name) noexcept
{
    try {
        std::error_code ec;
        const OpenFile file = folder.open_itself(name, ec);
        if (ec) {
            return std::nullopt;
        }
        return stamp_of(file);
    } catch (...) {
        return std::nullopt;
    }
}

// The file index alone: NTFS numbers a file by its record and a sequence
// number that grows each time the record is used again, so no later folder
// gets the number of one deleted. The creation time adds nothing to that,
// and anyone who may write a folder may set it (as Wine, where the tests
// run, moves it with the folder's changes).
std::optional<FolderStamp> folder_stamp(const OutputFolder& folder) noexcept
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(reinterpret_cast<HANDLE>(folder.native()), &info)) {
        return std::nullopt;
    }
    return FolderStamp{.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32U) | info.nFileIndexLow,
                       .birth = std::nullopt};
}

bool has_stable_identities(const OutputFolder& folder) noexcept
{
    wchar_t file_system[MAX_PATH + 1] = {};
    if (::GetVolumeInformationByHandleW(reinterpret_cast<HANDLE>(folder.native()), nullptr, 0, nullptr, nullptr,
                                        nullptr, file_system, MAX_PATH + 1) == 0) {
        return false;
    }
    // FAT and exFAT number a file by where its entry lies, which a move
    // or a repair changes.
    return std::wcsncmp(file_system, L"FAT", 3) != 0 && std::wcscmp(file_system, L"exFAT") != 0;
}

std::filesystem::path run_records_folder()
{
    const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
    if (local == nullptr || local[0] == L'\0') {
        return {};
    }
    return std::filesystem::path(local) / L"Pelmora" / L"runs";
}

} // namespace pelmora::platform
