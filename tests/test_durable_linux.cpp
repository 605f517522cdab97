// The order of the calls that write, flush and name the copies of a run,
// recorded through the Linux file layer's table of system calls: every copy
// is named only after a flush that reached it, issued after its last write,
// and the folder's names are flushed before the run reports its end. A
// flush of the whole system at the end would leave the disk in the same
// state, but not in this order.

#include "controller.hpp"
#include "linux_calls.hpp"
#include "messages.hpp"

#include "run_request_for.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
namespace calls = platform::linux_calls;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::utf8_text;
using testing::write_file;

/// One call that matters for durability.
struct Call {
    enum Kind { Create, Write, FlushFile, FlushAll, FlushFolder, Name, Complete };
    Kind kind;
    int file = 0; ///< which copy: numbered in the order they were created
    std::string name;
};

/// What the stand-ins do in one test.
struct Faults {
    bool no_unnamed_files = false;       ///< O_TMPFILE refused, as FUSE, FAT and NFS do
    bool fuse = false;                   ///< the output folder's file system says it is FUSE
    bool syncfs_fails = false;           ///< with EIO
    off_t flush_fails_for_size = -1;     ///< fdatasync and fsync of a copy of this size fail with EIO
    std::size_t most_open_copies = 1000; ///< creating one more fails with EMFILE
};

/// The calls of one run, in the order they returned, and what the stand-ins
/// need to tell which copy a descriptor or a temporary name is.
class CallLog {
public:
    void reset(const Faults& faults)
    {
        const std::lock_guard lock(mutex_);
        faults_ = faults;
        calls_.clear();
        file_of_fd_.clear();
        file_of_name_.clear();
        folders_.clear();
        next_file_ = 1;
        emfile_count_ = 0;
    }

    std::vector<Call> calls()
    {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    int emfile_count()
    {
        const std::lock_guard lock(mutex_);
        return emfile_count_;
    }
    Faults faults()
    {
        const std::lock_guard lock(mutex_);
        return faults_;
    }

    /// False (EMFILE) when a copy may not be created now.
    bool may_create()
    {
        const std::lock_guard lock(mutex_);
        if (file_of_fd_.size() < faults_.most_open_copies) {
            return true;
        }
        ++emfile_count_;
        return false;
    }
    void created(int fd, const char* temporary_name)
    {
        const std::lock_guard lock(mutex_);
        const int file = next_file_++;
        file_of_fd_[fd] = file;
        if (temporary_name != nullptr) {
            file_of_name_[temporary_name] = file;
        }
        calls_.push_back({Call::Create, file, {}});
    }
    void opened_folder(int fd)
    {
        const std::lock_guard lock(mutex_);
        folders_.insert(fd);
    }
    void closed(int fd)
    {
        const std::lock_guard lock(mutex_);
        file_of_fd_.erase(fd);
        folders_.erase(fd);
    }
    /// A call on descriptor `fd`: on a copy, or (for a flush) on a folder.
    void on_descriptor(Call::Kind kind, int fd)
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = file_of_fd_.find(fd); found != file_of_fd_.end()) {
            calls_.push_back({kind, found->second, {}});
        } else if (kind == Call::FlushFile && folders_.count(fd) != 0) {
            calls_.push_back({Call::FlushFolder, 0, {}});
        }
    }
    void flushed_all()
    {
        const std::lock_guard lock(mutex_);
        calls_.push_back({Call::FlushAll, 0, {}});
    }
    void named_descriptor(int fd, const char* name)
    {
        const std::lock_guard lock(mutex_);
        calls_.push_back({Call::Name, file_of_fd_.count(fd) != 0 ? file_of_fd_[fd] : -1, name});
    }
    void named_temporary(const char* temporary_name, const char* name)
    {
        const std::lock_guard lock(mutex_);
        const auto found = file_of_name_.find(temporary_name);
        calls_.push_back({Call::Name, found != file_of_name_.end() ? found->second : -1, name});
    }
    void completed()
    {
        const std::lock_guard lock(mutex_);
        calls_.push_back({Call::Complete, 0, {}});
    }

