// The Windows side of the test fixtures.

#include "test_support.hpp"

#include "fs.hpp"
#include "win32.hpp"

#include <random>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

namespace pelmora::testing {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_last_error(const char* what)
{
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

/// One argument quoted as the C runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring& arg)
{
    // An empty argument must be quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        // Backslashes are held back until the next character is known, since they are special only
        // before a quote. One backslash and a quote come out as three backslashes and the quote.
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// Opens a file whose handle a child process can inherit; the caller closes it. Full sharing lets
// others read or delete the file while the child still writes to it.
HANDLE inheritable_file(const fs::path& path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE handle = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw_last_error("CreateFileW");
    }
    return handle;
}

/// Whether this system creates symbolic links for this process: Windows
/// does with Developer Mode or the privilege to create them, Wine does not
/// at all (the call succeeds and leaves nothing).
bool can_create_symlinks()
{
    static const bool can = [] {
        const TempDir probe;
        testing::write_file(probe / "target", "x");
        const fs::path link = probe / "link";
        ::CreateSymbolicLinkW(link.c_str(), (probe / "target").c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
        // Judged by what is on disk, not by the call's result. The attributes are those of the
        // link itself, not of its target, so a real link shows the reparse point bit.
        const DWORD attributes = ::GetFileAttributesW(link.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    }();
    return can;
}

/// Whether a name with a lone surrogate is stored and listed back as it is:
/// NTFS does, Wine (which keeps names as UTF-8) cannot.
bool can_hold_lone_surrogates()
{
    static const bool can = [] {
        const TempDir probe;
        // D800 is the first half of a surrogate pair; without a second half the name is not valid
        // UTF-16.
        const std::wstring name = L"x" + std::wstring(1, wchar_t{0xD800});
        HANDLE file = ::CreateFileW((probe.path() / name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return false;
        }
        ::CloseHandle(file);
        std::error_code ec;
        // A successful creation is not enough, as the name may have been altered on the way; only
        // a listing that returns the very same units counts.
        for (const auto& entry : fs::directory_iterator(probe.path(), ec)) {
            if (entry.path().filename().native() == name) {
                return true;
            }
        }
        return false;
    }();
    return can;
}

} // namespace

TempDir::TempDir() : TempDir(fs::temp_directory_path()) {}

TempDir::TempDir(const fs::path& parent)
{
    // Creating the folder is itself the test whether the name is free, so two processes can never
    // take the same one. Only a name already in use leads to another try, with new random digits;
    // any other error is thrown at once.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = parent / fmt::format("pelmora-test-{:08x}", random());
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = std::move(candidate);
            return;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            throw_last_error("CreateDirectoryW");
        }
    }
    throw std::runtime_error("no free name for a temporary folder");
}

TempDir::~TempDir()
{
    // Read-only files refuse deletion, and a tree may be deeper than the
    // plain calls reach.
    const fs::path root = long_path_form(path_);
    // Errors end up here because a destructor must not throw; what cannot be deleted stays behind.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(root, ec);
}

fs::path long_path_form(const fs::path& path)
{
    // A path that already has the prefix is returned unchanged, so the function may be applied
    // twice.
    if (path.native().starts_with(LR"(\\?\)")) {
        return path;
    }
    // The prefix lifts the length limit but also switches off Windows's own tidying of paths. Dots
    // and forward slashes must therefore be resolved first: C:/t/a/../b becomes \\?\C:\t\b. The
    // path should be absolute, since a prefixed one is not completed from the current folder.
    return fs::path(LR"(\\?\)" + path.lexically_normal().make_preferred().native());
}

// Every mount is refused here, so the reason is set from the start and the destructor has nothing
// to undo.
BindMount::BindMount(const fs::path& /*source*/, const fs::path& target)
    : target_(target), refused_("no bind mounts: Windows mounts volumes, not folders, at another place")
{
}

BindMount::~BindMount() = default;

// An empty string means that the facility is there. Just two answers are found by trying, symbolic
// links and lone surrogates, because they differ between Windows and Wine or by the user's rights;
// the others are fixed.
std::string missing_facility(Facility facility)
{
    switch (facility) {
    case Facility::SymbolicLinks:
        return can_create_symlinks() ? std::string()
                                     : "no symbolic links: this system creates none for this process "
                                       "(Windows needs Developer Mode or the right to create them; Wine "
                                       "creates none at all)";
    case Facility::UnprivilegedUser:
        return "no second user to run as: Windows decides access by ACLs, not by dropping root's rights";
    case Facility::PosixPermissions: return "no POSIX permission bits: Windows keeps only the read-only attribute";
    case Facility::Signals:
        return "no signals: Windows cannot send SIGINT or SIGTERM to another process (Ctrl-C reaches only "
               "the processes of the same console)";
    case Facility::SpecialFiles:
        return "no pipes, devices or sockets in the file system: Windows keeps them out of its folders";
    case Facility::ProcFiles: return "no procfs: files that report a size of 0 yet hold text are Linux's";
    case Facility::CaseSensitiveNames:
        return "Windows file systems ignore letter case: \"Album\" and \"album\" are one";
    case Facility::UndecodableNames:
        return can_hold_lone_surrogates() ? std::string()
                                          : "no names with lone surrogates: this file system refuses or alters them "
                                            "(Wine stores names as UTF-8, which cannot hold them)";
    case Facility::SecondFileSystem:
        return "no second file system: the copy across file systems is tried with a tmpfs at /dev/shm";
    case Facility::PseudoTerminal:
        return "no terminal for a child: the test drives one through script(1), a POSIX tool";
    case Facility::SystemCallTracing: return "no strace: slowing another process's system call needs ptrace";
    case Facility::NameExchange: return "no exchange of two names in one step: Windows has no such call";
    }
    return "unknown facility";
}

// Throws the same text that missing_facility returns, as the other refusing functions here do, so
// a test that did not ask beforehand still shows the reason.
void exchange_names(const fs::path& /*a*/, const fs::path& /*b*/)
{
    throw std::logic_error(missing_facility(Facility::NameExchange));
}

void create_symlink(const fs::path& target, const fs::path& link)
{
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    // Windows has separate kinds of link for files and folders, fixed at creation, so the target
    // is looked at now. A target that does not exist yet gets a link of the file kind.
    if (fs::is_directory(target)) {
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    }
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) {
        throw_last_error("CreateSymbolicLinkW");
    }
}

std::size_t path_limit()
{
    // MAX_PATH is 260 and counts the closing null, so a plain path has room for 259 characters.
    return MAX_PATH;
}

void create_file_below(const fs::path& top, const std::vector<std::string>& folders, const std::string& file)
{
    fs::path folder = top;
    for (const std::string& name : folders) {
        folder /= utf8_path(name);
    }
    // Folders that exist already are accepted, and the long form allows a depth that the plain
    // limit would refuse.
    fs::create_directories(long_path_form(folder));
    write_file(long_path_form(folder / utf8_path(file)), "");
}

fs::path undecodable_name(std::string_view pattern)
{
    std::wstring name;
    for (const char c : pattern) {
        // The Windows counterpart of bad bytes is half a surrogate pair: DC00 is a second half,
        // D800 a first. "#%" stays broken because the halves stand in the wrong order, whereas
        // "%#" would join into one valid character. Other characters are widened one by one, so
        // the pattern should be ASCII.
        name += c == '#' ? wchar_t{0xDC00} : c == '%' ? wchar_t{0xD800} : static_cast<wchar_t>(c);
    }
    return name;
}

std::string program_manifest()
{
    // A null module means the running program itself; one without a manifest gives an empty
    // string.
    HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    if (found == nullptr) {
        return {};
    }
    HGLOBAL loaded = ::LoadResource(nullptr, found);
    const auto* bytes = static_cast<const char*>(::LockResource(loaded));
    // The pointer leads into the loaded program and needs no release. The bytes have no closing
    // zero, so the length must come from SizeofResource.
    return bytes == nullptr ? std::string() : std::string(bytes, ::SizeofResource(nullptr, found));
}

fs::path second_file_system()
{
    throw std::logic_error(missing_facility(Facility::SecondFileSystem));
}

unsigned posix_mode(const fs::path& /*path*/)
{
    throw std::logic_error(missing_facility(Facility::PosixPermissions));
}

void set_posix_mode(const fs::path& /*path*/, unsigned /*mode*/)
{
    throw std::logic_error(missing_facility(Facility::PosixPermissions));
}

namespace {

// FILETIME counts steps of 100 nanoseconds, ten million to the second.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
// 134,774 days of 86,400 seconds are 11,644,473,600 seconds; times ten million this gives the
// number.
constexpr std::int64_t kUnixEpochInTicks = 116'444'736'000'000'000; // 1601-01-01 to 1970-01-01

platform::FileTime from_filetime(const FILETIME& time)
{
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // The difference is signed so that times before 1970 come out negative.
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32U) | time.dwLowDateTime) -
        kUnixEpochInTicks;
    // 15,000,000 ticks after the epoch give 1 second and 5,000,000 × 100 = 500,000,000
    // nanoseconds.
    return {ticks / kTicksPerSecond, (ticks % kTicksPerSecond) * 100};
}

