// Windows side of the platform layer.

#include "fs.hpp"

#include "win32.hpp"

#include <winternl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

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

/// What a listing's record says an entry is. For a reparse point the
/// record carries its tag where extended attributes are otherwise counted.
EntryType entry_type(DWORD attributes, DWORD reparse_tag) noexcept
{
    const bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // Junctions, directory symlinks and every other folder reparse point
        // are never entered.
        return reparse ? EntryType::DirectoryLink : EntryType::Directory;
    }
    if (reparse && reparse_tag == IO_REPARSE_TAG_SYMLINK) {
        return EntryType::Symlink;
    }
    return EntryType::Regular;
}

std::error_code last_error()
{
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

std::error_code win32_code(DWORD error) noexcept
{
    return {static_cast<int>(error), std::system_category()};
}

constexpr std::wstring_view kLongPrefix = LR"(\\?\)";
constexpr std::wstring_view kLongUncPrefix = LR"(\\?\UNC\)";

/// The plain calls take paths up to MAX_PATH (260) characters, and a folder
/// to be created or listed needs room for a file name of 8.3 characters
/// after it; beyond that only the \\?\ form reaches the file.
constexpr std::size_t kPlainPathLimit = MAX_PATH - 12;

/// True for a path that is whole and normalised as the program makes them
/// (a drive letter or a share, backslashes, no "." or ".." component): the
/// \\?\ form names the same file.
bool is_whole_and_normal(PathView path) noexcept
{
    const bool drive = path.size() >= 3 && path[1] == L':' && path[2] == L'\\' &&
                       ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
    const bool share = path.size() > 2 && path.starts_with(LR"(\\)") && path[2] != L'?' && path[2] != L'.';
    if ((!drive && !share) || path.find(L'/') != PathView::npos) {
        return false;
    }
    for (std::size_t start = path.find(L'\\'); start != PathView::npos; start = path.find(L'\\', start + 1)) {
        const PathView component = path.substr(start + 1, path.find(L'\\', start + 1) - start - 1);
        if (component == L"." || component == L"..") {
            return false;
        }
    }
    return true;
}

/// A path as the wide-character calls take it: in the \\?\ form, which
/// turns off the calls' own reading of the path, so that a name such as
/// CON, NUL or "photo." is a file and never a device or another name. A
/// path that is not whole and normalised is made so by GetFullPathNameW
/// first when it is too long for the plain calls, and is taken as it is
/// otherwise.
class CallPath {
public:
    explicit CallPath(PathView path) : plain_(path)
    {
        if (path.starts_with(kLongPrefix) || path.starts_with(LR"(\\.\)")) {
            return;
        }
        if (is_whole_and_normal(path)) {
            prefixed(path);
            return;
        }
        if (path.size() < kPlainPathLimit) {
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
        prefixed(full);
    }
    explicit CallPath(const std::filesystem::path& path) : CallPath(PathView(path.native())) {}
    explicit CallPath(const PathChar* path) : CallPath(PathView(path)) {}

    /// Valid as long as this object and the path it was made from live.
    [[nodiscard]] const wchar_t* c_str() const noexcept { return long_.empty() ? plain_.data() : long_.c_str(); }

private:
    void prefixed(PathView whole)
    {
        if (whole.starts_with(LR"(\\)")) {
            long_.assign(kLongUncPrefix).append(whole.substr(2)); // from \\server\share
        } else {
            long_.assign(kLongPrefix).append(whole);
        }
    }

    PathView plain_; ///< null-terminated: it views a path's own string
    PathString long_;
};

} // namespace

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

/// What a walk does with a folder: list it, read its attributes, open what
/// lies in it.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE | SYNCHRONIZE;

HANDLE handle_of(const OpenFile& file) noexcept
{
    return reinterpret_cast<HANDLE>(file.native());
}

/// Opens the entry `name` of the open folder `folder` with NtCreateFile,
/// the one call that opens relative to a handle: the folder's path,
/// whatever it has become, plays no part. Null with `error` set on failure.
HANDLE open_relative(HANDLE folder, PathView name, ACCESS_MASK access, ULONG options, DWORD& error) noexcept
{
    UNICODE_STRING text{};
    text.Buffer = const_cast<PWSTR>(name.data());
    text.Length = static_cast<USHORT>(std::min<std::size_t>(name.size() * sizeof(wchar_t), 0xFFFEU));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes{};
    // Names compare without regard to case, as CreateFileW has them.
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status = ::NtCreateFile(&handle, access, &attributes, &io, nullptr, 0, kShareAll, FILE_OPEN,
                                           options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status < 0) {
        error = ::RtlNtStatusToDosError(status);
        return nullptr;
    }
    return handle;
}

/// Makes an open folder's handle into an `OpenFile`, refusing one that is
/// a reparse point (a link, a junction, a mounted volume...): a walk never
/// enters those.
OpenFile real_folder(HANDLE handle, DWORD error, std::error_code& ec)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        ec = error == ERROR_DIRECTORY ? std::make_error_code(std::errc::not_a_directory)
                                      : std::error_code(static_cast<int>(error), std::system_category());
        return {};
    }
    OpenFile folder(reinterpret_cast<std::intptr_t>(handle));
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        ec = last_error();
        return {};
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ec = std::make_error_code(std::errc::not_a_directory);
        return {};
    }
    return folder;
}

} // namespace

