// A run whose output drive fills up, turns read-only, goes away or loses
// its folder stops handing out copies: the copies under way end, the file
// that met the trouble gets its one failure record, and the run ends on a
// run-level error, for any number of jobs. A failure that may be the
// source's alone (an I/O error, a dead mount while the output drive still
// answers) fails its file, and the run goes on. The failures are put into
// the data copies through the Linux file layer's table of system calls.

#include "controller.hpp"
#include "linux_calls.hpp"
#include "messages.hpp"

#include "run_request_for.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <string>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <thread>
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

/// What the stand-ins do: the data copy of c.jpg, and unless `only_c` of
/// every source after it, fails with `error`; the output drive can no
/// longer be asked (`statfs`) or says it is read-only.
struct Faults {
    int error = 0;
    bool only_c = false;
    int statfs = 0;
    bool read_only = false;
};

Faults faults;
std::atomic<int> sources_read{0};

/// The name of the file open as `fd`.
std::string name_of_fd(int fd)
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).filename().string();
}

ssize_t offload(int in, loff_t* in_offset, int out, loff_t* out_offset, size_t length, unsigned int flags)
{
    if (in_offset == nullptr && ::lseek(in, 0, SEEK_CUR) == 0) {
        ++sources_read;
    }
    const std::string name = faults.error != 0 ? name_of_fd(in) : std::string();
    if (faults.error != 0 && (faults.only_c ? name == "c.jpg" : name >= "c.jpg")) {
        errno = faults.error;
        return -1;
    }
    return calls::kRealCalls.copy_file_range(in, in_offset, out, out_offset, length, flags);
}

int describe_file_system(int fd, struct statfs* st)
{
    if (faults.statfs != 0) {
        errno = faults.statfs;
        return -1;
    }
    const int result = calls::kRealCalls.fstatfs(fd, st);
    if (result == 0 && faults.read_only) {
        st->f_flags |= ST_RDONLY;
    }
    return result;
}

class StoppedRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls::calls.copy_file_range = offload;
        calls::calls.fstatfs = describe_file_system;
        // Three folders deep and more, so the scan's order is the names'.
        fs::path folder = in.path();
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"}) {
            write_file(folder / name, fmt::format("{} {}", name, std::string(5000, name[0])));
            folder /= "sub";
        }
    }

    void TearDown() override
    {
        calls::calls = calls::kRealCalls;
        calls::forget_refusals();
        controller.set_step_hook({});
    }

    /// Runs into a fresh output folder; the items up to the completion.
    std::vector<TaskEvent> run(const Faults& with, std::size_t jobs)
    {
        faults = with;
        sources_read = 0;
        fs::remove_all(out);
        EXPECT_TRUE(controller.start(testing::request_for(utf8_text(in.path()), utf8_text(out), {.jobs = jobs})));
        std::vector<TaskEvent> items = testing::items_until_complete(*channel);
        for (int i = 0; i < 5000 && controller.is_running(); ++i) {
            std::this_thread::sleep_for(1ms);
        }
        return items;
    }

    /// The records of the files and the run's end, without its opening.
    static std::vector<std::string> records(const std::vector<TaskEvent>& items)
    {
        std::vector<std::string> lines = testing::log_lines(items);
        std::erase_if(lines, [](const std::string& line) { return line.starts_with("INFO "); });
        return lines;
    }

    [[nodiscard]] std::string copied(const char* name) const
    {
        fs::path source = in.path();
        for (char c = 'a'; c < name[0]; ++c) {
            source /= "sub";
        }
        return fmt::format("SUCCESS {} \u2192 {}", utf8_text(source / name), utf8_text(out / name));
    }

    [[nodiscard]] std::string failed(const char* name, int error) const
    {
        fs::path source = in.path();
        for (char c = 'a'; c < name[0]; ++c) {
            source /= "sub";
        }
        return fmt::format("ERROR 파일 복사 실패: {} ({})", utf8_text(source / name),
                           messages::failure_cause({error, std::generic_category()}));
    }

    /// The names in the output folder, sorted.
    [[nodiscard]] std::vector<std::string> names_in_output() const { return testing::sorted_names(out); }

    std::shared_ptr<TaskEventChannel> channel = std::make_shared<TaskEventChannel>();
    CopyController controller{channel};
    TempDir in;
    TempDir out_root;
    fs::path out = out_root / "out";
};