private:
    std::mutex mutex_;
    Faults faults_;
    std::vector<Call> calls_;
    std::map<int, int> file_of_fd_;
    std::map<std::string, int> file_of_name_;
    std::set<int> folders_;
    int next_file_ = 1;
    int emfile_count_ = 0;
};

CallLog call_log;

int fails_with(int error)
{
    errno = error;
    return -1;
}

int open_path(const char* path, int flags, mode_t mode)
{
    const int fd = calls::kRealCalls.open(path, flags, mode);
    if (fd >= 0 && (flags & O_DIRECTORY) != 0) {
        call_log.opened_folder(fd);
    }
    return fd;
}

int open_in_folder(int dir, const char* name, int flags, mode_t mode)
{
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    const bool creates = unnamed || (flags & O_CREAT) != 0;
    if (unnamed && call_log.faults().no_unnamed_files) {
        return fails_with(EOPNOTSUPP);
    }
    if (creates && !call_log.may_create()) {
        return fails_with(EMFILE);
    }
    const int fd = calls::kRealCalls.openat(dir, name, flags, mode);
    if (fd >= 0 && creates) {
        call_log.created(fd, unnamed ? nullptr : name);
    }
    return fd;
}

int describe_file_system(int fd, struct statfs* st)
{
    const int result = calls::kRealCalls.fstatfs(fd, st);
    if (result == 0 && call_log.faults().fuse) {
        st->f_type = 0x65735546;
    }
    return result;
}

ssize_t write_data(int fd, const void* buffer, size_t count)
{
    const ssize_t written = calls::kRealCalls.write(fd, buffer, count);
    if (written > 0) {
        call_log.on_descriptor(Call::Write, fd);
    }
    return written;
}

ssize_t offload(int in, loff_t* in_offset, int out, loff_t* out_offset, size_t length, unsigned int flags)
{
    const ssize_t copied = calls::kRealCalls.copy_file_range(in, in_offset, out, out_offset, length, flags);
    if (copied > 0) {
        call_log.on_descriptor(Call::Write, out);
    }
    return copied;
}

ssize_t send_file(int out, int in, off_t* offset, size_t count)
{
    const ssize_t copied = calls::kRealCalls.sendfile(out, in, offset, count);
    if (copied > 0) {
        call_log.on_descriptor(Call::Write, out);
    }
    return copied;
}

/// fdatasync and fsync: the flush of one file (or, on a folder, of its names).
template <int (*Real)(int)>
int flush_one(int fd)
{
    struct stat st {};
    const off_t failing = call_log.faults().flush_fails_for_size;
    if (failing >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == failing) {
        return fails_with(EIO);
    }
    const int result = Real(fd);
    if (result == 0) {
        call_log.on_descriptor(Call::FlushFile, fd);
    }
    return result;
}

int sync_file_system(int fd)
{
    if (call_log.faults().syncfs_fails) {
        return fails_with(EIO);
    }
    const int result = calls::kRealCalls.syncfs(fd);
    if (result == 0) {
        call_log.flushed_all();
    }
    return result;
}

int link_at(int from_dir, const char* from, int to_dir, const char* to, int flags)
{
    const int result = calls::kRealCalls.linkat(from_dir, from, to_dir, to, flags);
    if (result == 0) {
        const std::string_view source(from);
        if ((flags & AT_EMPTY_PATH) != 0) {
            call_log.named_descriptor(from_dir, to);
        } else if (source.starts_with("/proc/self/fd/")) {
            call_log.named_descriptor(std::stoi(std::string(source.substr(14))), to);
        } else {
            call_log.named_temporary(from, to);
        }
    }
    return result;
}

