/*
 * Runs the program under test in a forked child, sets up file systems that misbehave, and compares
 * what arrived on disk with what the run reported. `spawn` starts both the CLI and the FUSE server
 * with their output sent to files; once the CLI is reaped, its files are read back, split into
 * JSON items and kept in a CliResult, which `expect_nothing_lost` checks against the sources and
 * the output folder. A `pid_` of -1 means no child is left to reap, so destructors can clean up
 * after a test that fails midway. Refused mounts are kept in `error()`, not thrown, so a test must
 * look there first.
 */
#include "fault_support.hpp"

#include "paths.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pelmora::faults {

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file; `read_whole` is
// the one that tells the two apart.
std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Keeps the items in output order and never drops a non-empty line: one that does not parse, such
// as a last line cut short by a kill, becomes an item of kind "unparsable", which
// `expect_nothing_lost` turns into a test failure.
std::vector<nlohmann::json> parse_json_lines(const std::string& text)
{
    std::vector<nlohmann::json> items;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            continue;
        }
        try {
            items.push_back(nlohmann::json::parse(line));
        } catch (const nlohmann::json::exception& e) {
            items.push_back({{"kind", "unparsable"}, {"error", e.what()}});
        }
    }
    return items;
}

/// In a forked child: gives up root for the "nobody" user, as
/// `setpriv --reuid --regid --clear-groups` would.
void drop_privileges_or_exit()
{
    if (::geteuid() != 0) {
        return;
    }
    const gid_t gid = pelmora::testing::unprivileged_gid();
    const uid_t uid = pelmora::testing::unprivileged_uid();
    // The order matters: once the user id is no longer root, the process may not change its groups
    // any more. Setting the real, effective and saved ids together leaves no way back to root.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
        ::_exit(126);
    }
}

// The descriptor from `open` is closed by the exec, but `dup2` does not copy the close-on-exec
// flag, so `target_fd` stays open in the new program.
void redirect_or_exit(const fs::path& path, int target_fd)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::dup2(fd, target_fd) < 0) {
        ::_exit(125);
    }
}

/// The environment of this process, with its folder of run records at
/// `state` where that is given.
std::vector<std::string> environment_with(const fs::path& state)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // An inherited entry is left out when `state` is given, because with two entries of one
        // name it would be unclear which the child reads.
        if (state.empty() || !std::string_view(*entry).starts_with("XDG_STATE_HOME=")) {
            environment.emplace_back(*entry);
        }
    }
    if (!state.empty()) {
        environment.push_back("XDG_STATE_HOME=" + state.string());
    }
    return environment;
}

// Starts `args[0]` as a child and returns at once; the caller owns the pid and has to reap it. The
// folder of `stdout_path` must exist. Failures before or in the fork throw, while those in the
// child show up as its exit code: 125 for a redirection, 126 for dropping privileges, 127 for the
// exec.
pid_t spawn(std::vector<std::string> args, const fs::path& stdout_path, const fs::path& stderr_path, RunAs run_as)
{
    fs::path state;
    if (run_as == RunAs::Unprivileged) {
        // The build tree may sit where the unprivileged user cannot go.
        args[0] = pelmora::testing::runnable_by_anyone(args[0]).string();
        // Its records go to a folder of its own, as a user's do.
        state = stdout_path.parent_path() / "unprivileged-state";
        fs::create_directories(state);
        // The parent folders need to be passable as well, or the unprivileged child could not
        // reach the folder it is about to own.
        open_to_everyone(state.parent_path());
        if (::chown(state.c_str(), pelmora::testing::unprivileged_uid(), pelmora::testing::unprivileged_gid()) != 0) {
            throw std::system_error(errno, std::generic_category(), "chown " + state.string());
        }
    }
    // Both arrays are built before the fork so that the child need not allocate them: if another
    // thread held the heap lock at that moment, it would stay locked in the child for good.
    std::vector<char*> argv = pelmora::testing::exec_arguments(args);
    std::vector<std::string> environment = environment_with(state);
    std::vector<char*> envp = pelmora::testing::exec_arguments(environment);
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    // The child leaves by exec or `_exit`, never by returning or throwing, so it does not run the
    // test program's exit handlers or flush its copied buffers a second time.
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, STDIN_FILENO);
        // The output files are opened before privileges are dropped, as the unprivileged user may
        // have no right to create files in that folder.
        redirect_or_exit(stdout_path, STDOUT_FILENO);
        redirect_or_exit(stderr_path, STDERR_FILENO);
        if (run_as == RunAs::Unprivileged) {
            drop_privileges_or_exit();
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// Returns the exit code, 0 to 255, or -1 with `term_signal` set when a signal ended the child, so
// the two outcomes cannot be confused. An interrupted wait is simply resumed.
int wait_for(pid_t pid, int& term_signal)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "waitpid");
        }
    }
    if (WIFSIGNALED(status)) {
        term_signal = WTERMSIG(status);
        return -1;
    }
    term_signal = 0;
    return WEXITSTATUS(status);
}

