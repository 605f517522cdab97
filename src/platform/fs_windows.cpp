// Windows side of the platform layer.

#include "platform/fs.hpp"

#include "platform/win32.hpp"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmora::platform {

std::filesystem::path path_from_utf8(std::string_view utf8)
{
    if (utf8.empty()) {
        return {};
    }
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return std::filesystem::path(std::move(wide));
}

std::string to_utf8(PathView native)
{
    // Encoded by hand rather than with WideCharToMultiByte, which would turn
    // every lone surrogate into the same U+FFFD and so merge distinct names.
    std::string out;
    out.reserve(native.size() * 3);
    for (std::size_t i = 0; i < native.size(); ++i) {
        char32_t c = native[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < native.size() && native[i + 1] >= 0xDC00 && native[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(native[i + 1]) - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

namespace {

bool is_dot_or_dot_dot(const wchar_t* name) noexcept
{
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

void fill_entry(const WIN32_FIND_DATAW& data, DirEntry& entry)
{
    entry.name.assign(data.cFileName);
    const bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // Junctions, directory symlinks and every other folder reparse point
        // are never entered.
        entry.type = reparse ? EntryType::DirectoryLink : EntryType::Directory;
    } else if (reparse && data.dwReserved0 == IO_REPARSE_TAG_SYMLINK) {
        entry.type = EntryType::Symlink;
    } else {
        entry.type = EntryType::Regular;
    }
}

std::error_code last_error()
{
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

constexpr std::wstring_view kLongPrefix = LR"(\\?\)";
constexpr std::wstring_view kLongUncPrefix = LR"(\\?\UNC\)";

/// The plain calls take paths up to MAX_PATH (260) characters, and a folder
/// to be created or listed needs room for a file name of 8.3 characters
/// after it; beyond that only the \\?\ form reaches the file.
constexpr std::size_t kPlainPathLimit = MAX_PATH - 12;

/// A path as the wide-character calls take it: unchanged when it is short
/// enough for them, otherwise made absolute and prefixed with \\?\. The
/// prefix also turns off the call's own normalisation (of "/", "." and
/// "..", and of trailing dots and spaces), which GetFullPathNameW does here
/// first, so a long path names what the same short one would.
class CallPath {
public:
    explicit CallPath(PathView path) : plain_(path)
    {
        if (path.size() < kPlainPathLimit || path.starts_with(kLongPrefix) || path.starts_with(LR"(\\.\)")) {
            return;
        }
        const PathString copy(path);
        const DWORD needed = ::GetFullPathNameW(copy.c_str(), 0, nullptr, nullptr);
        if (needed == 0) {
            return; // the call itself then reports what is wrong with the path
        }
        PathString full(needed, L'\0');
        const DWORD length = ::GetFullPathNameW(copy.c_str(), needed, full.data(), nullptr);
        if (length == 0 || length >= needed) {
            return;
        }
        full.resize(length);
        if (full.starts_with(LR"(\\)")) {
            long_.assign(kLongUncPrefix).append(full, 2); // from \\server\share
        } else {
            long_.assign(kLongPrefix).append(full);
        }
    }
    explicit CallPath(const std::filesystem::path& path) : CallPath(PathView(path.native())) {}
    explicit CallPath(const PathChar* path) : CallPath(PathView(path)) {}

    /// Valid as long as this object and the path it was made from live.
    [[nodiscard]] const wchar_t* c_str() const noexcept { return long_.empty() ? plain_.data() : long_.c_str(); }

private:
    PathView plain_; ///< null-terminated: it views a path's own string
    PathString long_;
};

} // namespace

struct DirectoryListing::State {
    HANDLE handle = nullptr;
    bool first_pending = false; ///< the first entry comes with the open
    WIN32_FIND_DATAW data{};
};

DirectoryListing::DirectoryListing() : state_(std::make_unique<State>()) {}

DirectoryListing::~DirectoryListing()
{
    close();
}

void DirectoryListing::open(const std::filesystem::path& dir, std::error_code& ec)
{
    close();
    ec.clear();
    const std::filesystem::path pattern = dir / L"*";
    HANDLE handle = ::FindFirstFileExW(CallPath(pattern).c_str(), FindExInfoBasic, &state_->data, FindExSearchNameMatch,
                                       nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // An empty root folder has no entries at all: not a failure.
        if (error != ERROR_FILE_NOT_FOUND) {
            ec.assign(static_cast<int>(error), std::system_category());
        }
        return;
    }
    state_->handle = handle;
    state_->first_pending = true;
}

bool DirectoryListing::next(DirEntry& entry, std::error_code& ec)
{
    ec.clear();
    WIN32_FIND_DATAW* data = &state_->data;
    if (state_->handle == nullptr) {
        return false;
    }
    for (;;) {
        if (state_->first_pending) {
            state_->first_pending = false;
        } else if (!::FindNextFileW(state_->handle, data)) {
            if (::GetLastError() != ERROR_NO_MORE_FILES) {
                ec = last_error();
            }
            return false;
        }
        if (is_dot_or_dot_dot(data->cFileName)) {
            continue;
        }
        fill_entry(*data, entry);
        return true;
    }
}

void DirectoryListing::close() noexcept
{
    if (state_->handle != nullptr) {
        ::FindClose(state_->handle);
        state_->handle = nullptr;
    }
    state_->first_pending = false;
}

namespace {

HANDLE handle_of(const OpenFile& file) noexcept
{
    return reinterpret_cast<HANDLE>(file.native());
}

std::error_code win32_code(DWORD error) noexcept
{
    return {static_cast<int>(error), std::system_category()};
}

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kUnixEpochInTicks = 116'444'736'000'000'000; // 1601-01-01 to 1970-01-01

FileTime from_filetime(LARGE_INTEGER ticks) noexcept
{
    const std::int64_t since_unix = ticks.QuadPart - kUnixEpochInTicks;
    std::int64_t seconds = since_unix / kTicksPerSecond;
    std::int64_t rest = since_unix % kTicksPerSecond;
    if (rest < 0) {
        rest += kTicksPerSecond;
        --seconds;
    }
    return {seconds, rest * 100};
}

LARGE_INTEGER to_filetime(const FileTime& time) noexcept
{
    LARGE_INTEGER ticks{};
    ticks.QuadPart = time.seconds * kTicksPerSecond + time.nanoseconds / 100 + kUnixEpochInTicks;
    return ticks;
}

/// Errors that say nothing is at the path. A name Windows cannot hold
/// (ERROR_INVALID_NAME) is not among them: that is a failure in its own
/// right, reported with the system's text.
bool means_missing(DWORD error) noexcept
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_NETPATH ||
           error == ERROR_CANT_RESOLVE_FILENAME;
}

} // namespace

void OpenFile::close(std::error_code& ec) noexcept
{
    ec.clear();
    if (native_ == kInvalid) {
        return;
    }
    HANDLE handle = reinterpret_cast<HANDLE>(std::exchange(native_, kInvalid));
    if (!::CloseHandle(handle)) {
        ec = last_error();
    }
}

OpenFile open_source(const std::filesystem::path& path, SourceInfo& info, SourceProblem& problem, std::error_code& ec)
{
    ec.clear();
    problem = SourceProblem::None;
    const CallPath call_path(path);
    // Backup semantics let a folder reached through a link open as well, so
    // that it is told apart from a missing file by its attributes.
    HANDLE handle =
        ::CreateFileW(call_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        ec = win32_code(error);
        // A name whose attributes cannot be read either (a file being
        // deleted) is gone; a name Windows cannot hold is not missing but
        // a failure.
        const bool nothing_there =
            means_missing(error) ||
            (error != ERROR_INVALID_NAME && ::GetFileAttributesW(call_path.c_str()) == INVALID_FILE_ATTRIBUTES &&
             ::GetLastError() != ERROR_INVALID_NAME);
        problem = nothing_there ? SourceProblem::Missing : SourceProblem::Failed;
        return {};
    }
    OpenFile file(reinterpret_cast<std::intptr_t>(handle));
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    BY_HANDLE_FILE_INFORMATION identity{};
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
        !::GetFileInformationByHandle(handle, &identity)) {
        ec = last_error();
        problem = SourceProblem::Failed;
        return {};
    }
    info.size = standard.EndOfFile.QuadPart > 0 ? static_cast<std::uint64_t>(standard.EndOfFile.QuadPart) : 0;
    info.is_directory = standard.Directory != FALSE;
    info.permissions = (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444U : 0666U;
    info.device = identity.dwVolumeSerialNumber;
    info.access_time = from_filetime(basic.LastAccessTime);
    info.modification_time = from_filetime(basic.LastWriteTime);
    return file;
}

OpenFile create_exclusive(const std::filesystem::path& path, std::error_code& ec)
{
    ec.clear();
    // CREATE_NEW fails on any existing name, a link included.
    HANDLE handle = ::CreateFileW(CallPath(path).c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return {};
    }
    return OpenFile(reinterpret_cast<std::intptr_t>(handle));
}

std::uint64_t copy_data(const OpenFile& source, const SourceInfo& info, const OpenFile& destination,
                        std::error_code& ec)
{
    ec.clear();
    std::uint64_t remaining = info.size;
    if (remaining == 0) {
        return 0;
    }
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, 1U << 20)));
    std::uint64_t copied = 0;
    while (remaining > 0) {
        const auto chunk = static_cast<DWORD>(std::min<std::uint64_t>(buffer.size(), remaining));
        DWORD read = 0;
        if (!::ReadFile(handle_of(source), buffer.data(), chunk, &read, nullptr)) {
            ec = last_error();
            return copied;
        }
        if (read == 0) {
            break;
        }
        DWORD written = 0;
        if (!::WriteFile(handle_of(destination), buffer.data(), read, &written, nullptr) || written != read) {
            ec = last_error();
            return copied + written;
        }
        copied += read;
        remaining -= read;
    }
    return copied;
}

void set_metadata(const OpenFile& destination, const SourceInfo& info, std::error_code& ec)
{
    ec.clear();
    FILE_BASIC_INFO basic{};
    basic.LastAccessTime = to_filetime(info.access_time);
    basic.LastWriteTime = to_filetime(info.modification_time);
    // Zero leaves creation and change times as they are. Windows keeps only
    // the read-only bit of the permissions.
    basic.FileAttributes = (info.permissions & 0222U) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(handle_of(destination), FileBasicInfo, &basic, sizeof basic)) {
        ec = last_error();
    }
}

