// The Linux file layer's other paths, reached by putting failing stand-ins
// into its table of system calls: what a refusal leads to, what a real
// failure does, and that the bytes arrive whole either way.

#include "config.hpp"
#include "copier.hpp"
#include "errors.hpp"
#include "linux_calls.hpp"
#include "messages.hpp"
#include "search.hpp"
#include "source_tree.hpp"
#include "task_channel.hpp"

#include "copy_file.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
namespace calls = platform::linux_calls;
using testing::copy_file_safely;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

/// What the stand-ins do in one test. An errno of 0 lets the real call run.
struct Faults {
    int offload = 0; ///< copy_file_range
    int sendfile = 0;
    int read = 0;
    int write = 0;
    int fchmod = 0;
    int futimens = 0;
    int renameat2 = 0;
    int linkat = 0;
    int unlink = 0;
    int close = 0;       ///< reported after the descriptor was really closed
    int unnamed = 0;     ///< an open with O_TMPFILE
    int source_open = 0; ///< an open of `source` for reading
    fs::path source;
    int link_by_descriptor = 0;      ///< linkat with AT_EMPTY_PATH
    int link_through_proc = 0;       ///< linkat of a /proc/self/fd entry
    bool interrupt = false;          ///< every other data call fails with EINTR
    std::size_t write_limit = 0;     ///< a write takes at most this many bytes (0: all)
    bool zero_size = false;          ///< fstat reports a size of 0, as procfs does
    std::size_t name_limit = 0;      ///< longer final components fail with ENAMETOOLONG (0: none)
    bool honour_nonblocking = false; ///< reads of a non-blocking descriptor fail with EAGAIN
    int statfs = 0;                  ///< fstatfs, as on a drive that has gone
    bool read_only = false;          ///< fstatfs says the file system is mounted read-only
    fs::path grow;                   ///< the first data call appends `growth` to this file
    fs::path watch;                  ///< the first data call notes the names in this folder
    std::string growth;
    int direct_open = 0; ///< an open with O_DIRECT, as on a file system that takes none (EINVAL)
    int reopen = 0;      ///< any open of a /proc/self/fd entry
};

/// How often the data calls ran.
struct Counts {
    int offload = 0;
    int sendfile = 0;
    int read = 0;
    int write = 0;
    int linkat = 0;
    int unnamed = 0;
    int link_by_descriptor = 0;
    int link_through_proc = 0;
    int dropped_pages = 0; ///< posix_fadvise(POSIX_FADV_DONTNEED) of a whole file
};

Faults faults;
Counts counts;
bool interrupt_next = true;
std::vector<std::string> names_during_copy;

std::vector<std::string> names_in(const fs::path& dir);

/// The common part of the data stand-ins: false (errno set) when this call
/// is to fail with `error` or to be interrupted.
bool data_call_passes(int error)
{
    if (faults.interrupt) {
        interrupt_next = !interrupt_next;
        if (!interrupt_next) {
            errno = EINTR;
            return false;
        }
    }
    if (error != 0) {
        errno = error;
        return false;
    }
    if (!faults.grow.empty()) {
        std::ofstream(faults.grow, std::ios::binary | std::ios::app) << faults.growth;
        faults.grow.clear();
    }
    if (!faults.watch.empty()) {
        names_during_copy = names_in(faults.watch);
        faults.watch.clear();
    }
    return true;
}

int fails_with(int error)
{
    errno = error;
    return -1;
}

int advise(int fd, off_t offset, off_t length, int advice)
{
    if (advice == POSIX_FADV_DONTNEED && offset == 0 && length == 0) {
        ++counts.dropped_pages;
    }
    return calls::kRealCalls.posix_fadvise(fd, offset, length, advice);
}

ssize_t offload(int in, loff_t* in_offset, int out, loff_t* out_offset, size_t length, unsigned int flags)
{
    ++counts.offload;
    return data_call_passes(faults.offload)
               ? calls::kRealCalls.copy_file_range(in, in_offset, out, out_offset, length, flags)
               : -1;
}

ssize_t send_file(int out, int in, off_t* offset, size_t count)
{
    ++counts.sendfile;
    return data_call_passes(faults.sendfile) ? calls::kRealCalls.sendfile(out, in, offset, count) : -1;
}

ssize_t read_some(int fd, void* buffer, size_t count)
{
    ++counts.read;
    if (faults.honour_nonblocking && (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0) {
        return fails_with(EAGAIN);
    }
    return data_call_passes(faults.read) ? calls::kRealCalls.read(fd, buffer, count) : -1;
}

ssize_t write_some(int fd, const void* buffer, size_t count)
{
    ++counts.write;
    if (faults.write_limit != 0) {
        count = std::min(count, faults.write_limit);
    }
    return data_call_passes(faults.write) ? calls::kRealCalls.write(fd, buffer, count) : -1;
}

int stat_open_file(int fd, struct stat* st)
{
    const int result = calls::kRealCalls.fstat(fd, st);
    if (result == 0 && faults.zero_size) {
        st->st_size = 0;
    }
    return result;
}

/// True when `path`, opened with `flags` (or looked at: 0), is the source
/// whose open is to fail: by its path, or by its name within its folder.
bool is_source(const char* path, int flags)
{
    const bool reads = (flags & O_ACCMODE) == O_RDONLY && (flags & (O_CREAT | O_DIRECTORY)) == 0;
    return faults.source_open != 0 && reads &&
           (fs::path(path) == faults.source || fs::path(path) == faults.source.filename());
}

/// True when `name` is longer than the stand-in file system takes.
bool too_long(const char* name)
{
    return faults.name_limit != 0 && std::string_view(name).size() > faults.name_limit;
}

/// Opens by path: the source, when it is not opened within its folder.
int open_file(const char* path, int flags, mode_t mode)
{
    if (is_source(path, flags)) {
        return fails_with(faults.source_open);
    }
    if (std::string_view(path).starts_with("/proc/self/fd/")) {
        if (faults.reopen != 0) {
            return fails_with(faults.reopen);
        }
        if ((flags & O_DIRECT) != 0 && faults.direct_open != 0) {
            return fails_with(faults.direct_open);
        }
    }
    return calls::kRealCalls.open(path, flags, mode);
}

/// Opens within a folder: the source within its folder, and unnamed and
/// temporary files in the output folder.
int open_in_folder(int dir, const char* name, int flags, mode_t mode)
{
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        ++counts.unnamed;
        if (faults.unnamed != 0) {
            return fails_with(faults.unnamed);
        }
    }
    if (too_long(name)) {
        return fails_with(ENAMETOOLONG);
    }
    if (is_source(name, flags)) {
        return fails_with(faults.source_open);
    }
    return calls::kRealCalls.openat(dir, name, flags, mode);
}