int rename_at(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags)
{
    const int result = calls::kRealCalls.renameat2(from_dir, from, to_dir, to, flags);
    if (result == 0) {
        call_log.named_temporary(from, to);
    }
    return result;
}

int close_fd(int fd)
{
    call_log.closed(fd);
    return calls::kRealCalls.close(fd);
}

/// Where the rule breaks: every copy named only after a flush that reaches
/// it and follows its last write (`flush_all_counts`: whether a flush of the
/// whole file system reaches a copy), and the folder's names flushed after
/// the last name and before the completion. Empty when it holds.
std::vector<std::string> breaches(const std::vector<Call>& log, bool flush_all_counts)
{
    std::vector<std::string> found;
    std::size_t last_name = 0;
    bool any_name = false;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind != Call::Name) {
            continue;
        }
        any_name = true;
        last_name = i;
        const int file = log[i].file;
        std::size_t last_write = 0;
        for (std::size_t j = 0; j < i; ++j) {
            if ((log[j].kind == Call::Write || log[j].kind == Call::Create) && log[j].file == file) {
                last_write = j;
            }
        }
        const bool flushed = std::any_of(log.begin() + static_cast<std::ptrdiff_t>(last_write) + 1,
                                         log.begin() + static_cast<std::ptrdiff_t>(i), [&](const Call& call) {
                                             return (call.kind == Call::FlushFile && call.file == file) ||
                                                    (call.kind == Call::FlushAll && flush_all_counts);
                                         });
        if (file < 0 || !flushed) {
            found.push_back(fmt::format("{} named without a flush after its last write", log[i].name));
        }
    }
    const auto complete =
        std::find_if(log.begin(), log.end(), [](const Call& call) { return call.kind == Call::Complete; });
    const auto folder_flush = std::find_if(log.begin() + static_cast<std::ptrdiff_t>(any_name ? last_name : 0),
                                           log.end(), [](const Call& call) { return call.kind == Call::FlushFolder; });
    if (complete == log.end()) {
        found.emplace_back("no completion");
    } else if (folder_flush == log.end() || folder_flush > complete) {
        found.emplace_back("the names are not flushed before the completion");
    }
    return found;
}

class DurableRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls::calls.open = open_path;
        calls::calls.openat = open_in_folder;
        calls::calls.fstatfs = describe_file_system;
        calls::calls.write = write_data;
        calls::calls.copy_file_range = offload;
        calls::calls.sendfile = send_file;
        calls::calls.fdatasync = flush_one<::fdatasync>;
        calls::calls.fsync = flush_one<::fsync>;
        calls::calls.syncfs = sync_file_system;
        calls::calls.linkat = link_at;
        calls::calls.renameat2 = rename_at;
        calls::calls.close = close_fd;
        controller.set_step_hook([](CopyController::RunStep step) {
            if (step == CopyController::RunStep::AfterCompleteEvent) {
                call_log.completed();
            }
        });
    }

    void TearDown() override
    {
        calls::calls = calls::kRealCalls;
        calls::forget_refusals();
    }

    /// Runs in into a fresh output folder with these faults; the log lines.
    std::vector<std::string> run(const Faults& faults, std::size_t jobs = 1)
    {
        calls::forget_refusals();
        call_log.reset(faults);
        fs::remove_all(out);
        EXPECT_TRUE(controller.start(testing::request_for(utf8_text(in.path()), utf8_text(out), {.jobs = jobs})));
        std::vector<TaskEvent> items = testing::items_until_complete(*channel);
        for (int i = 0; i < 5000 && controller.is_running(); ++i) {
            std::this_thread::sleep_for(1ms);
        }
        return testing::log_lines(items);
    }

    /// The names in the output folder, sorted.
    std::vector<std::string> names_in_output() const { return testing::sorted_names(out); }

    std::shared_ptr<TaskEventChannel> channel = std::make_shared<TaskEventChannel>();
    CopyController controller{channel};
    TempDir in;
    TempDir out_root;
    fs::path out = out_root / "out";
};