OpenFile open_folder(const std::filesystem::path& path, std::error_code& ec)
{
    ec.clear();
    // Not synchronous-only by accident: a handle opened without
    // FILE_FLAG_OVERLAPPED is, and only such a handle lists its folder.
    HANDLE handle = ::CreateFileW(CallPath(path).c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return {};
    }
    return OpenFile(reinterpret_cast<std::intptr_t>(handle));
}

OpenFile open_subfolder(const OpenFile& parent, PathView name, std::error_code& ec)
{
    ec.clear();
    DWORD error = ERROR_SUCCESS;
    HANDLE handle = open_relative(handle_of(parent), name, kFolderAccess,
                                  FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT, error);
    return real_folder(handle, error, ec);
}

OpenFile open_folder_below(const OpenFile& top, PathView relative, std::error_code& ec)
{
    ec.clear();
    OpenFile folder;
    const OpenFile* current = &top;
    while (!relative.empty()) {
        const std::size_t cut = relative.find_first_of(L"\\/");
        const PathView name = relative.substr(0, cut);
        relative = cut == PathView::npos ? PathView() : relative.substr(cut + 1);
        if (name.empty()) {
            continue;
        }
        // One folder at a time: NtCreateFile would follow a link on the way.
        OpenFile next = open_subfolder(*current, name, ec);
        if (ec) {
            return {};
        }
        folder = std::move(next);
        current = &folder;
    }
    if (folder.is_open()) {
        return folder;
    }
    HANDLE again = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle_of(top), ::GetCurrentProcess(), &again, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        ec = last_error();
        return {};
    }
    return OpenFile(reinterpret_cast<std::intptr_t>(again));
}

// Listed through the folder's handle with GetFileInformationByHandleEx, a
// buffer of records at a time; the first call of a listing starts again at
// the folder's first entry, whatever read the handle before.
struct DirectoryListing::State {
    static constexpr std::size_t kBufferSize = 64 * 1024;

    HANDLE handle = nullptr;
    OpenFile own;                            ///< the handle, when the listing opened it itself
    bool restart = true;                     ///< the next call reads from the first entry
    std::unique_ptr<std::uint64_t[]> buffer; ///< FILE_FULL_DIR_INFO records, 8-byte aligned
    std::size_t offset = 0;                  ///< of the next record in `buffer`
    bool filled = false;                     ///< `buffer` holds records from `offset` on
    PathString name;                         ///< the folder's own name, for `is_open_on`
};

DirectoryListing::DirectoryListing() : state_(std::make_unique<State>()) {}

DirectoryListing::~DirectoryListing()
{
    close();
}

void DirectoryListing::open(const std::filesystem::path& dir, std::error_code& ec)
{
    OpenFile folder = open_folder(dir, ec);
    if (ec) {
        close();
        return;
    }
    open(folder, dir.filename().native(), ec);
    state_->own = std::move(folder);
}

