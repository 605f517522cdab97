// Files of this user's own on Windows: made new, never through a reparse
// point, and read back only when their owner is this user.

#include "own_file.hpp"

#include "win32.hpp"

#include <aclapi.h>
#include <cwchar>
#include <memory>
#include <vector>

namespace pelmora::platform {

namespace fs = std::filesystem;

namespace {

// Both Windows codes for a name already held become `std::errc::file_exists`, the value the header
// promises; any other code keeps its number, so ERROR_ACCESS_DENIED stays 5 in the system
// category.
std::error_code win32_error(DWORD error) noexcept
{
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        return std::make_error_code(std::errc::file_exists);
    }
    return {static_cast<int>(error), std::system_category()};
}

HANDLE handle_of(const OpenFile& file) noexcept
{
    return reinterpret_cast<HANDLE>(file.native());
}

/// What the process's token says of it: the user, and the owner it gives
/// the objects it makes (the Administrators group, for a process that runs
/// elevated).
std::vector<BYTE> token_information(TOKEN_INFORMATION_CLASS kind)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    // The first call has no buffer and only asks for the size. If `size` stays 0, the result is
    // empty, which callers must check before they cast it.
    DWORD size = 0;
    ::GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, kind, buffer.data(), size, &size)) {
        buffer.clear();
    }
    ::CloseHandle(token);
    return buffer;
}

// The SIDs point into the two buffers, so these must live until the comparison is done. A token
// that cannot be read gives a null SID that matches nothing: the file is then refused.
bool is_this_users(PSID owner)
{
    std::vector<BYTE> user = token_information(TokenUser);
    std::vector<BYTE> made_by = token_information(TokenOwner);
    PSID user_sid = user.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    PSID owner_sid = made_by.empty() ? nullptr : reinterpret_cast<TOKEN_OWNER*>(made_by.data())->Owner;
    return (user_sid != nullptr && ::EqualSid(owner, user_sid)) ||
           (owner_sid != nullptr && ::EqualSid(owner, owner_sid));
}

/// FAT and exFAT keep no security at all.
bool keeps_owners(HANDLE file) noexcept
{
    wchar_t file_system[MAX_PATH + 1] = {};
    // A volume that does not answer counts as one without owners.
    if (!::GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, nullptr, file_system, MAX_PATH + 1)) {
        return false;
    }
    // Three letters are compared so that FAT32 matches as FAT does; exFAT begins otherwise and
    // needs its own test.
    return std::wcsncmp(file_system, L"FAT", 3) != 0 && std::wcscmp(file_system, L"exFAT") != 0;
}

// The first reason found is the one reported. A junction carries the directory attribute too, so
// it comes back as NotRegular, before the link test.
Distrust distrust_of(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info) || ::GetFileType(file) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return Distrust::NotRegular;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return Distrust::Link;
    }
    if (!keeps_owners(file)) {
        return Distrust::NoOwners;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor) != ERROR_SUCCESS) {
        return Distrust::NoOwners;
    }
    // `owner` points into this descriptor, which must therefore stay allocated until
    // `is_this_users` has returned.
    const std::unique_ptr<void, decltype(&::LocalFree)> held(descriptor, &::LocalFree);
    if (owner == nullptr) {
        return Distrust::NoOwners;
    }
    return is_this_users(owner) ? Distrust::None : Distrust::OtherOwner;
}

} // namespace

void make_own_folders(const fs::path& path, std::error_code& ec)
{
    ec.clear();
    std::vector<fs::path> missing;
    // Collects the missing folders from the deepest up: with only C:\a there, C:\a\b\c gives
    // C:\a\b\c, then C:\a\b.
    for (fs::path folder = path; !folder.empty() && ::GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES;
         folder = folder.parent_path()) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            ec = win32_error(error);
            return;
        }
        missing.push_back(folder);
        // A root is its own parent; without this stop a missing drive would keep the loop going
        // forever.
        if (folder.parent_path() == folder) {
            break;
        }
    }
    // Backwards, so that each parent exists before its child. A folder that has appeared since the
    // walk is accepted.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!::CreateDirectoryW(it->c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            ec = win32_error(::GetLastError());
            return;
        }
    }
    // Looks again because ERROR_ALREADY_EXISTS is also what a plain file at the name gives.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        ec = win32_error(::GetLastError());
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ec = std::make_error_code(std::errc::not_a_directory);
    }
}

OpenFile create_own_file(const fs::path& path, std::error_code& ec)
{
    ec.clear();
    // Shared for reading only: no one renames or deletes it while it is
    // written. DELETE lets the program take back a record it keeps not.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ec = win32_error(::GetLastError());
        return {};
    }
    OpenFile file(reinterpret_cast<std::intptr_t>(handle));
    // A name that leads to a device or pipe instead of a disk file is reported as taken.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ec = std::make_error_code(std::errc::file_exists);
        return {};
    }
    return file;
}

void remove_own_file(const fs::path& /*path*/, const OpenFile& file) noexcept
{
    // By its handle, which no one else could rename: whatever its name.
    FILE_DISPOSITION_INFO disposition{};
    // Needs the DELETE right, which `create_own_file` asks for and `open_own_file` does not. The
    // file goes when its last handle is closed.
    disposition.DeleteFile = TRUE;
    ::SetFileInformationByHandle(handle_of(file), FileDispositionInfo, &disposition, sizeof disposition);
}

// Callers must look at both results: `ec` means nothing could be opened, `distrust` that it was
// opened and then refused with `ec` clear.
OpenFile open_own_file(const fs::path& path, Distrust& distrust, std::error_code& ec)
{
    ec.clear();
    distrust = Distrust::None;
    // FILE_APPEND_DATA without FILE_WRITE_DATA: what is written goes to the
    // end, whatever was read.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | FILE_APPEND_DATA | READ_CONTROL, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
        // Without the append right a read-only file still opens. Backup semantics let a folder
        // open as well, so `distrust_of` can name it NotRegular.
        handle = ::CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        ec = win32_error(::GetLastError());
        return {};
    }
    OpenFile file(reinterpret_cast<std::intptr_t>(handle));
    // Judged by the handle, so the answer concerns the very file that was opened; READ_CONTROL
    // above is what lets its owner be read.
    distrust = distrust_of(handle);
    if (distrust != Distrust::None) {
        return {};
    }
    return file;
}

} // namespace pelmora::platform