int stat_path(const char* path, struct stat* st)
{
    return is_source(path, 0) ? fails_with(faults.source_open) : calls::kRealCalls.stat(path, st);
}

/// Looks within a folder: the source, links followed, fails as its open
/// does; a look at a name in the output folder, which never follows a
/// link, runs.
int stat_in_folder(int dir, const char* name, struct stat* st, int flags)
{
    return is_source(name, 0) && (flags & AT_SYMLINK_NOFOLLOW) == 0 ? fails_with(faults.source_open)
                                                                    : calls::kRealCalls.fstatat(dir, name, st, flags);
}

int stat_file_system(int fd, struct statfs* st)
{
    if (faults.statfs != 0) {
        return fails_with(faults.statfs);
    }
    const int result = calls::kRealCalls.fstatfs(fd, st);
    if (result == 0 && faults.read_only) {
        st->f_flags |= ST_RDONLY;
    }
    return result;
}

int change_mode(int fd, mode_t mode)
{
    return faults.fchmod != 0 ? fails_with(faults.fchmod) : calls::kRealCalls.fchmod(fd, mode);
}

int set_times(int fd, const struct timespec* times)
{
    return faults.futimens != 0 ? fails_with(faults.futimens) : calls::kRealCalls.futimens(fd, times);
}

/// Fails the rename that must not replace; a plain one (flags 0) runs.
int rename_at(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags)
{
    if (too_long(to)) {
        return fails_with(ENAMETOOLONG);
    }
    return faults.renameat2 != 0 && flags != 0 ? fails_with(faults.renameat2)
                                               : calls::kRealCalls.renameat2(from_dir, from, to_dir, to, flags);
}

int link_at(int from_dir, const char* from, int to_dir, const char* to, int flags)
{
    ++counts.linkat;
    if (too_long(to)) {
        return fails_with(ENAMETOOLONG);
    }
    if ((flags & AT_EMPTY_PATH) != 0) {
        ++counts.link_by_descriptor;
        if (faults.link_by_descriptor != 0) {
            return fails_with(faults.link_by_descriptor);
        }
    } else if (std::string_view(from).starts_with("/proc/self/fd/")) {
        ++counts.link_through_proc;
        if (faults.link_through_proc != 0) {
            return fails_with(faults.link_through_proc);
        }
    }
    return faults.linkat != 0 ? fails_with(faults.linkat) : calls::kRealCalls.linkat(from_dir, from, to_dir, to, flags);
}

int unlink_name(int dir, const char* name, int flags)
{
    return faults.unlink != 0 ? fails_with(faults.unlink) : calls::kRealCalls.unlinkat(dir, name, flags);
}

int close_fd(int fd)
{
    const int result = calls::kRealCalls.close(fd);
    return faults.close != 0 ? fails_with(faults.close) : result;
}

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

/// 300 kB that differ from byte to byte, so a lost or doubled chunk shows.
std::string sample_data()
{
    std::string data(300 * 1000, '\0');
    unsigned state = 12345;
    for (char& c : data) {
        state = state * 1103515245U + 12345U;
        c = static_cast<char>(state >> 16U);
    }
    return data;
}