void DirectoryListing::open(const OpenFile& folder, PathView name, std::error_code& ec)
{
    close();
    ec.clear();
    if (!state_->buffer) {
        state_->buffer = std::make_unique<std::uint64_t[]>(State::kBufferSize / sizeof(std::uint64_t));
    }
    state_->handle = handle_of(folder);
    state_->restart = true;
    state_->name.assign(name);
}

bool DirectoryListing::next(DirEntry& entry, std::error_code& ec)
{
    ec.clear();
    State& state = *state_;
    if (state.handle == nullptr) {
        return false;
    }
    auto* const bytes = reinterpret_cast<unsigned char*>(state.buffer.get());
    for (;;) {
        if (!state.filled) {
            const FILE_INFO_BY_HANDLE_CLASS what = state.restart ? FileFullDirectoryRestartInfo : FileFullDirectoryInfo;
            state.restart = false;
            if (!::GetFileInformationByHandleEx(state.handle, what, bytes, static_cast<DWORD>(State::kBufferSize))) {
                const DWORD error = ::GetLastError();
                if (error != ERROR_NO_MORE_FILES && error != ERROR_FILE_NOT_FOUND) {
                    ec = win32_code(error);
                }
                return false;
            }
            state.offset = 0;
            state.filled = true;
        }
        const auto* record = reinterpret_cast<const FILE_FULL_DIR_INFO*>(bytes + state.offset);
        if (record->NextEntryOffset == 0) {
            state.filled = false;
        } else {
            state.offset += record->NextEntryOffset;
        }
        const PathView name(record->FileName, record->FileNameLength / sizeof(wchar_t));
        if (name == L"." || name == L"..") {
            continue;
        }
        entry.name.assign(name);
        entry.type = entry_type(record->FileAttributes, record->EaSize);
        return true;
    }
}

void DirectoryListing::open(const OutputFolder& folder, std::error_code& ec)
{
    // The folder cannot be renamed while a run holds it: its path still
    // leads to it.
    open(folder.path(), ec);
}

void DirectoryListing::close() noexcept
{
    state_->own.close_quietly();
    state_->handle = nullptr;
    state_->filled = false;
    state_->name.clear();
}

namespace {

/// A handle for reading attributes only, links followed; folders open too.
HANDLE open_for_attributes(const wchar_t* path) noexcept
{
    return ::CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

/// File index 0 marks a file system (some network shares) that gives no
/// file numbers: every file would look like every other.
std::optional<FileIdentity> identity_from(const BY_HANDLE_FILE_INFORMATION& info) noexcept
{
    const std::uint64_t file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    if (file == 0) {
        return std::nullopt;
    }
    return FileIdentity{info.dwVolumeSerialNumber, file};
}

/// The last name of the path the handle leads to, links resolved; empty for
/// a root. False when the path cannot be read.
bool final_name(HANDLE handle, PathString& name)
{
    const DWORD needed = ::GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
    if (needed == 0) {
        return false;
    }
    std::wstring path(needed, L'\0');
    const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), needed, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= needed) {
        return false;
    }
    path.resize(length);
    const std::size_t slash = path.find_last_of(L"\\/");
    name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    return true;
}

bool same_name_ignoring_case(PathView a, PathView b) noexcept
{
    return a.size() == b.size() && ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                          static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

} // namespace

std::optional<FileIdentity> DirectoryListing::open_identity() const noexcept
{
    return std::nullopt;
}

bool DirectoryListing::link_leads_to_folder(PathView name) const noexcept
{
    // A link made as a folder link is listed as one (`DirectoryLink`); a
    // link made as a file's may still lead to a folder.
    DWORD error = ERROR_SUCCESS;
    HANDLE handle = state_->handle == nullptr ? nullptr
                                              : open_relative(state_->handle, name, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                                              FILE_OPEN_FOR_BACKUP_INTENT, error);
    if (handle == nullptr) {
        return false;
    }
    FILE_STANDARD_INFO standard{};
    const bool folder =
        ::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) && standard.Directory;
    ::CloseHandle(handle);
    return folder;
}