FILETIME to_filetime(const platform::FileTime& time)
{
    // Whatever is finer than 100 nanoseconds is lost: 123,456,789 becomes 1,234,567 ticks and
    // reads back as 123,456,700. A test that compares times must allow for this.
    const auto ticks =
        static_cast<std::uint64_t>(time.seconds * kTicksPerSecond + time.nanoseconds / 100 + kUnixEpochInTicks);
    return {static_cast<DWORD>(ticks & 0xFFFFFFFFU), static_cast<DWORD>(ticks >> 32U)};
}

// The backup flag is what lets CreateFileW open a folder as well as a file. The caller closes the
// handle.
HANDLE open_for_times(const fs::path& path, DWORD access)
{
    HANDLE handle = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw_last_error("CreateFileW");
    }
    return handle;
}

} // namespace

FileTimes file_times(const fs::path& path)
{
    HANDLE handle = open_for_times(path, FILE_READ_ATTRIBUTES);
    FILETIME access{};
    FILETIME modification{};
    // The null stands for the creation time, which FileTimes does not hold.
    const BOOL ok = ::GetFileTime(handle, nullptr, &access, &modification);
    ::CloseHandle(handle);
    if (!ok) {
        throw_last_error("GetFileTime");
    }
    return {from_filetime(access), from_filetime(modification)};
}