void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec)
{
    ec.clear();
    // Neither MOVEFILE_REPLACE_EXISTING nor MOVEFILE_COPY_ALLOWED: a taken
    // name fails with ERROR_ALREADY_EXISTS, and the move stays one step on
    // one volume.
    if (!::MoveFileExW(CallPath(from).c_str(), CallPath(to).c_str(), 0)) {
        ec = last_error();
    }
}

bool remove_quietly(const std::filesystem::path& path) noexcept
{
    const CallPath call_path(path);
    if (::DeleteFileW(call_path.c_str())) {
        return true;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
        // A read-only copy cannot be deleted until the bit is cleared.
        ::SetFileAttributesW(call_path.c_str(), FILE_ATTRIBUTE_NORMAL);
        return ::DeleteFileW(call_path.c_str()) != FALSE;
    }
    return error == ERROR_FILE_NOT_FOUND;
}

bool name_in_use(const PathChar* path) noexcept
{
    // GetFileAttributesW reports a link or junction itself, not its target.
    if (::GetFileAttributesW(CallPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

bool exists(const PathChar* path) noexcept
{
    // Opening follows links, so a dangling link counts as absent.
    HANDLE handle = ::CreateFileW(CallPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A file opened elsewhere without sharing is still there.
        return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
    }
    ::CloseHandle(handle);
    return true;
}

bool is_regular_file(const std::filesystem::path& path) noexcept
{
    HANDLE handle = ::CreateFileW(CallPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    FILE_STANDARD_INFO standard{};
    const bool ok = ::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) != FALSE;
    ::CloseHandle(handle);
    return ok && standard.Directory == FALSE;
}

} // namespace pelmora::platform