bool DirectoryListing::is_open_on(const FolderMark& mark) const noexcept
{
    // A walk meets no root below its start: mounted volumes are reparse
    // points, which it never enters.
    if (mark.name.empty() || state_->handle == nullptr || !same_name_ignoring_case(state_->name, mark.name)) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileInformationByHandle(state_->handle, &info) && identity_from(info) == mark.identity;
}

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) noexcept
{
    HANDLE handle = open_for_attributes(CallPath(path).c_str());
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool read = ::GetFileInformationByHandle(handle, &info) != FALSE;
    ::CloseHandle(handle);
    return read ? identity_from(info) : std::nullopt;
}

std::optional<FolderMark> folder_mark(const std::filesystem::path& path)
{
    HANDLE handle = open_for_attributes(CallPath(path).c_str());
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<FolderMark> mark;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        const std::optional<FileIdentity> identity = identity_from(info);
        PathString name;
        if (identity && final_name(handle, name)) {
            mark = FolderMark{*identity, std::move(name)};
        }
    }
    ::CloseHandle(handle);
    return mark;
}

namespace {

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

/// Errors that say nothing is at the path. Any other (a name Windows
/// cannot hold, a share that no longer answers, a link loop, access denied)
/// is a failure in its own right, reported with the system's text.
bool means_missing(DWORD error) noexcept
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

/// How a volume says that it cannot store the attributes or times at all
/// (some network shares and file-system drivers). The data is what the user
/// asked for, so the copy keeps it without them.
bool cannot_hold_metadata(DWORD error) noexcept
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER ||
           error == ERROR_INVALID_FUNCTION;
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

namespace {
OpenFile source_from(HANDLE handle, SourceInfo& info, SourceProblem& problem, std::error_code& ec);
} // namespace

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
        problem = means_missing(error) ? SourceProblem::Missing : SourceProblem::Failed;
        return {};
    }
    return source_from(handle, info, problem, ec);
}

OpenFile open_source(const OpenFile& folder, PathView name, SourceInfo& info, SourceProblem& problem,
                     std::error_code& ec)
{
    ec.clear();
    problem = SourceProblem::None;
    DWORD error = ERROR_SUCCESS;
    // Without FILE_NON_DIRECTORY_FILE a folder opens too, and is told apart
    // by its attributes; a link is followed.
    HANDLE handle =
        open_relative(handle_of(folder), name, GENERIC_READ, FILE_SEQUENTIAL_ONLY | FILE_OPEN_FOR_BACKUP_INTENT, error);
    if (handle == nullptr) {
        ec = win32_code(error);
        problem = means_missing(error) ? SourceProblem::Missing : SourceProblem::Failed;
        return {};
    }
    return source_from(handle, info, problem, ec);
}

namespace {

/// The checks and facts of `open_source` for the handle an open gave.
OpenFile source_from(HANDLE handle, SourceInfo& info, SourceProblem& problem, std::error_code& ec)
{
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
    // A pipe, console or other device behind a name is never copied.
    if (standard.Directory == FALSE &&
        (::GetFileType(handle) != FILE_TYPE_DISK || (basic.FileAttributes & FILE_ATTRIBUTE_DEVICE) != 0)) {
        problem = SourceProblem::NotRegular;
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

} // namespace

std::uint64_t copy_data(const OpenFile& source, const SourceInfo& info, const OpenFile& destination,
                        std::error_code& ec, CopyMeter* meter)
{
    ec.clear();
    // The size read at the open is only what the copy expects: a file that
    // grew since is copied to its end, which only a read of nothing tells.
    const auto size = static_cast<std::size_t>(std::clamp<std::uint64_t>(info.size, 64U << 10, 1U << 20));
    const auto buffer = std::make_unique_for_overwrite<char[]>(size);
    std::uint64_t copied = 0;
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(handle_of(source), buffer.get(), static_cast<DWORD>(size), &read, nullptr)) {
            ec = last_error();
            return copied;
        }
        if (read == 0) {
            return copied;
        }
        DWORD written = 0;
        if (!::WriteFile(handle_of(destination), buffer.get(), read, &written, nullptr) || written != read) {
            ec = last_error();
            return copied + written;
        }
        copied += read;
        if (meter != nullptr && !meter->copied(copied) && copied < info.size) {
            ec = std::make_error_code(std::errc::operation_canceled);
            return copied;
        }
    }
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
    if (::SetFileInformationByHandle(handle_of(destination), FileBasicInfo, &basic, sizeof basic)) {
        return;
    }
    DWORD error = ::GetLastError();
    if (cannot_hold_metadata(error)) {
        // The attribute may be what the share refuses: the times alone
        // (attributes 0: unchanged) still go on if they can.
        basic.FileAttributes = 0;
        if (::SetFileInformationByHandle(handle_of(destination), FileBasicInfo, &basic, sizeof basic)) {
            return;
        }
        error = ::GetLastError();
    }
    if (!cannot_hold_metadata(error)) {
        ec = win32_code(error);
    }
}