void set_file_times(const fs::path& path, const FileTimes& times)
{
    HANDLE handle = open_for_times(path, FILE_WRITE_ATTRIBUTES);
    const FILETIME access = to_filetime(times.access);
    const FILETIME modification = to_filetime(times.modification);
    // A null for the creation time leaves it as it was.
    const BOOL ok = ::SetFileTime(handle, nullptr, &access, &modification);
    ::CloseHandle(handle);
    if (!ok) {
        throw_last_error("SetFileTime");
    }
}

void create_fifo(const fs::path& /*path*/)
{
    throw std::logic_error(missing_facility(Facility::SpecialFiles));
}

void make_special_files(const fs::path& /*pipe*/, const fs::path& /*device*/, const fs::path& /*socket*/)
{
    throw std::logic_error(missing_facility(Facility::SpecialFiles));
}

Process::Process(const std::vector<std::string>& argv, const fs::path& folder)
    : out_path_(folder / "stdout"), err_path_(folder / "stderr")
{
    // Windows hands a program one string instead of a list, so each argument is quoted in such a
    // way that the child splits the line back into the same arguments.
    std::wstring command_line;
    for (const auto& arg : argv) {
        if (!command_line.empty()) {
            command_line.push_back(L' ');
        }
        command_line += quoted(utf8_path(arg).native());
    }
    HANDLE in = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = inheritable_file(out_path_, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = inheritable_file(err_path_, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const std::wstring program = utf8_path(argv.at(0)).native();
    // Passing TRUE lets the child inherit the three handles. The command line must be a writable
    // buffer, because CreateProcessW may change it.
    const BOOL started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          nullptr, &startup, &process);
    // Kept before the handles are closed, since those calls may replace the error code. The parent
    // closes its three handles whether or not the start succeeded; a started child has its own.
    const DWORD error = ::GetLastError();
    ::CloseHandle(in);
    ::CloseHandle(out);
    ::CloseHandle(err);
    if (!started) {
        throw std::system_error(static_cast<int>(error), std::system_category(), "CreateProcessW");
    }
    ::CloseHandle(process.hThread);
    handle_ = reinterpret_cast<std::intptr_t>(process.hProcess);
}

// Closing the handle does not end the process: a child still running goes on.
Process::~Process()
{
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

int Process::wait()
{
    // The kept status saves asking again. An exit code of 0x80000000 or more, such as 0xC0000005
    // after an access violation, becomes negative, so the next call asks once more and gets the
    // same code from the handle, which is still open.
    if (status_ < 0) {
        HANDLE process = reinterpret_cast<HANDLE>(handle_);
        ::WaitForSingleObject(process, INFINITE);
        DWORD code = 0;
        ::GetExitCodeProcess(process, &code);
        status_ = static_cast<int>(code);
    }
    return status_;
}

void Process::interrupt() const
{
    throw std::logic_error(missing_facility(Facility::Signals));
}

std::string run_unprivileged(const std::function<std::string()>& /*body*/)
{
    throw std::logic_error(missing_facility(Facility::UnprivilegedUser));
}

// Windows knows its users by SIDs, not by numbers, so 0 names nobody here. Unlike run_unprivileged
// this returns instead of throwing.
unsigned unprivileged_uid()
{
    return 0;
}

unsigned unprivileged_gid()
{
    return 0;
}

} // namespace pelmora::testing