TEST_F(DurableRun, EveryCopyIsNamedAfterAFlushAndTheNamesAreFlushedBeforeTheEnd)
{
    std::vector<std::string> expected;
    for (int i = 0; i < 12; ++i) {
        const std::string name = fmt::format("p{:02}.jpg", i);
        write_file(in / fmt::format("f{}", i % 3) / name, std::string(static_cast<std::size_t>(i) * 7000, 'x'));
        expected.push_back(name);
    }
    struct Row {
        const char* file_system;
        Faults faults;
        bool flush_all_counts;
    };
    const Row rows[] = {
        {"unnamed files", {}, true},
        {"temporary files", {.no_unnamed_files = true}, true},
        // A FUSE server sees the flush of each file, never that of the
        // whole file system.
        {"FUSE", {.no_unnamed_files = true, .fuse = true}, false},
    };
    for (const Row& row : rows) {
        for (const std::size_t jobs : {1U, 4U}) {
            SCOPED_TRACE(fmt::format("{}, {} jobs", row.file_system, jobs));
            const std::vector<std::string> lines = run(row.faults, jobs);
            EXPECT_EQ(lines.back(), "DONE 복사 작업이 완료되었습니다.");
            EXPECT_EQ(names_in_output(), expected);
            EXPECT_EQ(breaches(call_log.calls(), row.flush_all_counts), std::vector<std::string>{});
        }
    }
}

TEST_F(DurableRun, ACopyWhoseFlushFailsIsNotNamedAndFailsWithTheCause)
{
    write_file(in / "a.jpg", std::string(1000, 'a'));
    write_file(in / "b.jpg", std::string(4242, 'b'));
    write_file(in / "c.jpg", std::string(3000, 'c'));
    const std::string failure = fmt::format("ERROR 파일 복사 실패: {} ({})", utf8_text(in / "b.jpg"),
                                            messages::failure_cause(std::make_error_code(std::errc::io_error)));
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed files" : "temporary files");
        // The flush of the whole file system fails and cannot say for which
        // file: each copy is flushed by itself, and only b's fails.
        const std::vector<std::string> lines =
            run({.no_unnamed_files = !unnamed, .syncfs_fails = true, .flush_fails_for_size = 4242});
        EXPECT_NE(std::find(lines.begin(), lines.end(), failure), lines.end()) << ::testing::PrintToString(lines);
        EXPECT_EQ(names_in_output(), (std::vector<std::string>{"a.jpg", "c.jpg"})) << "and no temporary file";
        EXPECT_EQ(breaches(call_log.calls(), false), std::vector<std::string>{});
    }
}

TEST_F(DurableRun, RunningOutOfDescriptorsFlushesTheBatchEarly)
{
    std::vector<std::string> expected;
    for (int i = 0; i < 8; ++i) {
        const std::string name = fmt::format("p{}.jpg", i);
        write_file(in / name, std::string(100 + static_cast<std::size_t>(i), 'x'));
        expected.push_back(name);
    }
    // Two copies may wait open; the third finds no descriptor left.
    const std::vector<std::string> lines = run({.most_open_copies = 2});
    EXPECT_GE(call_log.emfile_count(), 1);
    EXPECT_EQ(lines.back(), "DONE 복사 작업이 완료되었습니다.") << ::testing::PrintToString(lines);
    EXPECT_EQ(names_in_output(), expected);
    const std::vector<Call> log = call_log.calls();
    EXPECT_GE(
        std::count_if(log.begin(), log.end(),
                      [](const Call& call) { return call.kind == Call::FlushAll || call.kind == Call::FlushFile; }),
        4)
        << "a batch flushed each time the descriptors ran out";
    EXPECT_EQ(breaches(log, true), std::vector<std::string>{});
}

} // namespace
} // namespace pelmora