bool names_may_end_in_space() noexcept
{
    return false;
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

namespace {

/// Size and identity of an open handle's file; nothing for a folder, a
/// device or when they cannot be read.
std::optional<FileFacts> facts_of(HANDLE handle) noexcept
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0 || ::GetFileType(handle) != FILE_TYPE_DISK) {
        return std::nullopt;
    }
    LARGE_INTEGER written{};
    written.LowPart = info.ftLastWriteTime.dwLowDateTime;
    written.HighPart = static_cast<LONG>(info.ftLastWriteTime.dwHighDateTime);
    return FileFacts{(std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, identity_from(info),
                     from_filetime(written)};
}

/// The file just opened as `handle` with its facts; closed and refused with
/// `ec` set unless it is a regular file.
OpenFile regular_opened(HANDLE handle, FileFacts& facts, std::error_code& ec)
{
    OpenFile file(reinterpret_cast<std::intptr_t>(handle));
    const std::optional<FileFacts> read = facts_of(handle);
    if (!read) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    facts = *read;
    return file;
}

/// Opens `path` with CreateFileW, never through a link: a link (a symbolic
/// link, a junction: a reparse point that names another file) is opened as
/// itself and refused with ERROR_CANT_ACCESS_FILE; any other reparse point
/// (a cloud file's placeholder, a deduplicated file) is a file of its own
/// and opens as usual.
HANDLE open_not_through_link(const wchar_t* path, DWORD access, DWORD flags) noexcept
{
    HANDLE handle =
        ::CreateFileW(path, access, kShareAll, nullptr, OPEN_EXISTING, flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return handle;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(handle);
        ::SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return handle;
    }
    ::CloseHandle(handle);
    if (IsReparseTagNameSurrogate(tag.ReparseTag)) {
        ::SetLastError(ERROR_CANT_ACCESS_FILE);
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(path, access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
}

} // namespace

OpenFile open_regular_for_reading(const std::filesystem::path& path, FileFacts& facts, std::error_code& ec)
{
    ec.clear();
    HANDLE handle = ::CreateFileW(CallPath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return {};
    }
    return regular_opened(handle, facts, ec);
}

OpenFile open_regular_for_reading(const OpenFile& folder, PathView name, FileFacts& facts, std::error_code& ec)
{
    ec.clear();
    DWORD error = ERROR_SUCCESS;
    HANDLE handle =
        open_relative(handle_of(folder), name, GENERIC_READ, FILE_SEQUENTIAL_ONLY | FILE_NON_DIRECTORY_FILE, error);
    if (handle == nullptr) {
        ec = win32_code(error);
        return {};
    }
    return regular_opened(handle, facts, ec);
}

std::optional<std::uint64_t> regular_size_below(const OpenFile& folder, PathView name) noexcept
{
    // Opened for its attributes alone: no sharing mode of another program
    // refuses that, and no data is read.
    DWORD error = ERROR_SUCCESS;
    HANDLE handle =
        open_relative(handle_of(folder), name, FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_NON_DIRECTORY_FILE, error);
    if (handle == nullptr) {
        return std::nullopt;
    }
    const OpenFile file(reinterpret_cast<std::intptr_t>(handle));
    const std::optional<FileFacts> facts = facts_of(handle);
    if (!facts) {
        return std::nullopt;
    }
    return facts->size;
}

std::size_t read_at(const OpenFile& file, std::uint64_t offset, char* buffer, std::size_t count, std::error_code& ec)
{
    ec.clear();
    std::size_t done = 0;
    while (done < count) {
        OVERLAPPED at{};
        const std::uint64_t position = offset + done;
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFU);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(count - done, std::size_t{1} << 30));
        DWORD read = 0;
        if (!::ReadFile(handle_of(file), buffer + done, wanted, &read, &at)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_HANDLE_EOF) {
                ec = win32_code(error);
            }
            return done;
        }
        done += read;
        // A file reads short only at its end: asking again would cost a
        // call per file to learn what is known.
        if (read < wanted) {
            break;
        }
    }
    return done;
}

