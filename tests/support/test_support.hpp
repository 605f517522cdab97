#pragma once
// Fixtures shared by the tests: throw-away folder trees, draining the task
// event channel, and running a piece of a test as an unprivileged user.

#include "fs.hpp"
#include "models.hpp"
#include "task_channel.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

/// Skips the running test, with the reason, when `facility` is missing.
#define PELMORA_SKIP_WITHOUT(facility)                                                                                 \
    if (const std::string pelmora_missing = ::pelmora::testing::missing_facility(facility);                            \
        !pelmora_missing.empty()) {                                                                                    \
        GTEST_SKIP() << pelmora_missing;                                                                               \
    }

namespace pelmora::testing {

/// A fresh folder under the system's temporary folder, removed with
/// everything in it (permissions restored first) when the object dies.
class TempDir {
public:
    TempDir();
    /// A fresh folder in `parent` rather than in the temporary folder.
    explicit TempDir(const std::filesystem::path& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& relative) const
    {
        return path_ / relative;
    }

private:
    std::filesystem::path path_;
};

/// Writes `content` to `path`, creating missing parent folders.
void write_file(const std::filesystem::path& path, std::string_view content = "x");

/// The whole content of a file.
std::string read_file(const std::filesystem::path& path);

/// The names in `dir` (UTF-8), sorted; none when it does not exist.
std::vector<std::string> sorted_names(const std::filesystem::path& dir);

/// A path from UTF-8 text. The tests' string literals are UTF-8, which a
/// path made from a narrow string decodes on Windows through the code page,
/// byte by byte; every literal that names a file goes through here.
std::filesystem::path utf8_path(std::string_view utf8);

/// An absolute path in the form std::filesystem needs to reach it when it is
/// longer than 260 characters: the \\?\ form on Windows, the path itself
/// elsewhere. For setting up and inspecting trees; the program under test
/// gets the plain path.
std::filesystem::path long_path_form(const std::filesystem::path& path);

/// A path's text as UTF-8, as the program writes it in its messages.
std::string utf8_text(const std::filesystem::path& path);

/// What some tests need and a platform or machine may not give.
enum class Facility {
    SymbolicLinks,      ///< creating symbolic links to files and folders
    UnprivilegedUser,   ///< a second user without rights, to meet "access denied"
    PosixPermissions,   ///< permission bits beyond "read-only"
    Signals,            ///< sending SIGINT or SIGTERM to another process
    SpecialFiles,       ///< pipes, devices and sockets in the file system
    ProcFiles,          ///< procfs, whose text files report a size of 0
    CaseSensitiveNames, ///< a temporary folder that tells "A" and "a" apart
    SecondFileSystem,   ///< a folder on another file system than the temporary folder's (/dev/shm)
    UndecodableNames,   ///< file names that are no valid Unicode (bytes on Linux, lone surrogates on Windows)
    PseudoTerminal,     ///< a terminal for a child process, through script(1)
    SystemCallTracing,  ///< slowing a system call of a child process, through strace(1)
    NameExchange,       ///< swapping two names in one step (renameat2 with RENAME_EXCHANGE)
};

/// Why `facility` is not available here, naming what is missing; empty when
/// it is. A test that needs it skips with this text, never passes without it.
std::string missing_facility(Facility facility);

/// Creates a symbolic link at `link` to `target`, a folder link when
/// `target` is a folder. Check `Facility::SymbolicLinks` first.
void create_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

/// Swaps what the names `a` and `b` lead to, in one step: a folder and a
/// link trade places with nothing in between. Check
/// `Facility::NameExchange` first.
void exchange_names(const std::filesystem::path& a, const std::filesystem::path& b);

/// The longest path, in the platform's own units, that one plain call takes:
/// PATH_MAX on Linux, MAX_PATH on Windows.
std::size_t path_limit();

/// Creates the folders `folders` one inside another below `top` (those
/// missing) and an empty file `file` in the last, whatever the length of the
/// whole path: on Linux relative to open folders, on Windows through the
/// long form.
void create_file_below(const std::filesystem::path& top, const std::vector<std::string>& folders,
                       const std::string& file);

/// A file name that is no valid Unicode: `pattern` with each '#' and '%'
/// replaced by a unit that cannot be decoded (the bytes FF and FE on Linux,
/// the lone surrogates DC00 and D800 on Windows). Check
/// `Facility::UndecodableNames` first.
std::filesystem::path undecodable_name(std::string_view pattern);

/// The application manifest embedded in the running program (Windows only;
/// elsewhere there is none and this throws).
std::string program_manifest();

/// The folder on another file system that `Facility::SecondFileSystem`
/// names.
std::filesystem::path second_file_system();

/// The POSIX permission bits (07777) of `path`, links followed; and setting
/// them. Check `Facility::PosixPermissions` first.
unsigned posix_mode(const std::filesystem::path& path);
void set_posix_mode(const std::filesystem::path& path, unsigned mode);

/// Access and modification times of a file, as precise as the platform
/// keeps them (nanoseconds on Linux, 100 ns on Windows).
struct FileTimes {
    platform::FileTime access;
    platform::FileTime modification;
};
FileTimes file_times(const std::filesystem::path& path);
void set_file_times(const std::filesystem::path& path, const FileTimes& times);

/// Creates a FIFO at `path`. Check `Facility::SpecialFiles` first.
void create_fifo(const std::filesystem::path& path);

/// Makes a pipe, a character device (the numbers of /dev/null) and a socket
/// at the given paths. Check `Facility::SpecialFiles` first.
void make_special_files(const std::filesystem::path& pipe, const std::filesystem::path& device,
                        const std::filesystem::path& socket);

/// A started program with its standard output and error going to files in
/// `folder`, and no standard input.
class Process {
public:
    /// `argv[0]` is the program's path; every argument is UTF-8.
    Process(const std::vector<std::string>& argv, const std::filesystem::path& folder);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    /// The exit status, or 128 + the signal that ended it.
    int wait();
    /// Sends SIGINT (POSIX only: check `Facility::Signals` first).
    void interrupt() const;