/// Whether the file holds exactly `expected`; binary data is not printed.
::testing::AssertionResult holds(const fs::path& path, const std::string& expected)
{
    const std::string content = read_file(path);
    if (content == expected) {
        return ::testing::AssertionSuccess();
    }
    const auto first = std::mismatch(content.begin(), content.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure() << path << " holds " << content.size() << " bytes, not " << expected.size()
                                         << "; they differ from byte " << (first.first - content.begin());
}

std::string message_of(int error)
{
    return std::generic_category().message(error);
}

/// How a copy failure names the cause `error`.
std::string cause_of(int error)
{
    return messages::failure_cause(std::error_code(error, std::generic_category()));
}

class LinuxCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_over();
        calls::calls = {
            .open = open_file,
            .openat = open_in_folder,
            .openat2 = calls::kRealCalls.openat2,
            .stat = stat_path,
            .fstat = stat_open_file,
            .fstatat = stat_in_folder,
            .fstatfs = stat_file_system,
            .fcntl = calls::kRealCalls.fcntl,
            .getdents64 = calls::kRealCalls.getdents64,
            .read = read_some,
            .pread = calls::kRealCalls.pread,
            .write = write_some,
            .copy_file_range = offload,
            .sendfile = send_file,
            .fchmod = change_mode,
            .futimens = set_times,
            .utimensat = calls::kRealCalls.utimensat,
            .renameat2 = rename_at,
            .linkat = link_at,
            .unlinkat = unlink_name,
            .fdatasync = calls::kRealCalls.fdatasync,
            .fsync = calls::kRealCalls.fsync,
            .syncfs = calls::kRealCalls.syncfs,
            .posix_fadvise = advise,
            .sync = calls::kRealCalls.sync,
            .flock = calls::kRealCalls.flock,
            .close = close_fd,
            .getrlimit = calls::kRealCalls.getrlimit,
        };
        write_file(in / "a.jpg", data);
        ::chmod((in / "a.jpg").c_str(), 0640);
        const timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
        ::utimensat(AT_FDCWD, (in / "a.jpg").c_str(), times, 0);
    }

    void TearDown() override
    {
        calls::calls = calls::kRealCalls;
        calls::forget_refusals();
    }

    /// No faults, no counts, no memory of refused offloads, an empty output.
    void start_over()
    {
        faults = Faults{};
        counts = Counts{};
        interrupt_next = true;
        names_during_copy.clear();
        calls::forget_refusals();
        for (const auto& name : names_in(out.path())) {
            fs::remove(out / name);
        }
    }

    /// Copies in/a.jpg to out/`name`: "" when it succeeded, else the failure.
    std::string copy(const std::string& name = "a.jpg")
    {
        try {
            copied = copy_file_safely(in / "a.jpg", out / name, flag);
            return "";
        } catch (const FileError& e) {
            return e.what();
        }
    }

    const std::string data = sample_data();
    std::uint64_t copied = 0;
    TempDir in;
    TempDir out;
    CancelFlag flag;
};

TEST_F(LinuxCalls, RefusedOffloadGoesOnBySendfileForThisAndLaterCopies)
{
    for (const int refusal : {EXDEV, EINVAL, EOPNOTSUPP, ENOSYS}) {
        SCOPED_TRACE(message_of(refusal));
        start_over();
        faults.offload = refusal;
        EXPECT_EQ(copy("a.jpg"), "");
        EXPECT_TRUE(holds(out / "a.jpg", data));
        EXPECT_EQ(copied, data.size());
        EXPECT_EQ(counts.offload, 1);
        EXPECT_GE(counts.sendfile, 1);
        // The same pair of file systems is not asked again.
        EXPECT_EQ(copy("b.jpg"), "");
        EXPECT_TRUE(holds(out / "b.jpg", data));
        EXPECT_EQ(counts.offload, 1);
    }
}

TEST_F(LinuxCalls, RefusedSendfileGoesOnByReadAndWrite)
{
    for (const int refusal : {EINVAL, ENOSYS}) {
        SCOPED_TRACE(message_of(refusal));
        start_over();
        faults.offload = EXDEV;
        faults.sendfile = refusal;
        EXPECT_EQ(copy(), "");
        EXPECT_TRUE(holds(out / "a.jpg", data));
        EXPECT_EQ(copied, data.size());
        EXPECT_GE(counts.read, 1);
    }
}

TEST_F(LinuxCalls, InterruptedCallsAndPartialWritesAreRetried)
{
    struct Row {
        const char* path;
        int offload;
        int sendfile;
    };
    const Row rows[] = {{"offload", 0, 0}, {"sendfile", EXDEV, 0}, {"read and write", EXDEV, EINVAL}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        start_over();
        faults.offload = row.offload;
        faults.sendfile = row.sendfile;
        faults.interrupt = true;
        faults.write_limit = 1000;
        EXPECT_EQ(copy(), "");
        EXPECT_TRUE(holds(out / "a.jpg", data));
        EXPECT_EQ(copied, data.size());
    }
}

TEST_F(LinuxCalls, RealFailuresFailTheCopyAndLeaveNothing)
{
    struct Row {
        const char* call;
        void (*set)(Faults&);
        int error;
    };
    const Row rows[] = {
        {"copy_file_range", [](Faults& f) { f.offload = EIO; }, EIO},
        {"copy_file_range", [](Faults& f) { f.offload = ENOSPC; }, ENOSPC},
        {"sendfile",
         [](Faults& f) {
             f.offload = EXDEV;
             f.sendfile = EIO;
         },
         EIO},
        {"read",
         [](Faults& f) {
             f.offload = EXDEV;
             f.sendfile = EINVAL;
             f.read = EIO;
         },
         EIO},
        {"write",
         [](Faults& f) {
             f.offload = EXDEV;
             f.sendfile = EINVAL;
             f.write = ENOSPC;
         },
         ENOSPC},
        {"fchmod", [](Faults& f) { f.fchmod = EIO; }, EIO},
        {"futimens", [](Faults& f) { f.futimens = ENOSPC; }, ENOSPC},
        {"close", [](Faults& f) { f.close = EIO; }, EIO},
        {"renameat2",
         [](Faults& f) {
             f.unnamed = EOPNOTSUPP;
             f.renameat2 = EIO;
         },
         EIO},
        {"open of an unnamed file", [](Faults& f) { f.unnamed = ENOSPC; }, ENOSPC},
        {"linkat of an unnamed file", [](Faults& f) { f.linkat = ENOSPC; }, ENOSPC},
        {"linkat of a temporary file",
         [](Faults& f) {
             f.unnamed = EOPNOTSUPP;
             f.renameat2 = EINVAL;
             f.linkat = ENOSPC;
         },
         ENOSPC},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.call) + ": " + message_of(row.error));
        start_over();
        row.set(faults);
        EXPECT_EQ(copy(), cause_of(row.error));
        EXPECT_EQ(names_in(out.path()), std::vector<std::string>{});
    }
}

