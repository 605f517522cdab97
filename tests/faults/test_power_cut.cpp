// A power cut the moment a clean run has ended. The output is an ext4 disk
// on a loop device; what has reached that disk is its image file. The
// image is copied as soon as pelmora-cli returns, before anything else
// could write the rest back, and the copy is mounted as the system would
// after a restart (its journal replayed) and then checked: every copy the
// run reported must be there whole, under its final name.

#include "fault_support.hpp"
#include "loop_drive.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace pelmora::faults {
namespace {

using pelmora::testing::TempDir;
using pelmora::testing::write_file;

TEST(PowerCut, EveryCopyOfACleanRunIsOnTheDiskWhenTheRunEnds)
{
    TempDir tmp;
    LoopDrive drive(DriveFormat::Ext4, tmp / "drive");
    if (drive.unavailable()) {
        GTEST_SKIP() << "ext4 on a loop device: " << *drive.unavailable();
    }
    // Small enough that nothing makes the system write it back on its own
    // within the moment the test takes.
    std::vector<fs::path> sources;
    for (int i = 0; i < 40; ++i) {
        const fs::path source = tmp / "in" / fmt::format("folder{}", i % 4) / fmt::format("photo{:02}.jpg", i);
        write_file(source, distinct_content(source.filename().string(), 1000 + 997 * static_cast<std::size_t>(i)));
        sources.push_back(source);
    }
    const fs::path output = drive.root() / "gathered";

    const CliResult result = run_cli(tmp / "in", output, tmp / "scratch");
    fs::copy_file(drive.image(), tmp / "after-the-cut.img");

    ASSERT_EQ(result.exit_code, 0) << result.describe();
    ASSERT_EQ(result.messages("SUCCESS").size(), sources.size()) << result.describe();
    {
        const LoopDrive restarted(tmp / "after-the-cut.img", tmp / "restarted");
        ASSERT_FALSE(restarted.unavailable()) << *restarted.unavailable();
        const fs::path landed = restarted.root() / "gathered";
        for (const fs::path& source : sources) {
            const std::optional<std::string> copy = read_whole(landed / source.filename());
            ASSERT_TRUE(copy) << source.filename() << " has no name on the disk";
            EXPECT_TRUE(*copy == read_whole(source))
                << source.filename() << " holds " << copy->size() << " bytes on the disk, not its source's";
        }
    }
    const auto [status, report] = check_ext4(tmp / "after-the-cut.img", tmp / "fsck.log");
    EXPECT_EQ(status, 0) << report;
}

} // namespace
} // namespace pelmora::faults
