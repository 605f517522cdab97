// Access denied, seen by a user without privileges: pelmora-cli runs as
// "nobody", so root's exemptions from permission checks do not hide faults.

#include "fault_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace pelmora::faults {
namespace {

using pelmora::testing::TempDir;
using pelmora::testing::unprivileged_gid;
using pelmora::testing::unprivileged_uid;
using pelmora::testing::write_file;

class AccessDenied : public ::testing::Test {
protected:
    void SetUp() override
    {
        open_to_everyone(tmp_.path());
        fs::create_directories(input_);
    }

    fs::path add_source(const fs::path& relative)
    {
        write_file(input_ / relative, distinct_content(relative.string(), 2000));
        return input_ / relative;
    }

    /// An output folder the unprivileged user may write into.
    void make_writable_output() const
    {
        fs::create_directories(output_);
        ASSERT_EQ(::chown(output_.c_str(), unprivileged_uid(), unprivileged_gid()), 0);
    }

    CliResult run() { return run_cli(input_, output_, tmp_ / "scratch", RunAs::Unprivileged); }

    TempDir tmp_;
    fs::path input_ = tmp_ / "in";
    fs::path output_ = tmp_ / "out";
};

TEST_F(AccessDenied, AnUnreadableFolderIsReportedOnceAndTheRestIsCopied)
{
    const auto before = add_source("before.jpg");
    add_source("locked/hidden.jpg");
    const auto beside = add_source("open/beside.jpg");
    fs::permissions(input_ / "locked", fs::perms::none);
    make_writable_output();

    const CliResult result = run();

    expect_nothing_lost({before, beside}, output_, result);
    EXPECT_EQ(result.messages("ERROR"),
              std::vector<std::string>{"접근 권한 없음: " + (input_ / "locked").string() + " (Permission denied)"})
        << result.describe();
}

TEST_F(AccessDenied, AnUnreadableFileFailsAloneWithTheReason)
{
    const auto locked = add_source("locked.jpg");
    const auto open = add_source("sub/open.jpg");
    fs::permissions(locked, fs::perms::none);
    make_writable_output();

    const CliResult result = run();

    expect_nothing_lost({locked, open}, output_, result);
    EXPECT_EQ(copy_failure_of(result, locked),
              "파일 복사 실패: " + locked.string() + " (접근 권한 없음 (Permission denied))")
        << result.describe();
    EXPECT_FALSE(fs::exists(output_ / "locked.jpg"));
}

/// A folder that refuses one new file refuses them all: the first copy
/// fails, saying why, and the run stops there instead of failing every
/// file after it.
TEST_F(AccessDenied, AnOutputFolderWithoutWritePermissionStopsTheRunAndLeavesNothing)
{
    const auto a = add_source("a.jpg");
    const auto b = add_source("sub/b.jpg");
    fs::create_directories(output_);
    fs::permissions(output_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);

    const CliResult result = run();

    expect_nothing_lost({a, b}, output_, result);
    EXPECT_EQ(result.messages("ERROR"),
              (std::vector<std::string>{"파일 복사 실패: " + a.string() + " (접근 권한 없음 (Permission denied))",
                                        "출력 드라이브에 쓸 수 없어 작업을 멈췄습니다."}))
        << result.describe();
    EXPECT_EQ(result.run_error(), "출력 드라이브에 쓸 수 없어 작업을 멈췄습니다.");
    EXPECT_TRUE(fs::is_empty(output_));
}

TEST_F(AccessDenied, AnOutputFolderThatCannotBeCreatedEndsTheRunWithOneRecord)
{
    add_source("a.jpg");
    // The parent belongs to root and is closed to others: no folder can be made in it.
    const fs::path closed = tmp_ / "closed";
    fs::create_directories(closed);
    output_ = closed / "out";
    fs::permissions(closed, fs::perms::owner_all | fs::perms::others_exec);

    const CliResult result = run();

    EXPECT_EQ(result.exit_code, 1) << result.describe();
    EXPECT_EQ(result.messages("ERROR"),
              std::vector<std::string>{"출력 폴더 생성 실패: 접근 권한 없음 (Permission denied)"})
        << result.describe();
    ASSERT_TRUE(result.has_complete()) << result.describe();
    EXPECT_EQ(result.final_stats().value("search_count", -1), 1);
    EXPECT_EQ(result.final_stats().value("success_count", -1), 0);
    EXPECT_FALSE(fs::exists(output_));
}

} // namespace
} // namespace pelmora::faults