const char* name_of(OutputStop stop)
{
    switch (stop) {
    case OutputStop::None: return "none";
    case OutputStop::NoSpace: return "no space";
    case OutputStop::Unwritable: return "unwritable";
    case OutputStop::FolderDeleted: return "folder deleted";
    }
    return "?";
}

/// A failure says whether the output folder can take any copy after it: a
/// full drive or quota, a read-only drive, a drive gone, a folder that
/// refuses new files stop the run; a failure of one file, or one that may
/// be the source's (an I/O error, a dead mount while the output drive still
/// answers), does not.
TEST_F(LinuxCalls, AFailureTellsWhetherTheOutputFolderTakesMoreCopies)
{
    struct Row {
        const char* call;
        void (*set)(Faults&);
        int error;
        OutputStop stop;
    };
    const Row rows[] = {
        {"open of an unnamed file", [](Faults& f) { f.unnamed = ENOSPC; }, ENOSPC, OutputStop::NoSpace},
        {"open of an unnamed file", [](Faults& f) { f.unnamed = EDQUOT; }, EDQUOT, OutputStop::NoSpace},
        {"open of an unnamed file", [](Faults& f) { f.unnamed = EROFS; }, EROFS, OutputStop::Unwritable},
        {"open of an unnamed file", [](Faults& f) { f.unnamed = EACCES; }, EACCES, OutputStop::Unwritable},
        {"open of an unnamed file", [](Faults& f) { f.unnamed = ENOTCONN; }, ENOTCONN, OutputStop::Unwritable},
        {"open of an unnamed file", [](Faults& f) { f.unnamed = ENODEV; }, ENODEV, OutputStop::Unwritable},
        // fusefat refuses names outside ASCII so, one by one.
        {"open of an unnamed file", [](Faults& f) { f.unnamed = EPERM; }, EPERM, OutputStop::None},
        {"open of an unnamed file", [](Faults& f) { f.unnamed = EIO; }, EIO, OutputStop::None},
        {"copy_file_range", [](Faults& f) { f.offload = ENOSPC; }, ENOSPC, OutputStop::NoSpace},
        {"write",
         [](Faults& f) {
             f.offload = EXDEV;
             f.sendfile = EINVAL;
             f.write = EDQUOT;
         },
         EDQUOT, OutputStop::NoSpace},
        {"copy_file_range, the output drive answering", [](Faults& f) { f.offload = EIO; }, EIO, OutputStop::None},
        {"read of a source on a dead mount",
         [](Faults& f) {
             f.offload = EXDEV;
             f.sendfile = EINVAL;
             f.read = ENOTCONN;
         },
         ENOTCONN, OutputStop::None},
        {"copy_file_range, the output drive gone",
         [](Faults& f) {
             f.offload = ENOTCONN;
             f.statfs = ENOTCONN;
         },
         ENOTCONN, OutputStop::Unwritable},
        {"write, the output drive mounted read-only again",
         [](Faults& f) {
             f.offload = EXDEV;
             f.sendfile = EINVAL;
             f.write = EIO;
             f.read_only = true;
         },
         EIO, OutputStop::Unwritable},
        {"close", [](Faults& f) { f.close = EIO; }, EIO, OutputStop::None},
        {"futimens", [](Faults& f) { f.futimens = EROFS; }, EROFS, OutputStop::Unwritable},
        {"linkat of an unnamed file", [](Faults& f) { f.linkat = EROFS; }, EROFS, OutputStop::Unwritable},
        {"linkat of an unnamed file", [](Faults& f) { f.linkat = EACCES; }, EACCES, OutputStop::Unwritable},
        {"renameat2 of a temporary file",
         [](Faults& f) {
             f.unnamed = EOPNOTSUPP;
             f.renameat2 = ENOSPC;
         },
         ENOSPC, OutputStop::NoSpace},
        {"open of the source", [](Faults& f) { f.source_open = EACCES; }, EACCES, OutputStop::None},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.call) + ": " + message_of(row.error));
        start_over();
        faults.source = in / "a.jpg";
        row.set(faults);
        try {
            copy_file_safely(in / "a.jpg", out / "a.jpg", flag);
            ADD_FAILURE() << "copied";
        } catch (const FileError& e) {
            EXPECT_EQ(std::string(e.what()), cause_of(row.error));
            EXPECT_STREQ(name_of(e.stop()), name_of(row.stop));
        }
        EXPECT_EQ(names_in(out.path()), std::vector<std::string>{});
    }
}