TEST_F(StoppedRun, AFullReadOnlyOrVanishedDriveStopsTheHandingOutAndEndsOnItsError)
{
    struct Row {
        const char* what;
        Faults faults;
        std::string stop;
    };
    const Row rows[] = {
        {"full", {.error = ENOSPC}, std::string(messages::stopped_for_space())},
        {"over quota", {.error = EDQUOT}, std::string(messages::stopped_for_space())},
        {"read-only", {.error = EROFS}, std::string(messages::stopped_unwritable())},
        {"a write failing on a drive mounted read-only again",
         {.error = EIO, .read_only = true},
         std::string(messages::stopped_unwritable())},
        {"a FUSE drive whose server died",
         {.error = ENOTCONN, .statfs = ENOTCONN},
         std::string(messages::stopped_unwritable())},
    };
    for (const Row& row : rows) {
        for (const std::size_t jobs : {1U, 4U}) {
            SCOPED_TRACE(::testing::Message() << row.what << ", " << jobs << " jobs");
            const std::vector<TaskEvent> items = run(row.faults, jobs);
            ASSERT_TRUE(std::holds_alternative<CompleteEvent>(items.back()));
            const CompleteEvent& complete = std::get<CompleteEvent>(items.back());
            // The copies under way with c fail as it did: they are among
            // those not copied, not failures of their own.
            EXPECT_EQ(records(items),
                      (std::vector<std::string>{copied("a.jpg"), copied("b.jpg"), failed("c.jpg", row.faults.error),
                                                "ERROR " + row.stop}));
            EXPECT_EQ(complete.run_error, row.stop);
            EXPECT_FALSE(complete.is_cancelled);
            EXPECT_EQ(complete.stats.search_count, 6);
            EXPECT_EQ(complete.stats.success_count, 2);
            EXPECT_EQ(complete.stats.fail_count, 1);
            EXPECT_EQ(names_in_output(), (std::vector<std::string>{"a.jpg", "b.jpg"})) << "and nothing temporary";
            if (jobs == 1) {
                EXPECT_EQ(sources_read.load(), 3) << "a copy was handed out after the drive's failure";
            }
        }
    }
}

TEST_F(StoppedRun, AFailureThatMayBeTheSourcesFailsItsFileAndTheRunGoesOn)
{
    struct Row {
        const char* what;
        Faults faults;
    };
    const Row rows[] = {
        {"an I/O error, the output drive answering", {.error = EIO}},
        {"a source on a dead mount, the output drive answering", {.error = ENOTCONN}},
    };
    for (const Row& row : rows) {
        for (const std::size_t jobs : {1U, 4U}) {
            SCOPED_TRACE(::testing::Message() << row.what << ", " << jobs << " jobs");
            Faults only_c = row.faults;
            only_c.only_c = true;
            const std::vector<TaskEvent> items = run(only_c, jobs);
            const CompleteEvent& complete = std::get<CompleteEvent>(items.back());
            EXPECT_EQ(records(items),
                      (std::vector<std::string>{copied("a.jpg"), copied("b.jpg"), failed("c.jpg", row.faults.error),
                                                copied("d.jpg"), copied("e.jpg"), copied("f.jpg"),
                                                "DONE 복사 작업이 완료되었습니다."}));
            EXPECT_EQ(complete.run_error, "");
            EXPECT_EQ(complete.stats.success_count, 5);
            EXPECT_EQ(complete.stats.fail_count, 1);
        }
    }
}

/// The held output folder deleted during the run: the next copy fails
/// once, saying so, and the run stops there rather than failing every
/// file after it. Windows lets no one delete a folder a run holds.
TEST_F(StoppedRun, AnOutputFolderDeletedDuringTheRunStopsIt)
{
    for (const std::size_t jobs : {1U, 4U}) {
        SCOPED_TRACE(::testing::Message() << jobs << " jobs");
        int hand_outs = 0;
        controller.set_step_hook([&](CopyController::RunStep step) {
            if (step != CopyController::RunStep::BeforeHandOut || ++hand_outs != 3) {
                return;
            }
            // Once a and b have their names (their batch waits at most a
            // second), the folder goes.
            for (int i = 0; i < 5000 && !(fs::exists(out / "a.jpg") && fs::exists(out / "b.jpg")); ++i) {
                std::this_thread::sleep_for(1ms);
            }
            fs::remove_all(out);
        });
        const std::vector<TaskEvent> items = run({}, jobs);
        controller.set_step_hook({});
        const CompleteEvent& complete = std::get<CompleteEvent>(items.back());
        const std::string stop = messages::stopped_folder_deleted(utf8_text(out));
        const std::vector<std::string> lines = records(items);
        ASSERT_EQ(lines.size(), 4U) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], copied("a.jpg"));
        EXPECT_EQ(lines[1], copied("b.jpg"));
        EXPECT_EQ(lines[2].rfind("ERROR 파일 복사 실패: ", 0), 0U) << lines[2];
        EXPECT_NE(lines[2].find("c.jpg (" + messages::output_folder_deleted(utf8_text(out)) + ")"), std::string::npos)
            << lines[2];
        EXPECT_EQ(lines[3], "ERROR " + stop);
        EXPECT_EQ(complete.run_error, stop);
        EXPECT_EQ(complete.stats.success_count, 2);
        EXPECT_EQ(complete.stats.fail_count, 1);
        EXPECT_FALSE(fs::exists(out)) << "made again";
    }
}

} // namespace
} // namespace pelmora
