// Races with other programs while a copy is in flight. The first source lies
// on the fault file system and stalls its read until the test has done its
// mischief, so every race happens at exactly the same point of the run.

#include "fault_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace pelmora::faults {
namespace {

using pelmora::testing::TempDir;
using pelmora::testing::write_file;

class Race : public ::testing::Test {
protected:
    /// Mounts the sources (the first one stalls; the later ones are named to
    /// come after it, as the scan takes a folder by name), starts a run and
    /// returns once the stalled copy is in flight.
    void start_stalled_run(const std::vector<std::string>& later_names)
    {
        std::vector<FaultFile> files{{FaultFile::Kind::Gate, 300 * 1024, "stalled.jpg"}};
        for (const auto& name : later_names) {
            files.push_back({FaultFile::Kind::Ok, 20 * 1024, name});
        }
        disk_.emplace(tmp_ / "mnt", tmp_ / "gate", files);
        if (disk_->error()) {
            GTEST_SKIP() << *disk_->error();
        }
        // One copy at a time, so the later sources wait behind the stalled one.
        run_.emplace(disk_->root(), output_, tmp_ / "scratch", RunAs::CurrentUser,
                     std::vector<std::string>{"--jobs", "1"});
        ASSERT_TRUE(wait_until([this] { return disk_->gate_waiting(); })) << "the copy never started reading";
        ASSERT_TRUE(final_files(output_).empty()) << "a copy in flight has no final name";
    }

    CliResult finish()
    {
        disk_->open_gate();
        CliResult result = run_->wait();
        run_.reset();
        return result;
    }

    [[nodiscard]] fs::path source(const std::string& name) const { return disk_->root() / name; }

    TempDir tmp_;
    fs::path output_ = tmp_ / "out";
    std::optional<FaultFs> disk_;
    std::optional<CliProcess> run_;
};

TEST_F(Race, ASourceDeletedBetweenScanAndCopyFailsAloneAsMissing)
{
    start_stalled_run({"victim.jpg", "then.jpg"});
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    fs::remove(source("victim.jpg"));

    const CliResult result = finish();

    expect_nothing_lost({source("stalled.jpg"), source("victim.jpg"), source("then.jpg")}, output_, result);
    const std::string victim = source("victim.jpg").string();
    EXPECT_EQ(copy_failure_of(result, source("victim.jpg")),
              "파일 복사 실패: " + victim + " (원본 파일이 존재하지 않습니다: " + victim + ")")
        << result.describe();
    EXPECT_TRUE(fs::exists(output_ / "then.jpg"));
}

/// The folder is not made again: it may have been deleted on purpose, and
/// one of that name need not be where the user looks. The copy under way
/// fails, saying why, and the run stops there, since every copy after it
/// would fail the same way; the sources are all still there.
TEST_F(Race, AnOutputFolderDeletedDuringARunStopsItAndIsNotMadeAgain)
{
    start_stalled_run({"then.jpg"});
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    fs::remove_all(output_);

    const CliResult result = finish();

    EXPECT_FALSE(fs::exists(output_)) << result.describe();
    const std::string stop = "출력 폴더가 삭제되어 작업을 멈췄습니다: " + output_.string();
    EXPECT_EQ(result.messages("ERROR"),
              (std::vector<std::string>{"파일 복사 실패: " + source("stalled.jpg").string() +
                                            " (출력 폴더가 삭제되었습니다: " + output_.string() + ")",
                                        stop}))
        << result.describe();
    EXPECT_EQ(result.run_error(), stop);
    EXPECT_EQ(result.final_stats().value("fail_count", -1), 1);
    EXPECT_EQ(result.exit_code, 1);
}

/// A second run into the folder (a second window, a script) is refused at
/// its start and copies nothing; the first goes on as if it were alone.
TEST_F(Race, ASecondRunIntoTheSameFolderIsRefusedAtTheStart)
{
    start_stalled_run({"then.jpg"});
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    write_file(tmp_ / "other" / "other.jpg", "another photo");

    const CliResult second = run_cli(tmp_ / "other", output_, tmp_ / "scratch-second");
    const CliResult first = finish();

    const std::string refusal = "다른 작업이 이 출력 폴더를 사용하고 있습니다: " + output_.string();
    EXPECT_EQ(second.exit_code, 1) << second.describe();
    EXPECT_EQ(second.messages("ERROR"), std::vector<std::string>{refusal});
    ASSERT_TRUE(second.has_complete());
    EXPECT_EQ(second.items.back().value("run_error", ""), refusal);
    EXPECT_EQ(second.final_stats().value("search_count", -1), 0) << "refused before its scan";
    EXPECT_EQ(first.exit_code, 0) << first.describe();
    expect_nothing_lost({source("stalled.jpg"), source("then.jpg")}, output_, first);
    EXPECT_FALSE(fs::exists(output_ / "other.jpg"));
}

TEST_F(Race, ANameCreatedByAnotherProgramJustBeforeTheRenameIsNotOverwritten)
{
    start_stalled_run({});
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    write_file(output_ / "stalled.jpg", "belongs to someone else");

    const CliResult result = finish();

    EXPECT_EQ(read_whole(output_ / "stalled.jpg"), "belongs to someone else") << result.describe();
    EXPECT_TRUE(temporary_files(output_).empty());
    // The copy either found another free name or failed out loud.
    const auto copied = read_whole(source("stalled.jpg"));
    ASSERT_TRUE(copied);
    bool landed = false;
    for (const auto& file : final_files(output_)) {
        if (file.filename() != "stalled.jpg") {
            EXPECT_TRUE(is_own_or_numbered_name(file.filename().string(), "stalled.jpg")) << file;
            EXPECT_EQ(read_whole(file), copied) << file;
            landed = true;
        }
    }
    EXPECT_TRUE(landed || copy_failure_of(result, source("stalled.jpg"))) << result.describe();
    EXPECT_EQ(result.exit_code, landed ? 0 : 1) << result.describe();
}

} // namespace
} // namespace pelmora::faults