/// Only "no such file" and "not a folder" say that a source is gone; a
/// source that is there but out of reach fails with its own cause, whether
/// it is opened by its path or, as a run opens it, within its folder below
/// the input folder.
TEST_F(LinuxCalls, OnlyAnAbsentSourceIsMissing)
{
    fs::create_directories(in / "locked");
    write_file(in / "locked" / "b.jpg");
    ::chmod((in / "locked").c_str(), 0666); // no search permission
    ::chmod(in.path().c_str(), 0755);
    ::chmod(out.path().c_str(), 0777);
    fs::create_symlink("loop.jpg", in / "loop.jpg");
    const auto missing = [](const fs::path& source) { return "원본 파일이 존재하지 않습니다: " + source.string(); };
    struct Row {
        const char* what;
        fs::path source;
        int injected; ///< an errno the open of the source fails with, 0 for none
        std::string failure;
        bool unprivileged = false;
    };
    const Row rows[] = {
        {"no such file", in / "gone.jpg", 0, missing(in / "gone.jpg")},
        {"not a folder", in / "a.jpg" / "b.jpg", 0, missing(in / "a.jpg" / "b.jpg")},
        {"a link to itself", in / "loop.jpg", 0, "순환 링크 (Too many levels of symbolic links)"},
        {"a folder without search permission", in / "locked" / "b.jpg", 0, "접근 권한 없음 (Permission denied)", true},
        {"a dead mount", in / "a.jpg", ENOTCONN, "연결 끊김 (Transport endpoint is not connected)"},
        {"a failing drive", in / "a.jpg", EIO, "입출력 오류 (Input/output error)"},
    };
    const auto by_path = [this](const fs::path& source) { copy_file_safely(source, out / "x.jpg", flag); };
    const auto through_the_tree = [this](const fs::path& source) {
        const SourceTree tree(in.path());
        platform::OutputFolder folder;
        std::error_code ec;
        folder.open(out.path(), ec);
        ASSERT_FALSE(ec) << ec.message();
        prepare_copy(source, folder, fs::path("x.jpg").native(), CopyFlush::None, &tree);
    };
    struct Way {
        const char* name;
        std::function<void(const fs::path&)> copy;
    };
    const Way ways[] = {
        {"by path", by_path},
        {"within its folder", through_the_tree},
    };
    std::string not_run;
    for (const Row& row : rows) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(row.what) + ", " + way.name);
            start_over();
            faults.source = row.source;
            faults.source_open = row.injected;
            const auto attempt = [&] {
                try {
                    way.copy(row.source);
                    return std::string("copied");
                } catch (const FileError& e) {
                    return std::string(e.what());
                }
            };
            if (row.unprivileged) {
                if (std::string missing_user = testing::missing_facility(testing::Facility::UnprivilegedUser);
                    !missing_user.empty()) {
                    not_run = std::string(row.what) + ": " + missing_user;
                    continue;
                }
                EXPECT_EQ(testing::run_unprivileged(attempt), row.failure);
            } else {
                EXPECT_EQ(attempt(), row.failure);
            }
            EXPECT_EQ(names_in(out.path()), std::vector<std::string>{});
        }
    }
    if (!not_run.empty()) {
        GTEST_SKIP() << "not tried: " << not_run;
    }
}

TEST_F(LinuxCalls, InterruptedCloseHasClosedTheFile)
{
    // Linux releases the descriptor even when close reports EINTR.
    faults.close = EINTR;
    EXPECT_EQ(copy(), "");
    EXPECT_TRUE(holds(out / "a.jpg", data));
}

// A copy is read back past the cache: with O_DIRECT, or where the file
// system takes none, with its cached pages dropped first. A copy that
// cannot be opened again fails its check with the cause; it never passes
// unread.
TEST_F(LinuxCalls, ACopyIsReadBackPastTheCacheOrFailsItsCheck)
{
    struct Case {
        const char* what;
        int direct_open;
        int reopen;
        int dropped_pages;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"O_DIRECT", 0, 0, 0, ""},
        {"no O_DIRECT", EINVAL, 0, 1, ""},
        {"no reopening", 0, EMFILE, 0, messages::failure_cause(std::make_error_code(std::errc::too_many_files_open))},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        start_over();
        faults.direct_open = row.direct_open;
        faults.reopen = row.reopen;
        platform::OutputFolder folder;
        std::error_code ec;
        folder.open(out.path(), ec);
        ASSERT_FALSE(ec) << ec.message();
        std::string failure;
        try {
            PendingCopy copy = prepare_copy(in / "a.jpg", folder, fs::path("a.jpg").native(), CopyFlush::EachFile,
                                            nullptr, CopyCheck::ReadBack);
            ExistingNames names;
            publish_copy(copy, folder, fs::path("a.jpg").native(), names);
        } catch (const CopyCheckError& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, row.failure);
        EXPECT_EQ(counts.dropped_pages, row.dropped_pages);
        EXPECT_EQ(names_in(out.path()),
                  row.failure.empty() ? std::vector<std::string>{"a.jpg"} : std::vector<std::string>{});
    }
}

TEST_F(LinuxCalls, CopyHasNoNameUntilItIsComplete)
{
    faults.watch = out.path();
    EXPECT_EQ(copy(), "");
    EXPECT_EQ(counts.unnamed, 1);
    EXPECT_EQ(names_during_copy, std::vector<std::string>{}) << "neither the target nor a temporary file";
    EXPECT_TRUE(holds(out / "a.jpg", data));
    EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"a.jpg"});
}

TEST_F(LinuxCalls, RefusedUnnamedFileGoesOnByTemporaryNameForThisAndLaterCopies)
{
    // FUSE, NFS, FAT and exFAT, and kernels before 3.11, answer with one
    // of these.
    for (const int refusal : {EOPNOTSUPP, EISDIR, EINVAL}) {
        SCOPED_TRACE(message_of(refusal));
        start_over();
        faults.unnamed = refusal;
        faults.watch = out.path();
        EXPECT_EQ(copy("a.jpg"), "");
        ASSERT_EQ(names_during_copy.size(), 1U);
        EXPECT_EQ(names_during_copy[0].rfind(".tmp_", 0), 0U);
        EXPECT_TRUE(holds(out / "a.jpg", data));
        // The same file system is not asked again.
        EXPECT_EQ(copy("b.jpg"), "");
        EXPECT_EQ(counts.unnamed, 1);
        EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    }
}

