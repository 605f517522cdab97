// A cancellation while copies read from a stalled source, made in the run's
// own process so that the cancellation is known to have been asked before
// the source answers again.

#include "controller.hpp"
#include "fault_support.hpp"
#include "run_request_for.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace pelmora::faults {
namespace {

using pelmora::testing::TempDir;

/// Escape while four large copies read from a drive that holds every read
/// until the cancellation has been asked: each copy still reading its data
/// is cut at its next piece, leaves nothing behind (no temporary file, no
/// copy without a name) and is not counted, and the closing record says how
/// many were cut. Into a local folder (copies without names) and into a
/// FUSE drive (copies under temporary names).
TEST(CancelledRun, CutsEveryCopyStillReadingItsDataAndLeavesNothingOfIt)
{
    for (const bool fuse_output : {false, true}) {
        SCOPED_TRACE(fuse_output ? "into a FUSE drive" : "into a local folder");
        const TempDir tmp;
        std::vector<FaultFile> files;
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
            files.push_back({FaultFile::Kind::Gate, std::size_t{24} << 20, name});
        }
        fs::create_directories(tmp / "source");
        const FaultFs source(tmp / "in", tmp / "source" / "gate", files);
        if (source.error()) {
            GTEST_SKIP() << *source.error();
        }
        fs::path output = tmp / "out";
        std::unique_ptr<FaultFs> drive;
        if (fuse_output) {
            fs::create_directories(tmp / "backing");
            fs::create_directories(tmp / "drive-log");
            drive = std::make_unique<FaultFs>(tmp / "drive", tmp / "drive-log",
                                              FaultFs::CorruptingMirror{tmp / "backing", "nothing.jpg"});
            if (drive->error()) {
                GTEST_SKIP() << *drive->error();
            }
            output = drive->root(); // the mirror makes no folders
        }
        const auto channel = std::make_shared<TaskEventChannel>();
        CopyController controller(channel);
        ASSERT_TRUE(controller.start(
            pelmora::testing::request_for(source.root().string(), output.string(), {.jobs = files.size()})));
        ASSERT_TRUE(wait_until([&] { return source.gate_waiting(); }, std::chrono::seconds(10)))
            << "no copy reads: "
            << ::testing::PrintToString(pelmora::testing::log_lines(pelmora::testing::drain(*channel)));
        controller.cancel();
        source.open_gate();
        const std::vector<TaskEvent> items = pelmora::testing::items_until_complete(*channel, std::chrono::seconds(60));
        ASSERT_FALSE(items.empty());
        const auto* complete = std::get_if<CompleteEvent>(&items.back());
        ASSERT_NE(complete, nullptr);
        EXPECT_TRUE(complete->is_cancelled);
        EXPECT_EQ(complete->stats.success_count, 0);
        EXPECT_EQ(complete->stats.fail_count, 0);
        EXPECT_TRUE(final_files(output).empty());
        EXPECT_TRUE(temporary_files(output).empty());
        const std::vector<std::string> lines = pelmora::testing::log_lines(items);
        const std::string cut = "CANCEL 복사 작업이 취소되었습니다. 복사 중이던 파일 ";
        ASSERT_TRUE(lines.back().starts_with(cut)) << lines.back();
        EXPECT_GE(std::stoi(lines.back().substr(cut.size())), 1);
    }
}

} // namespace
} // namespace pelmora::faults