bool is_temporary_name(const std::string& name)
{
    // Hex digits count in lower case only, and an underscore after them needs at least one
    // character behind it. Any other name is treated as a final one.
    static const std::regex temporary(R"(^\.tmp_[0-9a-f]{32}(_.+)?$)", std::regex::extended);
    return std::regex_match(name, temporary);
}

// A folder that cannot be opened yields an empty list instead of an exception. Order is whatever
// the directory iterator gives, so callers must not rely on it.
std::vector<fs::path> files_where(const fs::path& dir, bool want_temporary)
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec)) {
            continue;
        }
        if (is_temporary_name(it->path().filename().string()) == want_temporary) {
            found.push_back(it->path());
        }
    }
    return found;
}

} // namespace

std::vector<std::string> CliResult::messages(const std::string& type) const
{
    std::vector<std::string> found;
    for (const auto& item : items) {
        // The defaults make an item without these keys compare as an empty string, so it is passed
        // over rather than raising an error.
        if (item.value("kind", "") == "log" && item.value("type", "") == type) {
            found.push_back(item.value("message", ""));
        }
    }
    return found;
}

// Takes the first "complete" item. An empty object stands both for no completion and for one
// without stats; `has_complete` tells them apart.
nlohmann::json CliResult::final_stats() const
{
    for (const auto& item : items) {
        if (item.value("kind", "") == "complete") {
            return item.value("stats", nlohmann::json::object());
        }
    }
    return nlohmann::json::object();
}

std::string CliResult::run_error() const
{
    for (const auto& item : items) {
        if (item.value("kind", "") == "complete") {
            return item.value("run_error", "");
        }
    }
    return {};
}

bool CliResult::has_complete() const
{
    for (const auto& item : items) {
        if (item.value("kind", "") == "complete") {
            return true;
        }
    }
    return false;
}

std::string CliResult::describe() const
{
    std::ostringstream out;
    out << "exit code " << exit_code << ", signal " << term_signal << "\nlog:\n";
    std::size_t shown = 0;
    for (const auto& item : items) {
        // The limit counts the items visited, including the progress and stats items that print
        // nothing, so fewer than 200 lines may appear before the cut.
        if (shown == 200) {
            out << "  ... and more\n";
            break;
        }
        ++shown;
        if (item.value("kind", "") == "log") {
            out << "  [" << item.value("type", "") << "] " << item.value("message", "") << '\n';
        } else if (item.value("kind", "") != "progress" && item.value("kind", "") != "stats") {
            // With the default handler `dump` throws on bytes that are not valid UTF-8, which a
            // parse error's text may quote; replacing them keeps the failure message coming.
            out << "  " << item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        }
    }
    out << "stderr:\n" << stderr_text;
    return out.str();
}

