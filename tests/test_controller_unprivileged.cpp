// Runs of the controller as a user without privileges, in a forked child:
// folders that user cannot read, and a worker thread that the system will
// not start. A program of its own, outside the ThreadSanitizer's selection,
// which refuses threads started after a fork.

#include "controller.hpp"
#include "messages.hpp"

#include "run_request_for.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

class ControllerUnprivileged : public ::testing::Test {
protected:
    ControllerUnprivileged()
    {
        fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        fs::create_directories(in);
        fs::create_directories(out);
        fs::permissions(in, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        EXPECT_EQ(::chown(out.c_str(), testing::unprivileged_uid(), testing::unprivileged_gid()), 0);
    }

    TempDir tmp;
    fs::path in = tmp / "in";
    fs::path out = tmp / "out";
};

/// The completion of a run, as text: search count, copies, folder errors,
/// run error.
std::string run_and_describe(const fs::path& in, const fs::path& out)
{
    auto channel = std::make_shared<TaskEventChannel>();
    CopyController controller(channel);
    if (!controller.start(testing::request_for(in.string(), out.string()))) {
        return "not started";
    }
    while (auto item = channel->take_for(30s)) {
        if (const auto* complete = std::get_if<CompleteEvent>(&*item)) {
            return fmt::format("found {}, copied {}, folder errors {}, run error '{}'", complete->stats.search_count,
                               complete->stats.success_count, complete->folder_error_count, complete->run_error);
        }
    }
    return "no completion";
}

TEST_F(ControllerUnprivileged, UnreadableFoldersAreCountedInTheCompletion)
{
    struct Row {
        const char* name;
        fs::path locked;
        fs::perms locked_perms;
        std::string described;
    };
    const Row rows[] = {
        {"a subfolder of the input", in / "locked", fs::perms::none,
         "found 1, copied 1, folder errors 1, run error ''"},
        {"the input folder itself", in, fs::perms::none, "found 0, copied 0, folder errors 1, run error ''"},
        // Writable and searchable, not listable: the copies still land.
        {"the output folder's listing", out, fs::perms::owner_write | fs::perms::owner_exec,
         "found 2, copied 2, folder errors 1, run error ''"},
    };
    write_file(in / "a.jpg");
    write_file(in / "locked" / "b.jpg");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::perms before = fs::status(row.locked).permissions();
        fs::permissions(row.locked, row.locked_perms);
        const std::string described = testing::run_unprivileged([&] { return run_and_describe(in, out); });
        fs::permissions(row.locked, before);
        for (const auto& entry : fs::directory_iterator(out)) {
            fs::remove(entry.path());
        }
        EXPECT_EQ(described, row.described);
    }
}

/// The records of the files of one run, "KIND message" with the two
/// folders written as {in} and {out}.
std::string file_records(const fs::path& in, const fs::path& out, const RunOptions& options)
{
    auto channel = std::make_shared<TaskEventChannel>();
    CopyController controller(channel);
    if (!controller.start(testing::request_for(in.string(), out.string(), options))) {
        return "not started";
    }
    std::vector<TaskEvent> items = testing::items_until_complete(*channel, 30s);
    std::vector<std::string> records;
    for (std::string line : testing::log_lines(items)) {
        if (line.starts_with("INFO ") || line.starts_with("DONE ")) {
            continue;
        }
        for (const auto& [folder, mark] : {std::pair{in.string(), "{in}"}, std::pair{out.string(), "{out}"}}) {
            for (auto at = line.find(folder); at != std::string::npos; at = line.find(folder)) {
                line.replace(at, folder.size(), mark);
            }
        }
        records.push_back(line);
    }
    return fmt::format("{}", fmt::join(records, " | "));
}

/// A file that cannot be read, on either side, is never skipped on a
/// guess: the run goes exactly as it would without the option, with no
/// error of its own.
TEST_F(ControllerUnprivileged, SkipIdenticalCopiesWhatItCannotRead)
{
    struct Row {
        const char* what;
        std::string locked; ///< under the temporary folder
        std::string records;
    };
    const Row rows[] = {
        {"the identical output file cannot be read", "out/a.jpg", "RENAME {in}/a.jpg \u2192 a_001.jpg"},
        {"the source cannot be read", "in/a.jpg",
         "ERROR 파일 복사 실패: {in}/a.jpg (" +
             messages::failure_cause(std::make_error_code(std::errc::permission_denied)) + ")"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        write_file(in / "a.jpg", "photo-1");
        const fs::path out_off = tmp / "out-off";
        fs::create_directories(out_off);
        EXPECT_EQ(::chown(out_off.c_str(), testing::unprivileged_uid(), testing::unprivileged_gid()), 0);
        for (const fs::path& folder : {out, out_off}) {
            write_file(folder / "a.jpg", "photo-1");
        }
        fs::permissions(tmp / row.locked, fs::perms::none);
        fs::permissions(tmp / "out-off" / "a.jpg", fs::status(out / "a.jpg").permissions());
        const std::string records = testing::run_unprivileged([&] {
            return file_records(in, out, RunOptions{.skip_identical = true}) + " || " +
                   file_records(in, out_off, RunOptions{});
        });
        EXPECT_EQ(records, fmt::format("{} || {}", row.records, row.records));
        fs::permissions(tmp / row.locked, fs::perms::owner_all);
        fs::remove_all(out_off);
        for (const auto& entry : fs::directory_iterator(out)) {
            fs::remove(entry.path());
        }
    }
}

/// With no process left to the user, the system refuses the worker thread.
TEST_F(ControllerUnprivileged, AWorkerThatCannotStartIsReportedInKorean)
{
    const std::string result = testing::run_unprivileged([&] {
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0) {
            return std::string("setrlimit failed");
        }
        auto channel = std::make_shared<TaskEventChannel>();
        CopyController controller(channel);
        const bool started = controller.start(testing::request_for(in.string(), out.string()));
        const auto lines = testing::log_lines(testing::drain(*channel));
        return fmt::format("{} {} {}", started, controller.is_running(), fmt::join(lines, " | "));
    });
    EXPECT_EQ(result,
              "false false ERROR 작업 스레드를 시작하지 못했습니다 (" + std::generic_category().message(EAGAIN) + ")");
}

} // namespace
} // namespace pelmora
