// The POSIX side of the test fixtures.

#include "test_support.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pelmora::testing {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    // mkdtemp replaces the six X's in this buffer and creates the folder with mode 0700, so the
    // string must be writable and holds the real name afterwards.
    std::string pattern = (fs::temp_directory_path() / "pelmora-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

// The parent must exist already: mkdtemp makes one level only.
TempDir::TempDir(const fs::path& parent)
{
    std::string pattern = (parent / "pelmora-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

TempDir::~TempDir()
{
    // Errors are collected here instead of thrown, since an exception leaving a destructor would
    // end the test program.
    std::error_code ec;
    // Tests take permissions away; give them back so everything can go.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symbolic links are passed over because changing permissions follows them and would reach
        // a folder outside this tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    ::chmod(path_.c_str(), 0700);
    fs::remove_all(path_, ec);
    if (ec) {
        // A second pass after opening folders that the walk could not reach.
        std::string command =
            fmt::format("chmod -R u+rwx '{}' 2>/dev/null; rm -rf '{}'", path_.string(), path_.string());
        [[maybe_unused]] int rc = std::system(command.c_str());
    }
}

fs::path long_path_form(const fs::path& path)
{
    // POSIX has no second spelling for long paths, so the path goes back as it came; the Windows
    // side adds a prefix here.
    return path;
}

namespace {

/// Moves the test process into a mount namespace of its own, once, with
/// nothing shared back, so its mounts end with it. Where the system refuses
/// (no namespaces in a container) mounts go to the common namespace and
/// only the destructors take them away.
void use_private_mounts()
{
    // A static initialiser runs once even when several threads arrive together. The second step
    // matters as much as the first: a new namespace starts as a copy whose shared mounts still
    // pass changes back, until everything from the root down is made private.
    static const bool done = [] {
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    (void)done;
}

} // namespace

// A refused mount does not throw. The reason stays in refused_, and an empty refused_ is what
// tells the destructor that there is a mount to take away.
BindMount::BindMount(const fs::path& source, const fs::path& target) : target_(target)
{
    use_private_mounts();
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        refused_ = fmt::format("mount --bind {} {}: {}", source.string(), target.string(), std::strerror(errno));
    }
}

BindMount::~BindMount()
{
    // MNT_DETACH takes the mount out of the tree at once even when something below it is still
    // open; a plain unmount would fail as busy.
    if (refused_.empty()) {
        ::umount2(target_.c_str(), MNT_DETACH);
    }
}

// An empty string means that the facility is there, anything else says why it is not. Facilities
// without a case of their own end in the default and count as present.
std::string missing_facility(Facility facility)
{
    switch (facility) {
    case Facility::SecondFileSystem: {
        struct stat shm {};
        struct stat tmp {};
        // Two paths lie on different file systems when their device numbers differ. Where the
        // temporary folder is on the same tmpfs as /dev/shm, a copy between them would cross
        // nothing, so that counts as missing too.
        if (::stat(second_file_system().c_str(), &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 ||
            shm.st_dev == tmp.st_dev) {
            return "no second file system: /dev/shm is missing or on the temporary folder's";
        }
        return {};
    }
    case Facility::PseudoTerminal:
        return ::access("/usr/bin/script", X_OK) == 0 ? std::string() : "no /usr/bin/script to give a child a terminal";
    case Facility::SystemCallTracing:
        return ::access("/usr/bin/strace", X_OK) == 0 ? std::string() : "no /usr/bin/strace to slow a system call";
    case Facility::ProcFiles:
        return fs::exists("/proc/version") ? std::string() : "no procfs: /proc/version is missing";
    // Tried instead of looked up, because support depends on the file system that holds the
    // temporary folder as well as on the kernel. The exchange needs both names to exist, hence the
    // two empty files.
    case Facility::NameExchange: {
        const TempDir probe;
        write_file(probe / "a", "");
        write_file(probe / "b", "");
        return ::renameat2(AT_FDCWD, (probe / "a").c_str(), AT_FDCWD, (probe / "b").c_str(), RENAME_EXCHANGE) == 0
                   ? std::string()
                   : fmt::format("no exchange of two names: renameat2 says {}", std::strerror(errno));
    }
    // Only the small letter is created; if the capital one is found as well, the file system folds
    // case.
    case Facility::CaseSensitiveNames: {
        const TempDir probe;
        write_file(probe / "a", "");
        return fs::exists(probe / "A") ? "the temporary folder's file system ignores letter case" : std::string();
    }
    default: return {};
    }
}

std::size_t path_limit()
{
    return PATH_MAX;
}

// Goes down one folder at a time, each name relative to an open descriptor, so no call after the
// first sees the whole path and the tree may grow beyond path_limit(). Twenty folders with names
// of 250 bytes make a path of about 5,000 bytes, more than Linux's 4,096, yet each step passes
// just 250.
void create_file_below(const fs::path& top, const std::vector<std::string>& folders, const std::string& file)
{
    int parent = ::open(top.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    if (parent < 0) {
        throw std::system_error(errno, std::generic_category(), "open " + top.string());
    }
    for (const std::string& name : folders) {
        // A folder that is already there is entered as it is, so several calls can share their
        // upper folders.
        if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
            ::close(parent);
            throw std::system_error(errno, std::generic_category(), "mkdirat");
        }
        // The child has to be opened before the parent is closed, because its name is resolved
        // against the parent. At most two descriptors are open at a time, however deep the tree.
        const int child = ::openat(parent, name.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
        ::close(parent);
        if (child < 0) {
            throw std::system_error(errno, std::generic_category(), "openat");
        }
        parent = child;
    }
    const int created = ::openat(parent, file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ::close(parent);
    if (created < 0) {
        throw std::system_error(errno, std::generic_category(), "openat " + file);
    }
    ::close(created);
}

fs::path undecodable_name(std::string_view pattern)
{
    std::string name;
    for (const char c : pattern) {
        // The bytes FF and FE never occur in UTF-8, so the name cannot be decoded: "a#b" becomes
        // the bytes 61 FF 62. Having two marks allows two names that differ only in their bad
        // byte.
        name += c == '#' ? '\xff' : c == '%' ? '\xfe' : c;
    }
    return name;
}

std::string program_manifest()
{
    throw std::logic_error("application manifests are Windows resources");
}

fs::path second_file_system()
{
    return "/dev/shm";
}

unsigned posix_mode(const fs::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw std::system_error(errno, std::generic_category(), "stat");
    }
    // Keeps the nine permission bits with setuid, setgid and sticky, and drops the file type:
    // 0100644 becomes 0644.
    return st.st_mode & 07777U;
}

void set_posix_mode(const fs::path& path, unsigned mode)
{
    if (::chmod(path.c_str(), mode) != 0) {
        throw std::system_error(errno, std::generic_category(), "chmod");
    }
}

// Follows a symbolic link, as set_file_times does, so both speak of the link's target.
FileTimes file_times(const fs::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw std::system_error(errno, std::generic_category(), "stat");
    }
    return {{st.st_atim.tv_sec, st.st_atim.tv_nsec}, {st.st_mtim.tv_sec, st.st_mtim.tv_nsec}};
}

void set_file_times(const fs::path& path, const FileTimes& times)
{
    // utimensat takes the times by position: access first, then modification.
    const timespec values[2] = {{times.access.seconds, times.access.nanoseconds},
                                {times.modification.seconds, times.modification.nanoseconds}};
    if (::utimensat(AT_FDCWD, path.c_str(), values, 0) != 0) {
        throw std::system_error(errno, std::generic_category(), "utimensat");
    }
}

void create_fifo(const fs::path& path)
{
    if (::mkfifo(path.c_str(), 0644) != 0) {
        throw std::system_error(errno, std::generic_category(), "mkfifo");
    }
}

void make_special_files(const fs::path& pipe, const fs::path& device, const fs::path& socket)
{
    create_fifo(pipe);
    // A device node needs a privilege (CAP_MKNOD) that a pipe does not, so an ordinary user fails
    // here with the pipe already made.
    if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
        throw std::system_error(errno, std::generic_category(), "mknod");
    }
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (sock < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = socket.string();
    // The address holds a fixed array, 108 bytes on Linux. Refusing an equal length as well keeps
    // room for the closing zero: 107 bytes pass, 108 do not.
    if (text.size() >= sizeof address.sun_path) {
        ::close(sock);
        throw std::length_error("socket path too long: " + text);
    }
    std::copy(text.begin(), text.end(), address.sun_path);
    // Binding is what creates the socket's name in the file system, and the name stays after the
    // descriptor is closed.
    const int bound = ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Kept now because close may change errno before the result is looked at.
    const int error = errno;
    ::close(sock);
    if (bound != 0) {
        throw std::system_error(error, std::generic_category(), "bind");
    }
}

void create_symlink(const fs::path& target, const fs::path& link)
{
    fs::create_symlink(target, link);
}

void exchange_names(const fs::path& a, const fs::path& b)
{
    // Both names must exist. They are swapped in one step, so nobody can see a moment when either
    // is missing.
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
        throw std::system_error(errno, std::generic_category(), "renameat2 " + a.string() + " " + b.string());
    }
}

// The pointers lead into the strings of args, which must outlive the result and stay unchanged.
// execv finds the end of the list by a null pointer, hence one place more than there are
// arguments.
std::vector<char*> exec_arguments(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// Output goes to files in folder, so a child that writes much never stalls on a full pipe; a
// second process given the same folder overwrites them. execv does not search PATH, so the first
// argument must be a path. A program that cannot be executed raises nothing here: wait() then
// returns 127.
Process::Process(const std::vector<std::string>& argv, const fs::path& folder)
    : out_path_(folder / "stdout"), err_path_(folder / "stderr")
{
    // Made before the fork: a child of a process with threads must not
    // allocate.
    std::vector<std::string> copies = argv;
    const std::vector<char*> args = exec_arguments(copies);
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    handle_ = pid;
}

// A child still running is left alone: it may be held by a FIFO that a
// failed test never opened.
Process::~Process() = default;

int Process::wait()
{
    // A child can be reaped just once, so the result is kept and later calls return it without
    // asking the system.
    if (status_ < 0) {
        int status = 0;
        ::waitpid(static_cast<pid_t>(handle_), &status, 0);
        // A child ended by a signal is reported the way shells do it: SIGINT, number 2, gives 130.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
}

void Process::interrupt() const
{
    ::kill(static_cast<pid_t>(handle_), SIGINT);
}

// Falls back to 65534 where the system has no account called nobody.
unsigned unprivileged_uid()
{
    const passwd* nobody = ::getpwnam("nobody");
    return nobody != nullptr ? nobody->pw_uid : 65534U;
}

unsigned unprivileged_gid()
{
    const passwd* nobody = ::getpwnam("nobody");
    return nobody != nullptr ? nobody->pw_gid : 65534U;
}

// Gives a copy of program that another user can reach and execute, even when the original lies in
// a closed folder. Each program is copied once per test process; the mutex covers the copying too,
// so a second thread waits until the file is complete.
fs::path runnable_by_anyone(const fs::path& program)
{
    static const TempDir folder;
    static std::map<fs::path, fs::path> copies;
    static std::mutex copies_mutex;
    const std::lock_guard lock(copies_mutex);
    auto [copy, added] = copies.try_emplace(program);
    if (added) {
        // Each copy in a folder of its own keeps programs of the same name apart.
        const fs::path dir = folder / std::to_string(copies.size());
        // The size already counts the new entry, so the first program gets folder 1 and the second
        // folder 2. Entries are never erased, so no number comes twice.
        fs::create_directory(dir);
        copy->second = dir / program.filename();
        fs::copy_file(program, copy->second);
        constexpr auto open_to_all = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(copy->second, open_to_all);
        fs::permissions(dir, open_to_all);
        // TempDir makes its folder with mode 0700; without this step another user could not pass
        // through it to the copy.
        fs::permissions(folder.path(), open_to_all);
    }
    return copy->second;
}

// Runs body in a forked child and brings its text back through a pipe, because rights once dropped
// cannot be regained and the test process must keep its own. A std::exception from body comes back
// as text starting with "exception: "; only a child that ends badly makes this call throw.
std::string run_unprivileged(const std::function<std::string()>& body)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    // The child leaves by _exit on each path below, which skips destructors and exit handlers.
    // Otherwise it would clean up things that belong to the parent, such as the static folder of
    // runnable_by_anyone.
    if (child == 0) {
        ::close(fds[0]);
        // Without root there is nothing to drop, and body runs as the current user.
        if (::geteuid() == 0) {
            const gid_t gid = unprivileged_gid();
            const uid_t uid = unprivileged_uid();
            // The order is binding: groups can be changed only while still root, so the user goes
            // last. Setting the real, effective and saved ids together leaves no way back.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
                ::_exit(3);
            }
        }
        std::string result;
        try {
            result = body();
        } catch (const std::exception& e) {
            result = std::string("exception: ") + e.what();
        }
        std::size_t written = 0;
        // A pipe may take just part of a long text, so writing goes on from where it stopped.
        while (written < result.size()) {
            const ssize_t n = ::write(fds[1], result.data() + written, result.size() - written);
            if (n <= 0) {
                ::_exit(4);
            }
            written += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string output;
    char buffer[4096];
    // Reads to the end before waiting: a child with more text than the pipe holds would block in
    // write while the parent blocked in waitpid. The end is seen only because the parent closed
    // its own writing side above.
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(fmt::format("unprivileged child failed (status {})", status));
    }
    return output;
}

} // namespace pelmora::testing