CliProcess::CliProcess(const fs::path& input, const fs::path& output, const fs::path& scratch, RunAs run_as,
                       const std::vector<std::string>& options)
    : stdout_path_(scratch / "cli.stdout"), stderr_path_(scratch / "cli.stderr")
{
    // The child opens its output files in this folder, so it has to exist before the spawn.
    fs::create_directories(scratch);
    std::vector<std::string> args{PELMORA_CLI_PATH, "--events"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(input.string());
    args.push_back(output.string());
    pid_ = spawn(std::move(args), stdout_path_, stderr_path_, run_as);
}

CliProcess::~CliProcess()
{
    // `wait` sets `pid_` to -1. The check is vital, since `kill` with -1 would signal every
    // process this one may signal.
    if (pid_ > 0) {
        // A test that failed before waiting leaves no runner behind; reap it
        // directly, since a destructor must not throw.
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// To be called before `wait`, while `pid_` still names the child.
void CliProcess::send(int signal) const
{
    ::kill(pid_, signal);
}

// To be called once. The output is read only after the child has been reaped, so its own writes
// are complete. `pid_` is cleared after `wait_for` returns; if that throws, the destructor still
// has a child to kill.
CliResult CliProcess::wait()
{
    CliResult result;
    result.exit_code = wait_for(pid_, result.term_signal);
    pid_ = -1;
    result.stdout_text = slurp(stdout_path_);
    result.stderr_text = slurp(stderr_path_);
    result.items = parse_json_lines(result.stdout_text);
    return result;
}

CliResult run_cli(const fs::path& input, const fs::path& output, const fs::path& scratch, RunAs run_as,
                  const std::vector<std::string>& options)
{
    CliProcess process(input, output, scratch, run_as, options);
    return process.wait();
}

// The condition is tested at least once, even with a zero timeout, and again after each sleep
// before the deadline is looked at, so success during the last sleep still counts. The steady
// clock keeps changes of the system time from affecting the wait.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TmpfsMount::TmpfsMount(const fs::path& mount_point, std::size_t size_bytes) : mount_point_(mount_point)
{
    fs::create_directories(mount_point);
    // The size caps what the file system can hold, so writes past it fail with "no space left".
    // For 1048576 bytes the options read "size=1048576,mode=0755".
    const std::string options = "size=" + std::to_string(size_bytes) + ",mode=0755";
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        error_ = std::string("mount -t tmpfs refused: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

std::optional<std::string> TmpfsMount::remount_read_only() const
{
    // MS_REMOUNT changes the mount already at this path instead of stacking a second one on top.
    if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        return std::string("mount -o remount,ro refused: ") + std::strerror(errno);
    }
    return std::nullopt;
}

TmpfsMount::~TmpfsMount()
{
    // A detaching unmount removes the mount point at once even if files there are still open; the
    // kernel finishes when the last one is closed.
    if (mounted_) {
        ::umount2(mount_point_.c_str(), MNT_DETACH);
    }
}

FaultFs::FaultFs(const fs::path& mount_point, const fs::path& gate_path, const std::vector<FaultFile>& files)
    : mount_point_(mount_point), gate_path_(gate_path)
{
    // Checked before anything is started, so on this path `pid_` stays -1 and `mounted_` false,
    // and the destructor has no server or mount to clear away.
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        error_ = std::string("no usable /dev/fuse: ") + std::strerror(errno);
        return;
    }
    fs::create_directories(mount_point);
    std::vector<std::string> args{PELMORA_FAULT_FS_PATH, mount_point.string(), gate_path.string()};
    for (const auto& file : files) {
        const char* kind = file.kind == FaultFile::Kind::Ok     ? "ok"
                           : file.kind == FaultFile::Kind::Eio  ? "eio"
                           : file.kind == FaultFile::Kind::Gate ? "gate"
                                                                : "opengate";
        // Each file becomes one argument of the form kind:size:name; an Eio file "b.jpg" of 131072
        // bytes is passed as "eio:131072:b.jpg".
        args.push_back(std::string(kind) + ":" + std::to_string(file.size) + ":" + file.name);
    }
    mount(args, gate_path.parent_path() / "fault_fs.log");
}

FaultFs::FaultFs(const fs::path& mount_point, const fs::path& log_dir, const CorruptingMirror& mirror)
    : mount_point_(mount_point), gate_path_(log_dir / "no_gate")
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        error_ = std::string("no usable /dev/fuse: ") + std::strerror(errno);
        return;
    }
    fs::create_directories(mount_point);
    mount(
        {PELMORA_FAULT_FS_PATH, "--mirror=" + mirror.folder.string(), "--corrupt=" + mirror.name, mount_point.string()},
        log_dir / "fault_fs.log");
}

// Starts the server and waits until the mount is visible. The server must stay in the foreground,
// since the end of this child is taken as a failed mount.
void FaultFs::mount(const std::vector<std::string>& args, const fs::path& log)
{
    const fs::path& mount_point = mount_point_;
    pid_ = spawn(args, log, log, RunAs::CurrentUser);

    // A mounted file system has a device number of its own, so the mount has happened once the
    // mount point and its parent folder differ in `st_dev`.
    struct stat parent {};
    ::stat(mount_point.parent_path().c_str(), &parent);
    const bool ready = wait_until(
        [&] {
            struct stat here {};
            int status = 0;
            // This also reaps a server that died early. Returning true merely ends the polling
            // without using up the ten seconds; the -1 in `pid_` marks the failure for the check
            // below.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            return ::stat(mount_point.c_str(), &here) == 0 && here.st_dev != parent.st_dev;
        },
        std::chrono::seconds(10));
    // After a timeout `pid_` still names a live server, which `unmount` later waits for and, if
    // need be, kills.
    if (pid_ < 0 || !ready) {
        error_ = "the FUSE file system did not mount: " + slurp(log);
        return;
    }
    mounted_ = true;
}

FaultFs::~FaultFs()
{
    unmount();
}

// The signal is a file beside the gate: for a gate at "/t/gate" it is "/t/gate.waiting".
bool FaultFs::gate_waiting() const
{
    return fs::exists(gate_path_.string() + ".waiting");
}

void FaultFs::open_gate() const
{
    pelmora::testing::write_file(gate_path_, "open");
}

// Goes from gentle to forceful: open the gate, detach the mount, give the server five seconds to
// end by itself, then kill and reap it. Exceptions from the gate step are swallowed so that the
// unmount still follows. Clearing `mounted_` and `pid_` makes a second call harmless.
void FaultFs::unmount() noexcept
{
    try {
        if (!fs::exists(gate_path_)) {
            open_gate(); // a read still waiting would hold the unmount up
        }
    } catch (...) {
    }
    if (mounted_) {
        ::umount2(mount_point_.c_str(), MNT_DETACH);
        mounted_ = false;
    }
    if (pid_ > 0) {
        const bool ended = wait_until(
            [this] {
                int status = 0;
                return ::waitpid(pid_, &status, WNOHANG) == pid_;
            },
            std::chrono::seconds(5));
        if (!ended) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
}

// The name and a newline come first, so different names give different content even at tiny sizes.
// They are never cut: "a.jpg" with size 3 gives 6 bytes. Within one test run, the same name and
// size give the same bytes.
std::string distinct_content(const std::string& name, std::size_t size)
{
    std::string content = name + '\n';
    // Setting the lowest bit keeps the state from being zero, where the xorshift steps below would
    // stay for ever.
    std::uint64_t state = std::hash<std::string>{}(name) | 1U;
    while (content.size() < size) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        content.push_back(static_cast<char>(state >> 56));
    }
    content.resize(std::max(size, name.size() + 1));
    return content;
}

std::vector<fs::path> final_files(const fs::path& dir)
{
    return files_where(dir, false);
}

std::vector<fs::path> temporary_files(const fs::path& dir)
{
    return files_where(dir, true);
}

bool is_own_or_numbered_name(const std::string& final_name, const std::string& source_name)
{
    if (final_name == source_name) {
        return true;
    }
    const std::string_view source(source_name);
    const std::string stem(stem_of(source));
    const std::string extension(extension_of(source));
    // The 4 is an underscore and at least three digits. With stem "a" and extension ".jpg",
    // "a_001.jpg" has 9 characters and just passes 1 + 4 + 4, while "a_01.jpg" with 8 does not.
    // Testing the length first also keeps the unsigned subtractions below from wrapping round.
    if (final_name.size() < stem.size() + 4 + extension.size() || final_name.compare(0, stem.size(), stem) != 0 ||
        final_name.compare(final_name.size() - extension.size(), extension.size(), extension) != 0) {
        return false;
    }
    const std::string middle = final_name.substr(stem.size(), final_name.size() - stem.size() - extension.size());
    // More than three digits are accepted too, so "_1000" passes, while "_01x" fails on its last
    // character.
    return middle.size() >= 4 && middle[0] == '_' && middle.find_first_not_of("0123456789", 1) == std::string::npos;
}

bool same_content(const fs::path& a, const fs::path& b)
{
    return slurp(a) == slurp(b);
}

// Uses plain `read` calls so that an error partway is noticed. What was read before it is thrown
// away: a file that yields 64 KiB and then fails with EIO gives nothing, not a shortened copy.
std::optional<std::string> read_whole(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string content;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

namespace {

/// The first of `sorted_messages` that begins with the copy-failure prefix
/// of `source`.
std::optional<std::string> failure_among(const std::set<std::string>& sorted_messages, const fs::path& source)
{
    // The text means "file copy failed". Ending the prefix with " (" closes the path, so a record
    // for "/s/a.jpg.bak" is not taken for one about "/s/a.jpg".
    const std::string prefix = "파일 복사 실패: " + source.string() + " (";
    // In sorted order, strings that begin with the prefix follow directly from where the prefix
    // itself would stand, so looking at this one entry is enough.
    const auto it = sorted_messages.lower_bound(prefix);
    if (it != sorted_messages.end() && it->rfind(prefix, 0) == 0) {
        return *it;
    }
    return std::nullopt;
}

// Being a set, it holds repeated identical messages once.
std::set<std::string> error_messages(const CliResult& result)
{
    const auto errors = result.messages("ERROR");
    return {errors.begin(), errors.end()};
}

} // namespace

std::optional<std::string> copy_failure_of(const CliResult& result, const fs::path& source)
{
    return failure_among(error_messages(result), source);
}

// Sorts every source into landed, failed or not copied, then holds the run's own counts and exit
// code against that. EXPECT checks carry on to collect all the problems; an ASSERT returns from
// this function where later checks would have no meaning.
void expect_nothing_lost(const std::vector<fs::path>& sources, const fs::path& output, const CliResult& result,
                         bool temporaries_allowed)
{
    for (const auto& item : result.items) {
        EXPECT_NE(item.value("kind", ""), "unparsable") << "an event line is not JSON: " << item.dump();
    }
    // A source that cannot be read (gone, failing) matches no file, so it
    // must have a failure record.
    std::map<std::string, fs::path> source_by_content;
    for (const auto& source : sources) {
        // The path in the placeholder keeps two unreadable sources from looking like sources with
        // equal content.
        const std::string content = read_whole(source).value_or("\n(unreadable) " + source.string());
        // Files are traced back to their source by content alone, so two equal sources would make
        // every later result ambiguous.
        ASSERT_TRUE(source_by_content.emplace(content, source).second)
            << "test setup: two sources share their content: " << source;
    }

    std::set<fs::path> landed;
    for (const auto& file : final_files(output)) {
        const auto match = source_by_content.find(slurp(file));
        if (match == source_by_content.end()) {
            ADD_FAILURE() << "final name holds something that is no source (a partial copy?): " << file;
            continue;
        }
        EXPECT_TRUE(is_own_or_numbered_name(file.filename().string(), match->second.filename().string()))
            << file << " holds the content of " << match->second;
        EXPECT_TRUE(landed.insert(match->second).second) << match->second << " landed twice";
    }

    const std::set<std::string> errors = error_messages(result);
    std::size_t failures = 0;
    std::vector<fs::path> not_copied;
    for (const auto& source : sources) {
        if (landed.count(source) != 0) {
            EXPECT_FALSE(failure_among(errors, source)) << source << " was copied but also reported as failed";
            continue;
        }
        const auto failure = failure_among(errors, source);
        if (!failure) {
            not_copied.push_back(source);
            continue;
        }
        ++failures;
        // "파일 복사 실패: {source} ({reason})" with a reason in it.
        EXPECT_GT(failure->size(), std::string("파일 복사 실패: ").size() + source.string().size() + 3) << *failure;
        // The 3 in the length check covers " (" and ")", so a record ending in "()" is one byte
        // too short to pass. The closing bracket shows that the record was not cut off.
        EXPECT_EQ(failure->back(), ')') << *failure;
    }

    if (!temporaries_allowed) {
        EXPECT_TRUE(temporary_files(output).empty()) << "a temporary file was left in " << output;
    }
    // Has to come before the counts: without a completion the stats are empty, and each comparison
    // would fail for that reason alone.
    ASSERT_TRUE(result.has_complete()) << "the run did not finish its report\n" << result.describe();
    const auto stats = result.final_stats();
    // The default of -1 can never equal a count, so a missing field fails instead of passing as
    // zero.
    EXPECT_EQ(stats.value("success_count", -1), static_cast<int>(landed.size())) << result.describe();
    EXPECT_EQ(stats.value("fail_count", -1), static_cast<int>(failures)) << result.describe();
    // Any ERROR message calls for exit code 1, not only those about a failed copy.
    EXPECT_EQ(result.exit_code, errors.empty() ? 0 : 1) << result.describe();
    // Only a run that stopped early leaves a source neither copied nor
    // failed, and says how many.
    if (!not_copied.empty()) {
        EXPECT_FALSE(result.run_error().empty()) << "lost without a word: " << not_copied.front() << "\n"
                                                 << result.describe();
        // With 10 found, 6 copied, 0 skipped and 1 failed, the summary leaves 3, and exactly 3
        // sources must be in `not_copied`.
        EXPECT_EQ(stats.value("search_count", 0) - stats.value("success_count", 0) - stats.value("skip_count", 0) -
                      stats.value("fail_count", 0),
                  static_cast<int>(not_copied.size()))
            << "the summary's count of images not copied\n"
            << result.describe();
    }
}

void open_to_everyone(const fs::path& dir)
{
    // Only below the temporary folder: /tmp itself keeps its sticky bit.
    const fs::path top = fs::temp_directory_path();
    // For "/tmp/t1/scratch" this changes "scratch" and "t1" and stops at "/tmp". The root test
    // ends the walk for other absolute paths, as the parent of "/" is "/" again; the empty test
    // does so for relative ones.
    for (fs::path p = dir; !p.empty() && p != p.root_path() && p != top; p = p.parent_path()) {
        ::chmod(p.c_str(), 0755);
    }
}

} // namespace pelmora::faults