TEST_F(LinuxCalls, UnnamedFileIsNamedThroughProcWhenItsDescriptorCannotBe)
{
    // Before Linux 6.10 a link by descriptor needs a privilege; without it
    // the kernel answers as if there were no file.
    faults.link_by_descriptor = ENOENT;
    EXPECT_EQ(copy("a.jpg"), "");
    EXPECT_TRUE(holds(out / "a.jpg", data));
    EXPECT_EQ(copy("b.jpg"), "");
    EXPECT_TRUE(holds(out / "b.jpg", data));
    EXPECT_EQ(counts.link_by_descriptor, 1) << "the refusal is remembered";
    EXPECT_EQ(counts.link_through_proc, 2);
    EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

TEST_F(LinuxCalls, UnnamedFileThatCannotBeNamedIsCopiedAgainUnderATemporaryName)
{
    // No privilege and no /proc: the copy is made again the named way,
    // and later copies to that file system go that way at once.
    faults.link_by_descriptor = ENOENT;
    faults.link_through_proc = ENOENT;
    EXPECT_EQ(copy("a.jpg"), "");
    EXPECT_TRUE(holds(out / "a.jpg", data));
    EXPECT_EQ(copy("b.jpg"), "");
    EXPECT_TRUE(holds(out / "b.jpg", data));
    EXPECT_EQ(counts.unnamed, 1);
    EXPECT_EQ(names_in(out.path()), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

TEST_F(LinuxCalls, UnnamedFileNeverReplacesATakenName)
{
    for (const int link_by_descriptor : {0, ENOENT}) {
        SCOPED_TRACE(link_by_descriptor == 0 ? "by descriptor" : "through /proc");
        start_over();
        faults.link_by_descriptor = link_by_descriptor;
        write_file(out / "a.jpg", "someone else's");
        EXPECT_EQ(copy(), message_of(EEXIST));
        EXPECT_EQ(read_file(out / "a.jpg"), "someone else's");
        EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"a.jpg"});
    }
}

TEST_F(LinuxCalls, RenameWithoutNoReplaceFallsBackToALink)
{
    for (const int refusal : {EINVAL, ENOSYS}) {
        SCOPED_TRACE(message_of(refusal));
        start_over();
        faults.unnamed = EOPNOTSUPP;
        faults.renameat2 = refusal;
        EXPECT_EQ(copy(), "");
        EXPECT_EQ(counts.linkat, 1);
        EXPECT_TRUE(holds(out / "a.jpg", data));
        EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"a.jpg"});

        // The link refuses a name taken since the naming, as the rename would.
        start_over();
        faults.unnamed = EOPNOTSUPP;
        faults.renameat2 = refusal;
        write_file(out / "a.jpg", "someone else's");
        EXPECT_EQ(copy(), message_of(EEXIST));
        EXPECT_EQ(read_file(out / "a.jpg"), "someone else's");
        EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"a.jpg"});
    }
}

TEST_F(LinuxCalls, FileSystemWithoutLinksStillRenamesWithoutReplacing)
{
    // FAT, exFAT and many FUSE file systems know neither the flag nor hard
    // links; such a file system must still receive copies.
    for (const int refusal : {EPERM, EOPNOTSUPP, ENOSYS}) {
        SCOPED_TRACE(message_of(refusal));
        start_over();
        faults.unnamed = EOPNOTSUPP;
        faults.renameat2 = EINVAL;
        faults.linkat = refusal;
        EXPECT_EQ(copy(), "");
        EXPECT_TRUE(holds(out / "a.jpg", data));
        EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"a.jpg"});

        start_over();
        faults.unnamed = EOPNOTSUPP;
        faults.renameat2 = EINVAL;
        faults.linkat = refusal;
        write_file(out / "a.jpg", "someone else's");
        EXPECT_EQ(copy(), message_of(EEXIST));
        EXPECT_EQ(read_file(out / "a.jpg"), "someone else's");
        EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"a.jpg"});
    }
}

TEST_F(LinuxCalls, FailedRemovalKeepsTheFailureThatCausedIt)
{
    faults.unnamed = EOPNOTSUPP;
    faults.renameat2 = EIO;
    faults.unlink = EACCES;
    EXPECT_EQ(copy(), cause_of(EIO));
    const auto left = names_in(out.path());
    ASSERT_EQ(left.size(), 1U) << "the temporary file stays when it cannot go";
    EXPECT_EQ(left[0].rfind(".tmp_", 0), 0U);
}

TEST_F(LinuxCalls, RefusedPermissionsOrTimesKeepTheCopy)
{
    // FAT, exFAT and many FUSE and network file systems cannot store the
    // mode or the times and say so with one of these.
    struct Which {
        const char* calls;
        bool mode;
        bool times;
    };
    const Which refused[] = {{"fchmod", true, false}, {"futimens", false, true}, {"both", true, true}};
    for (const int error : {EPERM, EOPNOTSUPP, ENOSYS, EINVAL}) {
        for (const Which& which : refused) {
            SCOPED_TRACE(std::string(which.calls) + ": " + message_of(error));
            start_over();
            faults.fchmod = which.mode ? error : 0;
            faults.futimens = which.times ? error : 0;
            EXPECT_EQ(copy(), "");
            EXPECT_TRUE(holds(out / "a.jpg", data));
            struct stat st {};
            ASSERT_EQ(::stat((out / "a.jpg").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, which.mode ? 0600U : 0640U);
            EXPECT_EQ(st.st_mtim.tv_sec == 1200000000, !which.times) << "a refused mode must not stop the times";
            EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"a.jpg"});
        }
    }
}

