// Linux side of the platform layer: POSIX calls plus the Linux-only fast paths.

#include "fs.hpp"

#include "linux_calls.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace pelmora::platform {

namespace linux_calls {

namespace {

// open and fcntl take a variable argument list; these give them the fixed
// shape of the table.
int open_with_mode(const char* path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

int openat_with_mode(int dir, const char* name, int flags, mode_t mode)
{
    return ::openat(dir, name, flags, mode);
}

int fcntl_with_int(int fd, int command, int argument)
{
    return ::fcntl(fd, command, argument);
}

// glibc's takes the resource as an enumeration of its own.
int getrlimit_of(int resource, struct rlimit* limit)
{
    return ::getrlimit(static_cast<__rlimit_resource>(resource), limit);
}

// glibc has no wrapper for it.
long openat2_call(int dirfd, const char* path, open_how* how, size_t size)
{
    return ::syscall(SYS_openat2, dirfd, path, how, size);
}

} // namespace

const Calls kRealCalls = {
    .open = open_with_mode,
    .openat = openat_with_mode,
    .openat2 = openat2_call,
    .stat = ::stat,
    .fstat = ::fstat,
    .fstatat = ::fstatat,
    .fstatfs = ::fstatfs,
    .fcntl = fcntl_with_int,
    .getdents64 = ::getdents64,
    .read = ::read,
    .pread = ::pread,
    .write = ::write,
    .copy_file_range = ::copy_file_range,
    .sendfile = ::sendfile,
    .fchmod = ::fchmod,
    .futimens = ::futimens,
    .utimensat = ::utimensat,
    .renameat2 = ::renameat2,
    .linkat = ::linkat,
    .unlinkat = ::unlinkat,
    .fdatasync = ::fdatasync,
    .fsync = ::fsync,
    .syncfs = ::syncfs,
    .posix_fadvise = ::posix_fadvise,
    .sync = ::sync,
    .flock = ::flock,
    .close = ::close,
    .getrlimit = getrlimit_of,
};

Calls calls = kRealCalls;

} // namespace linux_calls

namespace {

using linux_calls::calls;

/// Resolves a path longer than the kernel takes in one call (PATH_MAX) by
/// opening its leading folders piece by piece, so a very deep tree stays
/// reachable. Calls `at(dirfd, rest)` with the folder that holds the last
/// piece; errno is kept from the failing call.
template <typename Call>
int at_long_path(const char* path, Call at)
{
    std::string_view rest(path);
    int dirfd = AT_FDCWD;
    while (rest.size() >= PATH_MAX) {
        const std::size_t cut = rest.rfind('/', PATH_MAX - 1);
        if (cut == std::string_view::npos || cut == 0) {
            if (dirfd != AT_FDCWD) {
                calls.close(dirfd);
            }
            errno = ENAMETOOLONG;
            return -1;
        }
        const std::string head(rest.substr(0, cut));
        const int next = calls.openat(dirfd, head.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        const int open_error = errno;
        if (dirfd != AT_FDCWD) {
            calls.close(dirfd);
        }
        if (next < 0) {
            errno = open_error;
            return -1;
        }
        dirfd = next;
        rest.remove_prefix(cut + 1);
    }
    const int result = at(dirfd, std::string(rest).c_str());
    const int call_error = errno;
    if (dirfd != AT_FDCWD) {
        calls.close(dirfd);
    }
    errno = call_error;
    return result;
}

/// open(2) that also reaches paths longer than PATH_MAX.
int open_path(const char* path, int flags, mode_t mode = 0)
{
    const int fd = calls.open(path, flags, mode);
    if (fd >= 0 || errno != ENAMETOOLONG) {
        return fd;
    }
    return at_long_path(path,
                        [flags, mode](int dirfd, const char* name) { return calls.openat(dirfd, name, flags, mode); });
}

/// stat(2) that also reaches paths longer than PATH_MAX.
int stat_path(const char* path, struct stat& st)
{
    const int result = calls.stat(path, &st);
    if (result == 0 || errno != ENAMETOOLONG) {
        return result;
    }
    return at_long_path(path, [&st](int dirfd, const char* name) { return calls.fstatat(dirfd, name, &st, 0); });
}

} // namespace

std::filesystem::path path_from_utf8(std::string_view utf8)
{
    return std::filesystem::path(std::string(utf8));
}

std::string to_utf8(PathView native)
{
    return std::string(native);
}

namespace {

EntryType type_from_mode(mode_t mode) noexcept
{
    if (S_ISDIR(mode)) {
        return EntryType::Directory;
    }
    if (S_ISREG(mode)) {
        return EntryType::Regular;
    }
    if (S_ISLNK(mode)) {
        return EntryType::Symlink;
    }
    return EntryType::Other;
}

EntryType type_from_dirent(int dirfd, const dirent64* ent, std::error_code& type_error) noexcept
{
    switch (ent->d_type) {
    case DT_DIR: return EntryType::Directory;
    case DT_REG: return EntryType::Regular;
    case DT_LNK: return EntryType::Symlink;
    case DT_UNKNOWN: break;
    default: return EntryType::Other;
    }
    // Some file systems leave the type out of the listing: ask for this
    // entry alone, without following a link.
    struct stat st {};
    if (calls.fstatat(dirfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        type_error.assign(errno, std::generic_category());
        return EntryType::Unknown;
    }
    return type_from_mode(st.st_mode);
}

/// Inode 0 marks a file system that gives no usable file numbers.
std::optional<FileIdentity> identity_from(const struct stat& st) noexcept
{
    if (st.st_ino == 0) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool is_dot_or_dot_dot(const char* name) noexcept
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

} // namespace

// The listing reads the kernel's records itself rather than through
// opendir/readdir: opendir checks the folder with an fstat whose result it
// keeps to itself, and the walk needs that result (the folder's identity)
// to recognise the output folder under any path at no extra cost.
struct DirectoryListing::State {
    static constexpr std::size_t kBufferSize = 32 * 1024; ///< what glibc's readdir uses

    int fd = -1;
    bool owns_fd = false;                 ///< false while listing a caller's handle
    std::optional<FileIdentity> identity; ///< of the open folder
    std::unique_ptr<char[]> buffer;
    std::size_t offset = 0; ///< the next record in `buffer`
    std::size_t filled = 0; ///< bytes of records in `buffer`

    /// Takes the folder `opened` (or the failure of its open); `owned` when
    /// the listing is to close it.
    void take(int opened, bool owned, std::error_code& ec)
    {
        struct stat st {};
        // A caller's handle that is no descriptor fails the fstat (EBADF).
        if ((owned && opened < 0) || calls.fstat(opened, &st) != 0) {
            ec.assign(errno, std::generic_category());
            if (opened >= 0 && owned) {
                calls.close(opened);
            }
            return;
        }
        if (!buffer) {
            buffer = std::make_unique<char[]>(kBufferSize);
        }
        fd = opened;
        owns_fd = owned;
        identity = identity_from(st);
    }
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
    state_->take(open_path(dir.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC), true, ec);
}

void DirectoryListing::open(const OutputFolder& folder, std::error_code& ec)
{
    close();
    ec.clear();
    // A descriptor of its own: a listing reads from its position onwards.
    state_->take(calls.openat(static_cast<int>(folder.native()), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0), true, ec);
}

void DirectoryListing::open(const OpenFile& folder, PathView /*name*/, std::error_code& ec)
{
    close();
    ec.clear();
    state_->take(static_cast<int>(folder.native()), false, ec);
}

bool DirectoryListing::next(DirEntry& entry, std::error_code& ec)
{
    ec.clear();
    State& state = *state_;
    if (state.fd < 0) {
        ec = std::make_error_code(std::errc::bad_file_descriptor);
        return false;
    }
    for (;;) {
        if (state.offset >= state.filled) {
            const ssize_t n = calls.getdents64(state.fd, state.buffer.get(), State::kBufferSize);
            // A folder deleted while open may answer ENOENT: that is its end.
            if (n < 0 && errno != ENOENT) {
                ec.assign(errno, std::generic_category());
                return false;
            }
            if (n <= 0) {
                return false;
            }
            state.offset = 0;
            state.filled = static_cast<std::size_t>(n);
        }
        // The kernel aligns every record for its type within the buffer.
        const auto* ent = reinterpret_cast<const dirent64*>(state.buffer.get() + state.offset);
        state.offset += ent->d_reclen;
        if (is_dot_or_dot_dot(ent->d_name)) {
            continue;
        }
        entry.name.assign(ent->d_name);
        entry.type_error.clear();
        entry.type = type_from_dirent(state.fd, ent, entry.type_error);
        return true;
    }
}

void DirectoryListing::close() noexcept
{
    if (state_->fd >= 0 && state_->owns_fd) {
        calls.close(state_->fd);
    }
    state_->fd = -1;
    state_->owns_fd = false;
    state_->identity.reset();
    state_->offset = 0;
    state_->filled = 0;
}

std::optional<FileIdentity> DirectoryListing::open_identity() const noexcept
{
    return state_->fd >= 0 ? state_->identity : std::nullopt;
}

bool DirectoryListing::link_leads_to_folder(PathView name) const noexcept
{
    try {
        const std::string entry(name);
        struct stat st {};
        return state_->fd >= 0 && calls.fstatat(state_->fd, entry.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool DirectoryListing::is_open_on(const FolderMark& mark) const noexcept
{
    // Both identities come from the open folders themselves, so a mount
    // point shows the folder mounted there, not the one it covers.
    return state_->fd >= 0 && state_->identity == mark.identity;
}

namespace {

std::error_code errno_code(int error) noexcept
{
    return {error, std::generic_category()};
}

int fd_of(const OpenFile& file) noexcept
{
    return static_cast<int>(file.native());
}

/// File systems, or pairs of them, on which the kernel refused a fast path
/// once: later copies there go the slower way at once instead of failing
/// over on every file. Asking costs no lock while nothing was ever refused.
/// Never destroyed, so a worker that outlives `main` still finds it.
template <typename Key>
class Refusals {
public:
    static Refusals& instance()
    {
        static auto* refusals = new Refusals;
        return *refusals;
    }
    [[nodiscard]] bool any() const noexcept { return any_.load(std::memory_order_acquire); }
    [[nodiscard]] bool contains(const Key& key) const
    {
        const std::lock_guard lock(mutex_);
        return keys_.count(key) != 0;
    }
    void add(const Key& key)
    {
        const std::lock_guard lock(mutex_);
        keys_.insert(key);
        any_.store(true, std::memory_order_release);
    }
    void clear()
    {
        const std::lock_guard lock(mutex_);
        keys_.clear();
        any_.store(false, std::memory_order_release);
    }

private:
    mutable std::mutex mutex_;
    std::set<Key> keys_;
    std::atomic<bool> any_{false};
};

/// (source, destination) devices where copy_file_range was refused.
using RefusedDevicePairs = Refusals<std::pair<dev_t, dev_t>>;
/// Devices whose file systems cannot make unnamed files.
using NoUnnamedFiles = Refusals<dev_t>;

/// How an unnamed file is given its name: by its descriptor, which needs a
/// privilege before Linux 6.10, or through its entry in /proc.
std::atomic<bool> link_through_proc{false};

/// Whether the kernel has openat2 (Linux 5.6 and later, unless a sandbox
/// refuses it): cleared by the first refusal.
std::atomic<bool> has_openat2{true};

bool is_refusal(int error) noexcept
{
    return error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS;
}

/// How a file system says that it cannot store a mode or times at all:
/// FAT and exFAT, many FUSE and network file systems. The data is what the
/// user asked for, so the copy keeps it without them, as `cp -p` does.
/// (ENOTSUP is EOPNOTSUPP on Linux.)
bool cannot_hold_metadata(int error) noexcept
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

dev_t device_of(int fd) noexcept
{
    struct stat st {};
    return calls.fstat(fd, &st) == 0 ? st.st_dev : dev_t{};
}

/// The source is opened non-blocking, so that a pipe cannot hold the open;
/// a file system that honours the flag on files answers a read with EAGAIN
/// instead of waiting. Whether a failed data call is to be made again:
/// after an interruption, and once after such an EAGAIN, with the source
/// made blocking. A file system that never honours the flag costs nothing.
bool call_again(int error, int in, bool& made_blocking) noexcept
{
    if (error == EINTR) {
        return true;
    }
    if (error != EAGAIN || made_blocking) {
        return false;
    }
    made_blocking = true;
    // No other status flag was set at the open, so none is lost.
    return calls.fcntl(in, F_SETFL, 0) == 0;
}

/// The most one kernel copy call is asked for.
constexpr std::uint64_t kLargestCall = std::uint64_t{1} << 30;

/// What the next call is asked for: the bytes still expected from the size
/// read at the open, and once they are through, as much again as the end of
/// the file allows. A file may have grown since, and only the end of the
/// file, not its size, tells that the copy is complete.
/// With a meter, a call is asked for no more than this: a large file then
/// tells how far it has come a few times a second even on a slow drive.
constexpr std::uint64_t kLargestMeteredCall = std::uint64_t{8} << 20;

/// Where a copy tells its `CopyMeter` of its bytes: those of a slower way
/// the copy was handed over to come after the `before` it had copied.
struct MeterAt {
    CopyMeter* meter = nullptr;
    std::uint64_t before = 0;

    /// Tells the meter of `copied` bytes of `expected`; false (with `ec`
    /// set) when the copy is to stop there.
    bool tell(std::uint64_t copied, std::uint64_t expected, std::error_code& ec) const noexcept
    {
        if (meter == nullptr || meter->copied(before + copied) || copied >= expected) {
            return true;
        }
        ec = std::make_error_code(std::errc::operation_canceled);
        return false;
    }
    [[nodiscard]] MeterAt after(std::uint64_t copied) const noexcept { return {meter, before + copied}; }
    [[nodiscard]] std::uint64_t largest_call() const noexcept
    {
        return meter != nullptr ? kLargestMeteredCall : kLargestCall;
    }
};

std::size_t next_request(std::uint64_t expected, std::uint64_t copied, std::uint64_t largest) noexcept
{
    return static_cast<std::size_t>(copied < expected ? std::min(expected - copied, largest) : largest);
}

std::uint64_t still_expected(std::uint64_t expected, std::uint64_t copied) noexcept
{
    return copied < expected ? expected - copied : 0;
}

/// Plain reads and writes up to the end of the source: the path that every
/// file system supports.
std::uint64_t copy_by_read_write(int in, int out, std::uint64_t expected, std::error_code& ec, MeterAt meter)
{
    const auto size = static_cast<std::size_t>(std::clamp<std::uint64_t>(expected, 64U << 10, 1U << 20));
    const auto buffer = std::make_unique_for_overwrite<char[]>(size);
    std::uint64_t copied = 0;
    bool made_blocking = false;
    for (;;) {
        const ssize_t n = calls.read(in, buffer.get(), size);
        if (n < 0) {
            const int error = errno;
            if (call_again(error, in, made_blocking)) {
                continue;
            }
            ec = errno_code(error);
            return copied;
        }
        if (n == 0) {
            return copied;
        }
        std::size_t written = 0;
        while (written < static_cast<std::size_t>(n)) {
            const ssize_t w = calls.write(out, buffer.get() + written, static_cast<std::size_t>(n) - written);
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                ec = errno_code(errno);
                return copied + written;
            }
            written += static_cast<std::size_t>(w);
        }
        copied += static_cast<std::uint64_t>(n);
        if (!meter.tell(copied, expected, ec)) {
            return copied;
        }
    }
}

/// Calls `transfer(bytes asked for)` until the source ends. A failure that
/// `hand_over(error, copied)` takes (it gives back nothing otherwise) leaves
/// the rest to the slower way it ran.
template <typename Transfer, typename HandOver>
std::uint64_t copy_in_chunks(int in, std::uint64_t expected, std::error_code& ec, MeterAt meter, Transfer transfer,
                             HandOver hand_over)
{
    std::uint64_t copied = 0;
    bool made_blocking = false;
    for (;;) {
        const ssize_t n = transfer(next_request(expected, copied, meter.largest_call()));
        if (n < 0) {
            const int error = errno;
            if (call_again(error, in, made_blocking)) {
                continue;
            }
            if (const std::optional<std::uint64_t> rest = hand_over(error, copied)) {
                return copied + *rest;
            }
            ec = errno_code(error);
            return copied;
        }
        if (n == 0) {
            return copied;
        }
        copied += static_cast<std::uint64_t>(n);
        if (!meter.tell(copied, expected, ec)) {
            return copied;
        }
    }
}

std::uint64_t copy_by_sendfile(int in, int out, std::uint64_t expected, std::error_code& ec, MeterAt meter)
{
    return copy_in_chunks(
        in, expected, ec, meter, [in, out](std::size_t request) { return calls.sendfile(out, in, nullptr, request); },
        [in, out, expected, &ec, meter](int error, std::uint64_t copied) -> std::optional<std::uint64_t> {
            if (copied == 0 && (error == EINVAL || error == ENOSYS)) {
                return copy_by_read_write(in, out, expected, ec, meter);
            }
            return std::nullopt;
        });
}

/// A folder is told apart later, by its own failure.
bool is_plain_file_or_folder(mode_t mode) noexcept
{
    return S_ISREG(mode) || S_ISDIR(mode);
}

} // namespace

void linux_calls::forget_refusals()
{
    RefusedDevicePairs::instance().clear();
    NoUnnamedFiles::instance().clear();
    link_through_proc.store(false);
    has_openat2.store(true);
}

void OpenFile::close(std::error_code& ec) noexcept
{
    ec.clear();
    if (native_ == kInvalid) {
        return;
    }
    const int fd = static_cast<int>(std::exchange(native_, kInvalid));
    // Linux always releases the descriptor, even when close reports EINTR:
    // retrying could close a descriptor another thread just received.
    if (calls.close(fd) != 0 && errno != EINTR) {
        ec = errno_code(errno);
    }
}

namespace {

/// The work of `open_source`, where `open(flags)` opens the file and
/// `look(st)` stats it, links followed, by path or within a folder.
template <typename Open, typename Look>
OpenFile open_source_with(Open open, Look look, SourceInfo& info, SourceProblem& problem, std::error_code& ec)
{
    ec.clear();
    problem = SourceProblem::None;
    // Non-blocking, so that a pipe without a writer (or a device that waits
    // for one) cannot hold the open, and the run with it, for ever. The
    // data calls make a file blocking again where that matters.
    const int fd = open(O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        ec = errno_code(error);
        // Only these two say that nothing is there. Any other failure (a
        // dead mount, a folder without search permission, a link loop, a
        // failing drive) is reported with its own cause.
        if (error == ENOENT || error == ENOTDIR) {
            problem = SourceProblem::Missing;
            return {};
        }
        // A socket never opens (ENXIO), nor a device on a file system
        // mounted without devices: what it is says more than why.
        struct stat st {};
        const bool special = look(st) == 0 && !is_plain_file_or_folder(st.st_mode);
        problem = special ? SourceProblem::NotRegular : SourceProblem::Failed;
        return {};
    }
    OpenFile file(fd);
    struct stat st {};
    if (calls.fstat(fd, &st) != 0) {
        ec = errno_code(errno);
        problem = SourceProblem::Failed;
        return {};
    }
    if (!is_plain_file_or_folder(st.st_mode)) {
        problem = SourceProblem::NotRegular;
        return {};
    }
    info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    info.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    info.is_directory = S_ISDIR(st.st_mode);
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.access_time = {st.st_atim.tv_sec, st.st_atim.tv_nsec};
    info.modification_time = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    return file;
}

} // namespace

OpenFile open_source(const std::filesystem::path& path, SourceInfo& info, SourceProblem& problem, std::error_code& ec)
{
    return open_source_with([&path](int flags) { return open_path(path.c_str(), flags); },
                            [&path](struct stat& st) { return stat_path(path.c_str(), st); }, info, problem, ec);
}

OpenFile open_source(const OpenFile& folder, PathView name, SourceInfo& info, SourceProblem& problem,
                     std::error_code& ec)
{
    const int dirfd = fd_of(folder);
    const std::string entry(name);
    return open_source_with([dirfd, &entry](int flags) { return calls.openat(dirfd, entry.c_str(), flags, 0); },
                            [dirfd, &entry](struct stat& st) { return calls.fstatat(dirfd, entry.c_str(), &st, 0); },
                            info, problem, ec);
}

namespace {

constexpr int kFolderFlags = O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC;

/// How an open that must not pass a link says that it met one, or a file
/// where a folder was expected.
bool means_not_a_folder(int error) noexcept
{
    return error == ELOOP || error == ENOTDIR || error == EXDEV;
}

OpenFile folder_or_failure(int fd, std::error_code& ec)
{
    if (fd >= 0) {
        return OpenFile(fd);
    }
    const int error = errno;
    ec = means_not_a_folder(error) ? std::make_error_code(std::errc::not_a_directory) : errno_code(error);
    return {};
}

} // namespace

OpenFile open_folder(const std::filesystem::path& path, std::error_code& ec)
{
    ec.clear();
    const int fd = open_path(path.c_str(), kFolderFlags);
    if (fd < 0) {
        ec = errno_code(errno);
        return {};
    }
    return OpenFile(fd);
}

OpenFile open_subfolder(const OpenFile& parent, PathView name, std::error_code& ec)
{
    ec.clear();
    const std::string entry(name);
    return folder_or_failure(calls.openat(fd_of(parent), entry.c_str(), kFolderFlags | O_NOFOLLOW, 0), ec);
}

OpenFile open_folder_below(const OpenFile& top, PathView relative, std::error_code& ec)
{
    ec.clear();
    const std::string path(relative);
    if (path.empty()) {
        return folder_or_failure(calls.openat(fd_of(top), ".", kFolderFlags, 0), ec);
    }
    if (has_openat2.load(std::memory_order_relaxed)) {
        // One call, which the kernel refuses as soon as any component is a
        // link (magic links of /proc included) or leads out of `top`.
        open_how how{};
        how.flags = static_cast<std::uint64_t>(kFolderFlags);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
        const long fd = calls.openat2(fd_of(top), path.c_str(), &how, sizeof how);
        if (fd >= 0) {
            return OpenFile(static_cast<int>(fd));
        }
        // A kernel or sandbox without it; a path too long for one call.
        const int error = errno;
        if (error != ENOSYS && error != EPERM && error != E2BIG && error != ENAMETOOLONG) {
            errno = error;
            return folder_or_failure(-1, ec);
        }
        if (error != ENAMETOOLONG) {
            has_openat2.store(false, std::memory_order_relaxed);
        }
    }
    // One folder at a time, none of them through a link.
    OpenFile folder;
    const OpenFile* current = &top;
    std::string_view rest(path);
    while (!rest.empty()) {
        const std::size_t cut = rest.find('/');
        const std::string_view name = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (name.empty()) {
            continue;
        }
        OpenFile next = open_subfolder(*current, name, ec);
        if (ec) {
            return {};
        }
        folder = std::move(next);
        current = &folder;
    }
    if (!folder.is_open()) {
        return folder_or_failure(calls.openat(fd_of(top), ".", kFolderFlags, 0), ec);
    }
    return folder;
}

void flush_data(const OpenFile& file, std::error_code& ec)
{
    ec.clear();
    if (calls.fdatasync(fd_of(file)) != 0) {
        ec = errno_code(errno);
    }
}

void flush_file(const OpenFile& file, std::error_code& ec)
{
    ec.clear();
    if (calls.fsync(fd_of(file)) != 0) {
        ec = errno_code(errno);
    }
}

void flush_file_system(const OpenFile& file, std::error_code& ec)
{
    ec.clear();
    if (calls.syncfs(fd_of(file)) != 0) {
        ec = errno_code(errno);
    }
}

OpenFile reopen_uncached(const OpenFile& file, bool& aligned, std::error_code& ec)
{
    ec.clear();
    // Through /proc, a file without a name opens as well as one with.
    const std::string proc_entry = "/proc/self/fd/" + std::to_string(fd_of(file));
    aligned = true;
    int fd = calls.open(proc_entry.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC | O_NOCTTY, 0);
    if (fd < 0 && errno == EINVAL) {
        // The file system reads nothing past its cache (older tmpfs, some
        // FUSE servers): its pages, clean once flushed, are dropped instead.
        aligned = false;
        fd = calls.open(proc_entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
        if (fd >= 0) {
            const int error = calls.posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            if (error != 0) {
                calls.close(fd);
                ec = errno_code(error);
                return {};
            }
        }
    }
    if (fd < 0) {
        ec = errno_code(errno);
        return {};
    }
    return OpenFile(fd);
}

std::optional<std::size_t> free_descriptors() noexcept
{
    rlimit limit{};
    if (calls.getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    // The descriptors open now: one listing of the process's own table.
    std::size_t open = 0;
    DirectoryListing listing;
    std::error_code ec;
    listing.open("/proc/self/fd", ec);
    DirEntry entry;
    while (!ec && listing.next(entry, ec)) {
        ++open;
    }
    if (ec) {
        return std::nullopt;
    }
    const auto soft = static_cast<std::size_t>(limit.rlim_cur);
    return soft > open ? soft - open : 0;
}

namespace {

/// What statfs calls a FUSE file system: its server sees each file's fsync,
/// never the kernel's flush of the whole file system.
constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;

/// The longest name FUSE carries to its server, in bytes.
constexpr std::size_t kFuseNameBytes = 1024;

/// Whether the file system of this statfs type keeps names in UTF-16, 255
/// units at most, whatever number of bytes it reports: FAT (vfat, msdos),
/// exFAT and NTFS (ntfs3, and the old ntfs driver) in the kernel.
bool keeps_utf16_names(decltype(statfs::f_type) type) noexcept
{
    constexpr decltype(statfs::f_type) kFat = 0x4d44;
    constexpr decltype(statfs::f_type) kExFat = 0x2011BAB0;
    constexpr decltype(statfs::f_type) kNtfs3 = 0x7366746e;
    constexpr decltype(statfs::f_type) kNtfs = 0x5346544e;
    return type == kFat || type == kExFat || type == kNtfs3 || type == kNtfs;
}

/// Whether a file system of this statfs type may be written by other
/// machines too, where a lock taken here keeps none of them out: NFS, SMB
/// and CIFS, and FUSE, whose server may be another machine's (sshfs).
bool is_shared_with_other_machines(decltype(statfs::f_type) type) noexcept
{
    constexpr decltype(statfs::f_type) kNfs = 0x6969;
    constexpr decltype(statfs::f_type) kSmb = 0x517B;
    constexpr decltype(statfs::f_type) kCifs = static_cast<decltype(statfs::f_type)>(0xFF534D42);
    constexpr decltype(statfs::f_type) kSmb2 = static_cast<decltype(statfs::f_type)>(0xFE534D42);
    return type == kFuseMagic || type == kNfs || type == kSmb || type == kCifs || type == kSmb2;
}

/// A name as the calls take it: its own string, ended by NUL.
PathString terminated(PathView name)
{
    return PathString(name);
}

/// The failure of creating or naming a file in `folder`, told as what it
/// is. exfat-fuse answers a name it cannot store (one with ':' or '?', say)
/// as if the folder were missing; while the folder is there the name is to
/// blame, and the answer becomes the one that FAT and exFAT give in the
/// kernel.
int name_failure(int error, const OutputFolder& folder) noexcept
{
    return error == ENOENT && !folder.is_deleted() ? EINVAL : error;
}

/// How a kernel without unnamed files, or a file system that cannot make
/// them, answers O_TMPFILE.
bool refuses_unnamed(int error) noexcept
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

/// `file`, just opened for reading, with its facts; closed and refused with
/// `ec` set unless it is a regular file.
OpenFile regular_file_opened(OpenFile file, FileFacts& facts, std::error_code& ec)
{
    struct stat st {};
    if (calls.fstat(fd_of(file), &st) != 0) {
        ec = errno_code(errno);
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        ec = std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
        return {};
    }
    facts.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    facts.identity = identity_from(st);
    return file;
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
    const int no_link = link == LinkAtName::Refuse ? O_NOFOLLOW : 0;
    int fd = open_path(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | no_link);
    bool readable = true;
    if (fd < 0 && errno == EACCES) {
        // A folder this user may write into but not read (a drop box) is
        // still held, by a descriptor that serves as a place only.
        fd = open_path(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | no_link);
        readable = false;
    }
    if (fd < 0 && errno == ENOTDIR && no_link != 0) {
        // A link at the name, to a folder or not, as ELOOP says of one.
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            errno = ELOOP;
        }
    }
    struct stat st {};
    if (fd < 0 || calls.fstat(fd, &st) != 0) {
        ec = errno_code(errno);
        if (fd >= 0) {
            calls.close(fd);
        }
        return;
    }
    struct statfs fs_info {};
    native_ = fd;
    path_ = path;
    device_ = static_cast<std::uint64_t>(st.st_dev);
    hold_ = readable ? Hold::Whole : Hold::PlaceOnly;
    const bool described = calls.fstatfs(fd, &fs_info) == 0;
    flushes_together_ = !described || fs_info.f_type != kFuseMagic;
    windows_names_ = described && (fs_info.f_type == kFuseMagic || keeps_utf16_names(fs_info.f_type));
    locks_this_machine_only_ = described && is_shared_with_other_machines(fs_info.f_type);
    if (described && fs_info.f_namelen > 0) {
        claimed_name_units_ = static_cast<std::size_t>(fs_info.f_namelen);
    }
    std::size_t bytes = claimed_name_units_;
    name_utf16_units_ = std::numeric_limits<std::size_t>::max();
    if (described && fs_info.f_type == kFuseMagic) {
        // The FUSE drivers of the drives users plug in (exfat-fuse,
        // ntfs-3g) report 255 and count UTF-16 units; a server that counts
        // bytes (sshfs) refuses a longer name, and the limit comes down.
        bytes = kFuseNameBytes;
        name_utf16_units_ = claimed_name_units_;
    } else if (described && keeps_utf16_names(fs_info.f_type)) {
        name_utf16_units_ = kMaxNameLength;
    }
    name_units_.store(bytes, std::memory_order_relaxed);
}

void OutputFolder::close() noexcept
{
    if (native_ != OpenFile::kInvalid) {
        calls.close(static_cast<int>(std::exchange(native_, OpenFile::kInvalid)));
    }
    path_.clear();
    hold_ = Hold::Whole;
    windows_names_ = false;
    locks_this_machine_only_ = false;
    claimed_name_units_ = kMaxNameLength;
    name_units_.store(kMaxNameLength, std::memory_order_relaxed);
    name_utf16_units_ = kMaxNameLength;
}

NameLimit OutputFolder::name_limit() const noexcept
{
    return {name_units_.load(std::memory_order_relaxed), name_utf16_units_};
}

bool OutputFolder::keeps_windows_names() const noexcept
{
    return windows_names_;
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
    return ec == std::errc::filename_too_long;
}

DriveTrouble drive_trouble(std::error_code ec) noexcept
{
    if (ec.category() != std::generic_category() && ec.category() != std::system_category()) {
        return DriveTrouble::None;
    }
    switch (ec.value()) {
    case ENOSPC:
    case EDQUOT: return DriveTrouble::NoSpace;
    case EROFS: return DriveTrouble::ReadOnly;
    case ENOTCONN:
    case ENODEV: return DriveTrouble::Gone;
    case EACCES: return DriveTrouble::AccessDenied;
    default: return DriveTrouble::None;
    }
}

DriveTrouble OutputFolder::drive_trouble() const noexcept
{
    struct statfs fs_info {};
    if (calls.fstatfs(static_cast<int>(native_), &fs_info) != 0) {
        return DriveTrouble::Gone;
    }
    return (fs_info.f_flags & ST_RDONLY) != 0 ? DriveTrouble::ReadOnly : DriveTrouble::None;
}

bool OutputFolder::lock() noexcept
{
    // The lock goes with the descriptor: a run that ends or is killed
    // leaves none behind.
    if (calls.flock(static_cast<int>(native_), LOCK_EX | LOCK_NB) == 0) {
        return true;
    }
    return errno != EWOULDBLOCK;
}

bool OutputFolder::is_deleted() const noexcept
{
    struct stat st {};
    return calls.fstat(static_cast<int>(native_), &st) == 0 && st.st_nlink == 0;
}

OpenFile OutputFolder::create_unnamed(std::error_code& ec) const
{
    ec.clear();
    auto& refused = NoUnnamedFiles::instance();
    const auto device = static_cast<dev_t>(device_);
    if (refused.any() && refused.contains(device)) {
        return {};
    }
    const int fd = calls.openat(static_cast<int>(native_), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return OpenFile(fd);
    }
    const int error = errno;
    if (!refuses_unnamed(error)) {
        ec = errno_code(error);
        return {};
    }
    refused.add(device);
    return {};
}

OpenFile OutputFolder::create_exclusive(PathView name, std::error_code& ec) const
{
    ec.clear();
    const int fd = calls.openat(static_cast<int>(native_), terminated(name).c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        ec = errno_code(name_failure(errno, *this));
        return {};
    }
    return OpenFile(fd);
}

void OutputFolder::link_unnamed(const OpenFile& file, PathView name, std::error_code& ec) const
{
    ec.clear();
    const int fd = fd_of(file);
    const int dir = static_cast<int>(native_);
    const PathString target = terminated(name);
    const bool by_descriptor = !link_through_proc.load(std::memory_order_relaxed);
    if (by_descriptor) {
        if (calls.linkat(fd, "", dir, target.c_str(), AT_EMPTY_PATH) == 0) {
            return;
        }
        // Without the privilege the kernel answers as if there were no file.
        if (errno != ENOENT) {
            ec = errno_code(errno);
            return;
        }
    }
    const std::string proc_entry = "/proc/self/fd/" + std::to_string(fd);
    if (calls.linkat(AT_FDCWD, proc_entry.c_str(), dir, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        link_through_proc.store(true, std::memory_order_relaxed);
        return;
    }
    const int error = errno;
    if (error != ENOENT) {
        ec = errno_code(error);
        return;
    }
    // Both ways find nothing: either the folder is gone, or this process
    // can name no unnamed file here.
    if (is_deleted()) {
        ec = errno_code(error);
        return;
    }
    NoUnnamedFiles::instance().add(static_cast<dev_t>(device_));
    ec = std::make_error_code(std::errc::operation_not_supported);
}

void OutputFolder::rename_no_replace(PathView from, PathView to, const SourceInfo& source, std::error_code& ec) const
{
    ec.clear();
    const int dir = static_cast<int>(native_);
    const PathString old_name = terminated(from);
    const PathString new_name = terminated(to);
    if (calls.renameat2(dir, old_name.c_str(), dir, new_name.c_str(), RENAME_NOREPLACE) == 0) {
        return;
    }
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) {
        ec = errno_code(error);
        return;
    }
    // The file system does not know the flag (NFS, older ZFS, some FUSE):
    // a hard link fails as well when the name is taken, so nothing is
    // replaced either way.
    if (calls.linkat(dir, old_name.c_str(), dir, new_name.c_str(), 0) == 0) {
        calls.unlinkat(dir, old_name.c_str(), 0);
        return;
    }
    const int link_error = errno;
    if (link_error != EPERM && link_error != EOPNOTSUPP && link_error != ENOSYS) {
        ec = errno_code(link_error);
        return;
    }
    // Nor hard links (FAT and exFAT through FUSE): a plain rename, after a
    // look that the name is still free. Only a name taken by another
    // program between the look and the rename could then be replaced;
    // another run of this program cannot, as it holds the folder's lock.
    struct stat st {};
    if (calls.fstatat(dir, new_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        ec = errno_code(EEXIST);
        return;
    }
    if (errno != ENOENT) {
        ec = errno_code(errno);
        return;
    }
    if (calls.renameat2(dir, old_name.c_str(), dir, new_name.c_str(), 0) != 0) {
        const int rename_error = errno;
        const bool still_there = calls.fstatat(dir, old_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        ec = errno_code(still_there ? name_failure(rename_error, *this) : rename_error);
        return;
    }
    // fusefat gives a renamed file the time of the rename. The copy is in
    // place already: a refusal here costs the time, never the file.
    const timespec times[2] = {
        {static_cast<time_t>(source.access_time.seconds), static_cast<long>(source.access_time.nanoseconds)},
        {static_cast<time_t>(source.modification_time.seconds),
         static_cast<long>(source.modification_time.nanoseconds)},
    };
    calls.utimensat(dir, new_name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool OutputFolder::name_in_use(PathView name) const noexcept
{
    struct stat st {};
    return calls.fstatat(static_cast<int>(native_), terminated(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool OutputFolder::is_regular_file(PathView name) const noexcept
{
    struct stat st {};
    return calls.fstatat(static_cast<int>(native_), terminated(name).c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

std::optional<FileFacts> OutputFolder::regular_file_facts(PathView name) const noexcept
{
    struct stat st {};
    if (calls.fstatat(static_cast<int>(native_), terminated(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return FileFacts{st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0,
                     identity_from(st),
                     {st.st_mtim.tv_sec, st.st_mtim.tv_nsec}};
}

OpenFile OutputFolder::open_regular_for_reading(PathView name, FileFacts& facts, std::error_code& ec) const
{
    ec.clear();
    // Non-blocking, so that a pipe behind an image's name cannot hold the
    // open; never through a link.
    const int fd = calls.openat(static_cast<int>(native_), terminated(name).c_str(),
                                O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0);
    if (fd < 0) {
        ec = errno_code(errno);
        return {};
    }
    return regular_file_opened(OpenFile(fd), facts, ec);
}

OpenFile OutputFolder::open_itself(PathView name, std::error_code& ec) const
{
    ec.clear();
    const int fd =
        calls.openat(static_cast<int>(native_), terminated(name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        ec = errno_code(errno);
        return {};
    }
    return OpenFile(fd);
}

bool OutputFolder::remove(PathView name) const noexcept
{
    return calls.unlinkat(static_cast<int>(native_), terminated(name).c_str(), 0) == 0 || errno == ENOENT;
}

void OutputFolder::flush_names(std::error_code& ec) const
{
    ec.clear();
    if (hold_ == Hold::PlaceOnly) {
        // A descriptor that serves as a place only cannot be flushed; the
        // whole system's flush reaches the folder all the same.
        calls.sync();
        return;
    }
    // Some FUSE servers cannot flush a folder: their names are as durable
    // as that file system makes them.
    if (calls.fsync(static_cast<int>(native_)) != 0 && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        ec = errno_code(errno);
    }
}

std::uint64_t copy_data(const OpenFile& source, const SourceInfo& info, const OpenFile& destination,
                        std::error_code& ec, CopyMeter* meter)
{
    ec.clear();
    const int in = fd_of(source);
    const int out = fd_of(destination);
    const std::uint64_t expected = info.size;
    const MeterAt metered{meter, 0};
    if (expected == 0) {
        // procfs, sysfs and some FUSE file systems report no size for files
        // that hold data, and the kernel's copy calls end at once on them;
        // reads find the data. A file that is really empty costs one read.
        return copy_by_read_write(in, out, 0, ec, metered);
    }
    auto& refused = RefusedDevicePairs::instance();
    const auto source_device = static_cast<dev_t>(info.device);
    // Only look the destination's device up when some pair was refused
    // before: the common case costs no extra call.
    if (refused.any() && refused.contains({source_device, device_of(out)})) {
        return copy_by_sendfile(in, out, expected, ec, metered);
    }
    return copy_in_chunks(
        in, expected, ec, metered,
        [in, out](std::size_t request) { return calls.copy_file_range(in, nullptr, out, nullptr, request, 0); },
        [&](int error, std::uint64_t copied) -> std::optional<std::uint64_t> {
            if (!is_refusal(error)) {
                return std::nullopt;
            }
            refused.add({source_device, device_of(out)});
            return copy_by_sendfile(in, out, still_expected(expected, copied), ec, metered.after(copied));
        });
}

void set_metadata(const OpenFile& destination, const SourceInfo& info, std::error_code& ec)
{
    ec.clear();
    const int fd = fd_of(destination);
    // Set-user-ID and set-group-ID stay behind: a copy made by another user
    // (root, say) must never become a set-ID program of that user.
    if (calls.fchmod(fd, static_cast<mode_t>(info.permissions & 01777)) != 0 && !cannot_hold_metadata(errno)) {
        ec = errno_code(errno);
        return;
    }
    const timespec times[2] = {
        {static_cast<time_t>(info.access_time.seconds), static_cast<long>(info.access_time.nanoseconds)},
        {static_cast<time_t>(info.modification_time.seconds), static_cast<long>(info.modification_time.nanoseconds)},
    };
    if (calls.futimens(fd, times) != 0 && !cannot_hold_metadata(errno)) {
        ec = errno_code(errno);
    }
}

bool is_plain_name(PathView name) noexcept
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of(PathView("/\0", 2)) == PathView::npos;
}

void write_whole(const OpenFile& file, std::string_view data, std::error_code& ec)
{
    ec.clear();
    while (!data.empty()) {
        const ssize_t written = calls.write(fd_of(file), data.data(), data.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            ec = errno_code(written < 0 ? errno : EIO);
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

bool names_may_end_in_space() noexcept
{
    return true;
}

bool exists(const PathChar* path) noexcept
{
    struct stat st {};
    return stat_path(path, st) == 0;
}

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) noexcept
{
    struct stat st {};
    if (stat_path(path.c_str(), st) != 0) {
        return std::nullopt;
    }
    return identity_from(st);
}

namespace {

/// The checks of `open_regular_for_reading` on the descriptor an open gave.
OpenFile regular_for_reading(int fd, FileFacts& facts, std::error_code& ec)
{
    if (fd < 0) {
        ec = errno_code(errno);
        return {};
    }
    return regular_file_opened(OpenFile(fd), facts, ec);
}

// Non-blocking, so that a pipe behind an image's name cannot hold the open;
// a regular file reads the same with or without the flag.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

} // namespace

OpenFile open_regular_for_reading(const std::filesystem::path& path, FileFacts& facts, std::error_code& ec)
{
    ec.clear();
    return regular_for_reading(open_path(path.c_str(), kReadFlags), facts, ec);
}

OpenFile open_regular_for_reading(const OpenFile& folder, PathView name, FileFacts& facts, std::error_code& ec)
{
    ec.clear();
    const std::string entry(name);
    return regular_for_reading(calls.openat(fd_of(folder), entry.c_str(), kReadFlags, 0), facts, ec);
}

std::optional<std::uint64_t> regular_size_below(const OpenFile& folder, PathView name) noexcept
{
    try {
        const std::string entry(name);
        struct stat st {};
        if (calls.fstatat(fd_of(folder), entry.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(st.st_size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::size_t read_at(const OpenFile& file, std::uint64_t offset, char* buffer, std::size_t count, std::error_code& ec)
{
    ec.clear();
    // One read: a regular file reads short only at its end, so asking again
    // would cost a call per file to learn what is known.
    for (;;) {
        const ssize_t n = calls.pread(fd_of(file), buffer, count, static_cast<off_t>(offset));
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            ec = errno_code(errno);
            return 0;
        }
    }
}

std::optional<FolderMark> folder_mark(const std::filesystem::path& path)
{
    struct stat st {};
    if (stat_path(path.c_str(), st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    const std::optional<FileIdentity> identity = identity_from(st);
    if (!identity) {
        return std::nullopt;
    }
    // Listings here show each folder's identity, so no name is needed.
    return FolderMark{*identity, {}};
}

} // namespace pelmora::platform
