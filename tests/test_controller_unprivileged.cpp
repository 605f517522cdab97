// Runs of the controller as a user without privileges, in a forked child:
// folders that user cannot read, and a worker thread that the system will
// not start. A program of its own, outside the ThreadSanitizer's selection,
// which refuses threads started after a fork.

#include "controller.hpp"

#include "support/test_support.hpp"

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
    if (!controller.start(in.string(), out.string())) {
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
        const bool started = controller.start(in.string(), out.string());
        const auto lines = testing::log_lines(testing::drain(*channel));
        return fmt::format("{} {} {}", started, controller.is_running(), fmt::join(lines, " | "));
    });
    EXPECT_EQ(result,
              "false false ERROR 작업 스레드를 시작하지 못했습니다 (" + std::generic_category().message(EAGAIN) + ")");
}

} // namespace
} // namespace pelmora