TEST_F(LinuxCalls, SourceThatReportsNoSizeIsReadToItsEnd)
{
    // procfs, sysfs and some FUSE file systems report 0 for files with data,
    // and the kernel's offload finds nothing to copy in them.
    faults.zero_size = true;
    EXPECT_EQ(copy(), "");
    EXPECT_TRUE(holds(out / "a.jpg", data));
    EXPECT_EQ(copied, data.size());
    EXPECT_EQ(counts.offload, 0);
}

TEST_F(LinuxCalls, SourceGrowingDuringTheCopyIsCopiedToItsEnd)
{
    struct Row {
        const char* path;
        int offload;
        int sendfile;
    };
    const Row rows[] = {{"offload", 0, 0}, {"sendfile", EXDEV, 0}, {"read and write", EXDEV, EINVAL}};
    const std::string growth(70000, 'g');
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        start_over();
        write_file(in / "a.jpg", data);
        faults.offload = row.offload;
        faults.sendfile = row.sendfile;
        faults.grow = in / "a.jpg";
        faults.growth = growth;
        EXPECT_EQ(copy(), "");
        EXPECT_TRUE(faults.grow.empty()) << "the source did not grow";
        EXPECT_TRUE(holds(out / "a.jpg", data + growth));
        EXPECT_EQ(copied, data.size() + growth.size());
    }
}

TEST_F(LinuxCalls, FileSystemWithShorterNamesTakesTheShortTemporaryName)
{
    // eCryptfs, for one, keeps names to 143 bytes: a 140-byte name fits,
    // the same name behind ".tmp_{32 hex}_" does not.
    faults.unnamed = EOPNOTSUPP;
    faults.name_limit = 143;
    const std::string name = std::string(136, 'n') + ".jpg";
    EXPECT_EQ(copy(name), "");
    EXPECT_TRUE(holds(out / name, data));
    EXPECT_EQ(names_in(out.path()), std::vector<std::string>{name});
}

/// A file system that keeps shorter names than it says (eCryptfs says 255
/// and keeps 143): a numbered name it refuses as too long is cut shorter
/// until it fits, whether the copy is named from an unnamed or a temporary
/// file, and the folder keeps the lower limit for the later names.
TEST_F(LinuxCalls, ANumberedNameRefusedAsTooLongIsCutShorterUntilItFits)
{
    const std::string name = std::string(137, 'n') + ".jpg";
    const std::string stem = std::string(135, 'n');
    const std::vector<std::string> chosen = {name, stem + "_001.jpg", stem + "_002.jpg"};
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed files" : "temporary files");
        start_over();
        faults.unnamed = unnamed ? 0 : EOPNOTSUPP;
        faults.name_limit = 143;
        platform::OutputFolder folder;
        std::error_code ec;
        folder.open(out.path(), ec);
        ASSERT_FALSE(ec) << ec.message();
        ExistingNames names;
        for (const std::string& expected : chosen) {
            PendingCopy copy = prepare_copy(in / "a.jpg", folder, name, CopyFlush::None);
            EXPECT_EQ(publish_copy(copy, folder, name, names).target_path.filename().string(), expected);
            EXPECT_TRUE(holds(out / expected, data));
        }
        EXPECT_EQ(folder.name_limit().units, 143U);
        std::vector<std::string> sorted = chosen;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(names_in(out.path()), sorted);
    }
}

/// A name that cannot be cut short enough (its extension alone passes the
/// limit) fails as too long, leaving nothing.
TEST_F(LinuxCalls, ANameThatCannotBeCutShortEnoughFailsAsTooLong)
{
    faults.name_limit = 10;
    const std::string name = "a.verylongextension";
    platform::OutputFolder folder;
    std::error_code ec;
    folder.open(out.path(), ec);
    ASSERT_FALSE(ec) << ec.message();
    ExistingNames names;
    PendingCopy copy = prepare_copy(in / "a.jpg", folder, name, CopyFlush::None);
    try {
        publish_copy(copy, folder, name, names);
        ADD_FAILURE() << "named";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), cause_of(ENAMETOOLONG));
    }
    copy = PendingCopy{};
    EXPECT_EQ(names_in(out.path()), std::vector<std::string>{});
}

TEST_F(LinuxCalls, SourceIsReadInBlockingMode)
{
    // The source is opened so that a pipe cannot block the open; a file
    // system that honours that flag on files would then refuse reads.
    faults.offload = EXDEV;
    faults.sendfile = EINVAL;
    faults.honour_nonblocking = true;
    EXPECT_EQ(copy(), "");
    EXPECT_TRUE(holds(out / "a.jpg", data));
}

long no_openat2(int /*dirfd*/, const char* /*path*/, open_how* /*how*/, size_t /*size*/)
{
    errno = ENOSYS;
    return -1;
}