    [[nodiscard]] std::string out() const { return read_file(out_path_); }
    [[nodiscard]] std::string err() const { return read_file(err_path_); }

private:
    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
    std::intptr_t handle_ = -1; ///< the child's pid on POSIX, its process HANDLE on Windows
    int status_ = -1;
};

/// Every item now in the channel, oldest first.
std::vector<TaskEvent> drain(TaskEventChannel& channel);

/// The items of `channel` up to and including the next completion event;
/// a test failure, and the items so far, when no item comes for `timeout`.
std::vector<TaskEvent> items_until_complete(TaskEventChannel& channel,
                                            std::chrono::seconds timeout = std::chrono::seconds(10));

/// The log records among `items`, as "KIND message" lines.
std::vector<std::string> log_lines(const std::vector<TaskEvent>& items);

/// A short text per item ("INFO", "progress 1/2", "stats", "complete"...),
/// for comparing the order of items with a table. The samples of a long
/// scan or copy (`ScanProgressEvent`, `BytesEvent`), which come as time
/// passes, are left out.
std::vector<std::string> item_kinds(const std::vector<TaskEvent>& items);

/// `source` mounted a second time at `target` (mount --bind) until the object
/// dies. The mount is made in a mount namespace of the test process's own,
/// where the system allows one, so that a test that dies leaves no mount
/// behind. Needs root; `refused()` tells why the system would not mount.
class BindMount {
public:
    BindMount(const std::filesystem::path& source, const std::filesystem::path& target);
    ~BindMount();
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    /// Empty when mounted, else the system's reason for refusing.
    [[nodiscard]] const std::string& refused() const noexcept { return refused_; }

private:
    std::filesystem::path target_;
    std::string refused_;
};

/// Runs `body` in a child process that has dropped root privileges to the
/// "nobody" user, so permission checks really apply; returns what `body`
/// returned. Without root the child keeps the current user. Check
/// `Facility::UnprivilegedUser` first.
std::string run_unprivileged(const std::function<std::string()>& body);

/// The uid and gid the unprivileged child runs as.
unsigned unprivileged_uid();
unsigned unprivileged_gid();

/// A copy of the program at `program` that every user may run, in a folder
/// under the system's temporary folder that everyone may enter. A build tree
/// in a private folder (a home folder, a checkout made with `mktemp -d`) is
/// out of the unprivileged user's reach. Made once per program and test
/// process, removed when the process ends.
std::filesystem::path runnable_by_anyone(const std::filesystem::path& program);

/// The argument vector execv takes: pointers into `args`, which must outlive
/// it, ended by a null pointer.
std::vector<char*> exec_arguments(std::vector<std::string>& args);

} // namespace pelmora::testing