bool is_plain_name(PathView name) noexcept
{
    return !name.empty() && name != L"." && name != L".." &&
           name.find_first_of(PathView(L"/\\:\0", 4)) == PathView::npos;
}

void write_whole(const OpenFile& file, std::string_view data, std::error_code& ec)
{
    ec.clear();
    while (!data.empty()) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size(), std::size_t{1} << 30));
        DWORD written = 0;
        if (!::WriteFile(handle_of(file), data.data(), piece, &written, nullptr)) {
            ec = last_error();
            return;
        }
        if (written == 0) {
            ec = std::make_error_code(std::errc::io_error);
            return;
        }
        data.remove_prefix(written);
    }
}

void flush_data(const OpenFile& file, std::error_code& ec)
{
    flush_file(file, ec);
}

void flush_file(const OpenFile& file, std::error_code& ec)
{
    ec.clear();
    if (!::FlushFileBuffers(handle_of(file))) {
        ec = last_error();
    }
}

OpenFile reopen_uncached(const OpenFile& file, bool& aligned, std::error_code& ec)
{
    ec.clear();
    aligned = true;
    // The copy's own handle is open for writing, so the new one shares writes.
    HANDLE handle = ::ReOpenFile(handle_of(file), GENERIC_READ, kShareAll, FILE_FLAG_NO_BUFFERING);
    if (handle == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return {};
    }
    return OpenFile(reinterpret_cast<std::intptr_t>(handle));
}

// Windows flushes a whole volume only through a handle of the volume, which
// takes the administrator's rights: every copy is flushed by itself.
void flush_file_system(const OpenFile& /*file*/, std::error_code& ec)
{
    ec = std::make_error_code(std::errc::operation_not_supported);
}

std::optional<std::size_t> free_descriptors() noexcept
{
    return std::nullopt;
}

namespace {

// The folder is held by a handle that shares neither its deletion nor its
// use for adding files; its files are still reached by path, which that
// handle keeps leading to the folder. Creating a file relative to the
// folder's handle (NtCreateFile with a root directory) would work, but
// naming one so (FILE_RENAME_INFO.RootDirectory) is refused by Wine, on
// which the tests run, and one way for both is simpler than two.

/// What a run asks of its output folder: to list it and add files to it.
/// Adding files is what a second run asks as well, and the share mode
/// below refuses it.
constexpr DWORD kOutputFolderAccess =
    FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

/// Others may read the folder while the run holds it, but neither open it
/// for adding files (another run) nor delete or rename it: without
/// FILE_SHARE_DELETE, Windows refuses both for as long as the handle is
/// open.
constexpr DWORD kOutputFolderSharing = FILE_SHARE_READ;

/// True for a folder of a network share: by its UNC path or its mapped
/// drive's type.
bool is_network_drive(const std::filesystem::path& path) noexcept
{
    if (path.native().starts_with(LR"(\\)")) {
        return true;
    }
    const std::wstring root = path.root_path().native();
    return !root.empty() && ::GetDriveTypeW(root.c_str()) == DRIVE_REMOTE;
}

HANDLE open_output_folder(const wchar_t* path, DWORD access, DWORD sharing, DWORD flags) noexcept
{
    return ::CreateFileW(path, access, sharing, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

} // namespace

OutputFolder::~OutputFolder()
{
    close();
}

void OutputFolder::open(const std::filesystem::path& path, std::error_code& ec, LinkAtName link)
{
    close();
    ec.clear();
    const CallPath call_path(path);
    bool held_elsewhere = false;
    const DWORD flags = link == LinkAtName::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
    HANDLE handle = open_output_folder(call_path.c_str(), kOutputFolderAccess, kOutputFolderSharing, flags);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION) {
        // Another run holds it: a handle that asks for nothing, so that
        // the refusal can be told as such.
        held_elsewhere = true;
        handle = open_output_folder(call_path.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, flags);
    } else if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
        // A folder this user may not list: held for adding files alone.
        handle = open_output_folder(call_path.c_str(), FILE_ADD_FILE | FILE_TRAVERSE | SYNCHRONIZE,
                                    kOutputFolderSharing, flags);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        ec = last_error();
        ::CloseHandle(handle);
        return;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ec = std::make_error_code(std::errc::not_a_directory);
        ::CloseHandle(handle);
        return;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && link == LinkAtName::Refuse) {
        ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        ::CloseHandle(handle);
        return;
    }
    native_ = reinterpret_cast<std::intptr_t>(handle);
    path_ = path;
    device_ = info.dwVolumeSerialNumber;
    flushes_together_ = false;
    hold_ = held_elsewhere ? Hold::HeldElsewhere : Hold::Whole;
    locks_this_machine_only_ = is_network_drive(path);
    DWORD longest_component = 0;
    if (::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, &longest_component, nullptr, nullptr, 0) &&
        longest_component > 0) {
        claimed_name_units_ = longest_component;
    }
    name_units_.store(claimed_name_units_, std::memory_order_relaxed);
    name_utf16_units_ = claimed_name_units_;
}