/// A kernel or sandbox without openat2: folders below a handle are opened
/// one at a time, still never through a link, and the refusal is
/// remembered.
TEST(LinuxFolders, WithoutOpenat2FoldersBelowAreOpenedOneAtATime)
{
    const TempDir top;
    write_file(top / "a" / "b" / "c.jpg", "image");
    fs::create_symlink(top / "a", top / "link");
    std::error_code ec;
    const platform::OpenFile root = platform::open_folder(top.path(), ec);
    ASSERT_FALSE(ec);
    int asked = 0;
    static int* asked_at = nullptr;
    asked_at = &asked;
    calls::calls.openat2 = [](int dirfd, const char* path, open_how* how, size_t size) {
        ++*asked_at;
        return no_openat2(dirfd, path, how, size);
    };
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_TRUE(platform::open_folder_below(root, "a/b", ec).is_open()) << ec.message();
        EXPECT_FALSE(platform::open_folder_below(root, "link/b", ec).is_open());
        EXPECT_EQ(ec, std::errc::not_a_directory);
        EXPECT_FALSE(platform::open_folder_below(root, "a/b/c.jpg", ec).is_open());
        EXPECT_EQ(ec, std::errc::not_a_directory);
    }
    calls::calls = calls::kRealCalls;
    calls::forget_refusals();
    EXPECT_EQ(asked, 1) << "asked once, then remembered";
}

/// Descriptors seen through the table: open now, and closed without having
/// been opened through it.
std::set<int> table_open;
std::vector<int> closed_unseen;

int seen_open(int fd)
{
    if (fd >= 0) {
        table_open.insert(fd);
    }
    return fd;
}

/// Every descriptor the layer opens, by a long path, in a walk with and
/// without openat2, and in a listing, it opens and closes through the table:
/// a test's stand-in misses none of them.
/// A file system whose listings give no kinds (DT_UNKNOWN) makes the scan
/// look at each entry; where that look fails, the entry is named in an
/// error record and counted with the folders not read, never dropped
/// without a word: it may be a folder of photos.
TEST(LinuxFolders, AnEntryWhoseKindCannotBeToldIsReported)
{
    const TempDir top;
    write_file(top / "in" / "seen.jpg");
    write_file(top / "in" / "hidden" / "deep.jpg");
    calls::calls.getdents64 = [](int fd, void* buffer, size_t size) {
        const ssize_t n = calls::kRealCalls.getdents64(fd, buffer, size);
        for (ssize_t at = 0; at < n;) {
            auto* entry = reinterpret_cast<struct dirent64*>(static_cast<char*>(buffer) + at);
            entry->d_type = DT_UNKNOWN;
            at += entry->d_reclen;
        }
        return n;
    };
    calls::calls.fstatat = [](int dir, const char* name, struct stat* st, int flags) {
        if (std::string_view(name) == "hidden") {
            errno = EIO;
            return -1;
        }
        return calls::kRealCalls.fstatat(dir, name, st, flags);
    };
    TaskEventChannel channel;
    const CancelFlag never;
    const SourceTree tree(top / "in");
    const ImageList found = scan_images(tree, top / "out", SUPPORTED_EXTENSIONS, never, channel);
    calls::calls = calls::kRealCalls;
    std::vector<std::string> paths(found.begin(), found.end());
    EXPECT_EQ(paths, std::vector<std::string>{(top / "in" / "seen.jpg").string()});
    EXPECT_EQ(found.unreadable_folder_count(), 1);
    EXPECT_EQ(
        testing::log_lines(testing::drain(channel)),
        std::vector<std::string>{fmt::format("ERROR 항목 확인 실패: {} ({})", (top / "in" / "hidden").string(),
                                             messages::failure_cause(std::make_error_code(std::errc::io_error)))});
}

TEST(LinuxFolders, EveryDescriptorIsOpenedAndClosedThroughTheTable)
{
    const TempDir top;
    write_file(top / "in" / "a" / "b" / "c.jpg", "image");
    const std::vector<std::string> folders(2 * testing::path_limit() / 200, std::string(190, 'd'));
    testing::create_file_below(top / "in", folders, "long.jpg");
    calls::calls.open = [](const char* path, int flags, mode_t mode) {
        return seen_open(calls::kRealCalls.open(path, flags, mode));
    };
    calls::calls.openat = [](int dir, const char* name, int flags, mode_t mode) {
        return seen_open(calls::kRealCalls.openat(dir, name, flags, mode));
    };
    calls::calls.close = [](int fd) {
        if (table_open.erase(fd) == 0) {
            closed_unseen.push_back(fd);
        }
        return calls::kRealCalls.close(fd);
    };
    for (const bool with_openat2 : {true, false}) {
        SCOPED_TRACE(with_openat2 ? "with openat2" : "without openat2");
        table_open.clear();
        closed_unseen.clear();
        fs::remove_all(top / "out");
        fs::create_directory(top / "out");
        calls::calls.openat2 = no_openat2;
        if (with_openat2) {
            calls::calls.openat2 = [](int dirfd, const char* path, open_how* how, size_t size) {
                const long fd = calls::kRealCalls.openat2(dirfd, path, how, size);
                return static_cast<long>(seen_open(static_cast<int>(fd)));
            };
        }
        {
            TaskEventChannel channel;
            const CancelFlag never;
            const SourceTree tree(top / "in");
            const ImageList found = scan_images(tree, top / "out", SUPPORTED_EXTENSIONS, never, channel);
            ASSERT_EQ(found.size(), 2U);
            for (const PathString& path : found) {
                const fs::path source(path);
                copy_file_safely(source, top / "out" / source.filename(), never);
            }
            // A listing of the process's own descriptors.
            static_cast<void>(platform::free_descriptors());
        }
        EXPECT_EQ(closed_unseen, std::vector<int>{}) << "closed through the table, opened around it";
        EXPECT_EQ(table_open, std::set<int>{}) << "opened through the table, closed around it";
        calls::forget_refusals();
    }
    calls::calls = calls::kRealCalls;
}

} // namespace
} // namespace pelmora
