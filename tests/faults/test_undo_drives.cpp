// The undo of a run onto another drive than the home's: its files go to the
// trash at the top of that drive, never across to the home trash.

#include "fault_support.hpp"
#include "loop_drive.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmora::faults {
namespace {

using testing::Process;
using testing::read_file;
using testing::sorted_names;
using testing::TempDir;
using testing::utf8_path;
using testing::utf8_text;
using testing::write_file;

/// The "Path=" line of each .trashinfo in `trash`, sorted.
std::vector<std::string> trashed_paths(const fs::path& trash)
{
    std::vector<std::string> paths;
    for (const std::string& name : sorted_names(trash / "info")) {
        std::istringstream info(read_file(trash / "info" / name));
        std::string line;
        // The first read only steps over the file's opening line, the "[Trash Info]" header; the
        // second overwrites it with the "Path=" line.
        std::getline(info, line);
        std::getline(info, line);
        paths.push_back(line);
    }
    // The names were sorted as .trashinfo names; sorting the paths again keeps the comparison free
    // of how those files are called.
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(UndoOnAnotherDrive, UsesTheTrashAtTheTopOfThatDrive)
{
    // What stands at the drive's top before the undo: no .Trash at all, one with mode 01777, or
    // one with mode 0777.
    enum class SharedTrash { None, Sticky, NotSticky };
    struct Case {
        const char* what;
        DriveFormat format;
        SharedTrash shared;
        std::string trash; ///< below the drive's top
    };
    const std::string uid = std::to_string(::getuid());
    // Only a .Trash with the sticky bit is to be used, through a folder named after the user id;
    // for id 1000 that is .Trash/1000, and .Trash-1000 in the other cases.
    const Case cases[] = {
        {"ext4 without .Trash", DriveFormat::Ext4, SharedTrash::None, ".Trash-" + uid},
        {"ext4 with a .Trash of the sticky bit", DriveFormat::Ext4, SharedTrash::Sticky, ".Trash/" + uid},
        {"ext4 with a .Trash without it", DriveFormat::Ext4, SharedTrash::NotSticky, ".Trash-" + uid},
        {"exFAT through FUSE", DriveFormat::ExFat, SharedTrash::None, ".Trash-" + uid},
    };
    const TempDir tmp;
    // The home trash lies on the temporary folder's file system.
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    // Two sources of the same name make the run number one of them, which is where a_001.jpg
    // further down comes from.
    write_file(tmp / "in" / "a.jpg", "first");
    write_file(tmp / "in" / "b" / "a.jpg", "second");
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path work = tmp / ("drive" + std::to_string(++number));
        const LoopDrive drive(c.format, work);
        // The skip returns from the whole test, so the cases after this one do not run either.
        if (drive.unavailable()) {
            GTEST_SKIP() << *drive.unavailable();
        }
        if (c.shared != SharedTrash::None) {
            fs::create_directory(drive.root() / ".Trash");
            // The mode is set apart from the creation because the umask would cut it down: 022
            // would leave 0755.
            ASSERT_EQ(::chmod((drive.root() / ".Trash").c_str(), c.shared == SharedTrash::Sticky ? 01777 : 0777), 0);
        }
        // A name outside ASCII shows that the trash writes paths percent-encoded, byte by byte of
        // their UTF-8: the first syllable becomes %EC%82%AC.
        const fs::path out = drive.root() / utf8_path("사진");
        // A file that the run did not make, so the undo has to leave it where it is.
        write_file(out / "there-before.jpg", "mine");
        const fs::path record = work / "record.jsonl";
        const CliResult run =
            run_cli(tmp / "in", out, work / "scratch", RunAs::CurrentUser, {"--record", record.string()});
        ASSERT_EQ(run.exit_code, 0) << run.describe();

        Process undo({PELMORA_CLI_PATH, "--undo", record.string()}, work / "scratch");
        ASSERT_EQ(undo.wait(), 0) << undo.out() << undo.err();

        EXPECT_EQ(sorted_names(out), std::vector<std::string>{"there-before.jpg"});
        const fs::path trash = drive.root() / c.trash;
        EXPECT_EQ(sorted_names(trash / "files"), (std::vector<std::string>{"a.jpg", "a_001.jpg"}));
        // The paths start at the drive's top, without a leading slash or the mount point.
        EXPECT_EQ(trashed_paths(trash),
                  (std::vector<std::string>{"Path=%EC%82%AC%EC%A7%84/a.jpg", "Path=%EC%82%AC%EC%A7%84/a_001.jpg"}));
        // exFAT stores no Unix permissions, so the mode is checked on ext4 only, and only for a
        // .Trash-uid folder. lstat does not follow a link, and 07777 strips the file type from the
        // mode.
        if (c.format == DriveFormat::Ext4 && c.shared != SharedTrash::Sticky) {
            struct stat st {};
            ASSERT_EQ(::lstat(trash.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777U, 0700U);
        }
        EXPECT_EQ(sorted_names(tmp / "data" / "Trash" / "files"), std::vector<std::string>{}) << "not the home trash";
    }
}

/// Where the drive's trash cannot be made (its name taken by a file, or by
/// a link that would lead the files elsewhere), the undo moves nothing,
/// lists the files and can be tried again once the trash can be made.
TEST(UndoOnAnotherDrive, RefusesAndMovesNothingWhereNoTrashTakesTheFiles)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path& taken)> block;
    };
    const Case cases[] = {
        {"a file under the trash's name", [](const fs::path& taken) { write_file(taken, "not a folder"); }},
        {"a link to a folder under the trash's name",
         [](const fs::path& taken) {
             // The link's target is relative, so it resolves beside the link on the same drive; an
             // undo that followed it could move the files there without an error.
             fs::create_directory(taken.parent_path() / "elsewhere");
             fs::create_directory_symlink("elsewhere", taken);
         }},
    };
    const TempDir tmp;
    ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    write_file(tmp / "in" / "a.jpg", "first");
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path work = tmp / ("drive" + std::to_string(++number));
        const LoopDrive drive(DriveFormat::Ext4, work);
        if (drive.unavailable()) {
            GTEST_SKIP() << *drive.unavailable();
        }
        const fs::path taken = drive.root() / (".Trash-" + std::to_string(::getuid()));
        // The name is taken before the run, so the first undo already finds it blocked.
        c.block(taken);
        const fs::path out = drive.root() / "out";
        const fs::path record = work / "record.jsonl";
        const CliResult run =
            run_cli(tmp / "in", out, work / "scratch", RunAs::CurrentUser, {"--record", record.string()});
        ASSERT_EQ(run.exit_code, 0) << run.describe();

        Process refused({PELMORA_CLI_PATH, "--undo", record.string()}, work / "scratch");
        EXPECT_EQ(refused.wait(), 1);
        EXPECT_EQ(refused.out().find("[성공]"), std::string::npos) << refused.out();
        // The text ends at the opening bracket, which leaves the reason after it unchecked.
        EXPECT_NE(refused.out().find("[오류] 휴지통이 받을 수 없는 파일입니다: " + (out / "a.jpg").string() + " ("),
                  std::string::npos)
            << refused.out();
        EXPECT_TRUE(refused.out().ends_with("[오류] 휴지통이 받을 수 없는 파일이 있어 아무것도 옮기지 않았습니다.\n"))
            << refused.out();
        EXPECT_EQ(sorted_names(out), std::vector<std::string>{"a.jpg"});
        // The file case never creates this folder, so the check counts on an empty list for a
        // missing folder as well.
        EXPECT_EQ(sorted_names(drive.root() / "elsewhere"), std::vector<std::string>{});

        // Removing a link deletes the link itself and not its target, so both cases free the name
        // for the second undo, which reads the same record.
        fs::remove(taken);
        Process undo({PELMORA_CLI_PATH, "--undo", record.string()}, work / "scratch");
        EXPECT_EQ(undo.wait(), 0) << undo.out() << undo.err();
        EXPECT_FALSE(fs::exists(out));
        // The output folder did not exist before the run, so it goes to the trash too, beside its
        // file.
        EXPECT_EQ(sorted_names(taken / "files"), (std::vector<std::string>{"a.jpg", "out"}));
    }
}

} // namespace
} // namespace pelmora::faults