void OutputFolder::close() noexcept
{
    if (native_ != OpenFile::kInvalid) {
        ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(native_, OpenFile::kInvalid)));
    }
    path_.clear();
    hold_ = Hold::Whole;
    locks_this_machine_only_ = false;
    claimed_name_units_ = kMaxNameLength;
    name_units_.store(kMaxNameLength, std::memory_order_relaxed);
    name_utf16_units_ = kMaxNameLength;
}

NameLimit OutputFolder::name_limit() const noexcept
{
    const std::size_t units = name_units_.load(std::memory_order_relaxed);
    return {units, units};
}

bool OutputFolder::keeps_windows_names() const noexcept
{
    return true;
}

void OutputFolder::refused_as_too_long(PathView name) const noexcept
{
    const std::size_t below = name.size() > claimed_name_units_ ? claimed_name_units_ : name.size() - 1;
    if (below < name_units_.load(std::memory_order_relaxed)) {
        name_units_.store(below, std::memory_order_relaxed);
    }
}

bool is_name_too_long(std::error_code ec) noexcept
{
    return ec.category() == std::system_category() && ec.value() == ERROR_FILENAME_EXCED_RANGE;
}

// winerror.h of the Windows SDK has it, MinGW-w64's does not.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

DriveTrouble drive_trouble(std::error_code ec) noexcept
{
    if (ec.category() != std::system_category()) {
        // The C runtime's errno values, as the layer's own checks give them.
        return ec == std::errc::no_space_on_device      ? DriveTrouble::NoSpace
               : ec == std::errc::read_only_file_system ? DriveTrouble::ReadOnly
               : ec == std::errc::permission_denied     ? DriveTrouble::AccessDenied
                                                        : DriveTrouble::None;
    }
    switch (static_cast<DWORD>(ec.value())) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kErrorDiskQuotaExceeded: return DriveTrouble::NoSpace;
    case ERROR_WRITE_PROTECT: return DriveTrouble::ReadOnly;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_NETNAME_DELETED: return DriveTrouble::Gone;
    case ERROR_ACCESS_DENIED: return DriveTrouble::AccessDenied;
    default: return DriveTrouble::None;
    }
}

DriveTrouble OutputFolder::drive_trouble() const noexcept
{
    DWORD flags = 0;
    if (!::GetVolumeInformationByHandleW(reinterpret_cast<HANDLE>(native_), nullptr, 0, nullptr, nullptr, &flags,
                                         nullptr, 0)) {
        return DriveTrouble::Gone;
    }
    return (flags & FILE_READ_ONLY_VOLUME) != 0 ? DriveTrouble::ReadOnly : DriveTrouble::None;
}

bool OutputFolder::lock() noexcept
{
    // The handle's share mode is the lock: it was taken by the open.
    return hold_ != Hold::HeldElsewhere;
}

bool OutputFolder::is_deleted() const noexcept
{
    FILE_STANDARD_INFO standard{};
    return is_open() &&
           ::GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(native_), FileStandardInfo, &standard,
                                          sizeof standard) &&
           standard.DeletePending != FALSE;
}

// Windows has no file without a name: every copy goes through a named
// temporary file and a move.
OpenFile OutputFolder::create_unnamed(std::error_code& ec) const
{
    ec.clear();
    return {};
}

OpenFile OutputFolder::create_exclusive(PathView name, std::error_code& ec) const
{
    ec.clear();
    // CREATE_NEW fails on any existing name, a link included.
    // Shared for reading alone: a copy is read back before it is named.
    HANDLE handle =
        ::CreateFileW(CallPath(path_ / name).c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return {};
    }
    return OpenFile(reinterpret_cast<std::intptr_t>(handle));
}

void OutputFolder::link_unnamed(const OpenFile& /*file*/, PathView /*name*/, std::error_code& ec) const
{
    ec = std::make_error_code(std::errc::operation_not_supported);
}

void OutputFolder::rename_no_replace(PathView from, PathView to, const SourceInfo& /*source*/,
                                     std::error_code& ec) const
{
    ec.clear();
    // Neither MOVEFILE_REPLACE_EXISTING nor MOVEFILE_COPY_ALLOWED: a taken
    // name fails with ERROR_ALREADY_EXISTS, and the move stays one step on
    // one volume.
    if (!::MoveFileExW(CallPath(path_ / from).c_str(), CallPath(path_ / to).c_str(), 0)) {
        const DWORD error = ::GetLastError();
        ec = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? std::make_error_code(std::errc::file_exists)
                                                                         : win32_code(error);
    }
}

bool OutputFolder::name_in_use(PathView name) const noexcept
{
    if (!is_open()) {
        return false;
    }
    // GetFileAttributesW reports a link or junction itself, not its target.
    if (::GetFileAttributesW(CallPath(path_ / name).c_str()) != INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

bool OutputFolder::is_regular_file(PathView name) const noexcept
{
    HANDLE handle = open_for_attributes(CallPath(path_ / name).c_str());
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    FILE_STANDARD_INFO standard{};
    const bool ok = ::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) != FALSE;
    ::CloseHandle(handle);
    return ok && standard.Directory == FALSE;
}

std::optional<FileFacts> OutputFolder::regular_file_facts(PathView name) const noexcept
{
    HANDLE handle =
        open_not_through_link(CallPath(path_ / name).c_str(), FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<FileFacts> facts = facts_of(handle);
    ::CloseHandle(handle);
    return facts;
}

OpenFile OutputFolder::open_regular_for_reading(PathView name, FileFacts& facts, std::error_code& ec) const
{
    ec.clear();
    HANDLE handle = open_not_through_link(CallPath(path_ / name).c_str(), GENERIC_READ, FILE_FLAG_SEQUENTIAL_SCAN);
    if (handle == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return {};
    }
    return regular_opened(handle, facts, ec);
}

OpenFile OutputFolder::open_itself(PathView name, std::error_code& ec) const
{
    ec.clear();
    DWORD error = 0;
    HANDLE handle = open_relative(reinterpret_cast<HANDLE>(native_), name, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                  FILE_OPEN_REPARSE_POINT, error);
    if (handle == nullptr) {
        ec = win32_code(error);
        return {};
    }
    return OpenFile(reinterpret_cast<std::intptr_t>(handle));
}

bool OutputFolder::remove(PathView name) const noexcept
{
    const std::filesystem::path file = path_ / name; // the call path views it
    const CallPath call_path(file);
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

void OutputFolder::flush_names(std::error_code& ec) const
{
    ec.clear();
    // NTFS keeps a folder's entries in its log; a flush of the folder's
    // handle writes them out. A file system or a handle that cannot flush
    // a folder is no failure.
    if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(native_))) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED &&
            error != ERROR_INVALID_PARAMETER) {
            ec = win32_code(error);
        }
    }
}

} // namespace pelmora::platform
