// The file layer where Windows differs most: paths longer than the 260
// characters the plain calls take, and names Windows cannot hold. Every case
// runs on every platform that can have it, so the Linux build shows the
// behaviour the Windows one must match.

#include "cancel_flag.hpp"
#include "config.hpp"
#include "copier.hpp"
#include "drive_space.hpp"
#include "errors.hpp"
#include "fs.hpp"
#include "messages.hpp"
#include "search.hpp"

#include "copy_file.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using testing::copy_file_safely;
using testing::long_path_form;
using testing::read_file;
using testing::TempDir;
using testing::utf8_text;

/// A folder six levels of 50 characters below `root`, created: with any
/// temporary folder, a file in it lies beyond 260 characters.
fs::path deep_folder(const fs::path& root)
{
    fs::path deep = root;
    // Six folders of 50 letters with a separator before each add 306 characters, so the length of
    // the temporary folder does not matter.
    for (const char letter : std::string_view("abcdef")) {
        deep /= std::string(50, letter);
    }
    // The folders are created through the long form, as std::filesystem makes this call, but the
    // plain path is returned: the tests hand that one to the file layer.
    fs::create_directories(long_path_form(deep));
    return deep;
}

// Anything that is not a regular file gets a suffix, so one comparison checks names and kinds
// together. The names keep the order of the listing, which suits folders with a single entry.
std::vector<std::string> listed_names(const fs::path& folder)
{
    platform::DirectoryListing listing;
    std::error_code ec;
    listing.open(folder, ec);
    EXPECT_FALSE(ec) << ec.message();
    std::vector<std::string> names;
    platform::DirEntry entry;
    while (listing.next(entry, ec)) {
        names.push_back(utf8_text(entry.name) + (entry.type == platform::EntryType::Regular ? "" : " (not a file)"));
    }
    // The loop ends both at the last entry and on a failure; only the error code tells a complete
    // listing from one that was cut off.
    EXPECT_FALSE(ec) << ec.message();
    return names;
}

class LongPaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Checked before anything is written: with a shorter path the tests of this fixture would
        // pass without reaching the limit they are about.
        ASSERT_GT(utf8_text(deep / "a.jpg").size(), 260U);
        testing::write_file(long_path_form(deep / "a.jpg"), "image");
    }

    // Must stay declared before deep: members are initialised in the order of their declaration,
    // and the initialiser of deep reads this folder's path.
    TempDir root;
    fs::path deep = deep_folder(root.path());
};

TEST_F(LongPaths, EveryFileCallReachesTheFile)
{
    EXPECT_EQ(listed_names(deep), std::vector<std::string>{"a.jpg"});

    platform::SourceInfo info;
    platform::SourceProblem problem = platform::SourceProblem::None;
    std::error_code ec;
    platform::OpenFile source = platform::open_source(deep / "a.jpg", info, problem, ec);
    ASSERT_EQ(problem, platform::SourceProblem::None) << ec.message();
    EXPECT_EQ(info.size, 5U);

    platform::OutputFolder folder;
    folder.open(deep, ec);
    ASSERT_FALSE(ec) << ec.message();
    // Names within the output folder are passed in the platform's own path characters, which are
    // wide on Windows and bytes on Linux.
    const auto name = [](const char* text) { return fs::path(text).native(); };
    platform::OpenFile target = folder.create_exclusive(name("b.tmp"), ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(platform::copy_data(source, info, target, ec), 5U);
    EXPECT_FALSE(ec) << ec.message();
    platform::set_metadata(target, info, ec);
    EXPECT_FALSE(ec) << ec.message();
    // Closed with an error code before the rename, so a write failure that is reported as late as
    // the close shows up while the file still has its temporary name.
    target.close(ec);
    EXPECT_FALSE(ec) << ec.message();

    folder.rename_no_replace(name("b.tmp"), name("b.jpg"), info, ec);
    EXPECT_FALSE(ec) << ec.message();
    // Read back through the long form and the test helper rather than the layer under test, so a
    // mistake in that layer cannot hide itself.
    EXPECT_EQ(read_file(long_path_form(deep / "b.jpg")), "image");
    EXPECT_TRUE(folder.name_in_use(name("b.jpg")));
    EXPECT_TRUE(platform::exists(deep / "b.jpg"));
    EXPECT_TRUE(folder.is_regular_file(name("b.jpg")));
    folder.flush_names(ec);
    EXPECT_FALSE(ec) << ec.message();

    // The file written in SetUp serves as the second file to rename; it exists, so the taken
    // target name is what stands in the way.
    folder.rename_no_replace(name("a.jpg"), name("b.jpg"), info, ec);
    EXPECT_EQ(ec, std::errc::file_exists) << "a taken name is never replaced";
    EXPECT_EQ(read_file(long_path_form(deep / "b.jpg")), "image");

    EXPECT_TRUE(folder.remove(name("b.jpg")));
    EXPECT_FALSE(folder.name_in_use(name("b.jpg")));
    EXPECT_FALSE(platform::exists(deep / "b.jpg"));
}

/// The long form of a path is taken literally by Windows: "..", "." and "/"
/// must already be resolved when a long path is turned into it.
TEST_F(LongPaths, EverySpellingOfTheLongPathNamesTheSameFile)
{
    // With the last two folders called e and f here, this spells .../e/../e/./f: it leaves e,
    // enters it again and stays in place once, which names the same folder as deep.
    const fs::path up_and_down = deep.parent_path() / ".." / deep.parent_path().filename() / "." / deep.filename();
    const fs::path spellings[] = {
        deep / "a.jpg",
        up_and_down / "a.jpg",
        fs::path(deep.generic_string<PathChar>()) / "a.jpg",
    };
    for (const fs::path& spelling : spellings) {
        SCOPED_TRACE(utf8_text(spelling));
        platform::SourceInfo info;
        platform::SourceProblem problem = platform::SourceProblem::None;
        std::error_code ec;
        const platform::OpenFile source = platform::open_source(spelling, info, problem, ec);
        EXPECT_EQ(problem, platform::SourceProblem::None) << ec.message();
        EXPECT_EQ(info.size, 5U);
        EXPECT_TRUE(platform::exists(spelling));
    }
    EXPECT_EQ(listed_names(up_and_down), std::vector<std::string>{"a.jpg"});
}

TEST_F(LongPaths, ScanFindsAndCopierCopiesTheFile)
{
    TaskEventChannel channel;
    const CancelFlag never;
    std::vector<fs::path> found;
    for (const PathString& path : scan_images(root.path(), root / "out", SUPPORTED_EXTENSIONS, never, channel)) {
        found.emplace_back(path);
    }
    // No log lines means that the scan met no folder it could not read, on a path where a plain
    // call would fail.
    EXPECT_EQ(testing::log_lines(testing::drain(channel)), std::vector<std::string>{});
    ASSERT_EQ(found.size(), 1U);
    // The scan gives back the plain spelling, not the long form it may need inside, so the path
    // can be shown and handed on as it is.
    EXPECT_EQ(found[0], deep / "a.jpg");

    EXPECT_EQ(copy_file_safely(found[0], deep / "copy.jpg", never), 5U);
    EXPECT_EQ(read_file(long_path_form(deep / "copy.jpg")), "image");
}

// Lists by handle instead of by path and leaves the handle usable, as the later opens below the
// same root show. Sorted, because a file system may return entries in any order.
std::vector<std::string> listed_through(const platform::OpenFile& folder)
{
    platform::DirectoryListing listing;
    std::error_code ec;
    listing.open(folder, {}, ec);
    EXPECT_FALSE(ec) << ec.message();
    std::vector<std::string> names;
    platform::DirEntry entry;
    while (listing.next(entry, ec)) {
        names.push_back(utf8_text(entry.name) + (entry.type == platform::EntryType::Regular ? "" : " (not a file)"));
    }
    EXPECT_FALSE(ec) << ec.message();
    std::sort(names.begin(), names.end());
    return names;
}

/// A walk and its copies reach folders only through the handles of their
/// parents, and never through a link: what a link leads to may be anywhere.
TEST(FolderHandles, OpenOnlyRealFoldersBelowTheirParents)
{
    const TempDir top;
    testing::write_file(top / "a" / "b" / "c.jpg", "image");
    testing::write_file(top / "file.jpg", "x");
    std::error_code ec;
    const platform::OpenFile root = platform::open_folder(top.path(), ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(listed_through(root), (std::vector<std::string>{"a (not a file)", "file.jpg"}));

    const platform::OpenFile a = platform::open_subfolder(root, PathString(fs::path("a").native()), ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(listed_through(a), std::vector<std::string>{"b (not a file)"});
    // Takes several levels in one call, where open_subfolder above takes a single name.
    const platform::OpenFile b = platform::open_folder_below(root, (fs::path("a") / "b").native(), ec);
    ASSERT_FALSE(ec) << ec.message();
    platform::SourceInfo info;
    platform::SourceProblem problem = platform::SourceProblem::None;
    const platform::OpenFile source = platform::open_source(b, fs::path("c.jpg").native(), info, problem, ec);
    EXPECT_EQ(problem, platform::SourceProblem::None) << ec.message();
    EXPECT_EQ(info.size, 5U);
    // An empty relative path stands for the top itself and gives a second handle to it.
    const platform::OpenFile again = platform::open_folder_below(root, {}, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(listed_through(again), (std::vector<std::string>{"a (not a file)", "file.jpg"})) << "the top once more";

    struct Refused {
        const char* relative;
        std::errc error;
    };
    std::vector<Refused> refused{{"file.jpg", std::errc::not_a_directory},
                                 {"missing", std::errc::no_such_file_or_directory}};
    if (testing::missing_facility(testing::Facility::SymbolicLinks).empty()) {
        testing::create_symlink(top / "a", top / "link");
        testing::create_symlink(top / "file.jpg", top / "a" / "b" / "file-link.jpg");
        // The link is refused both as the last part of a path and as a step on the way, since a
        // check of the last part alone would let link/b through.
        refused.push_back({"link", std::errc::not_a_directory});
        refused.push_back({"link/b", std::errc::not_a_directory});
        // A link to a file is followed, as designed.
        platform::open_source(b, fs::path("file-link.jpg").native(), info, problem, ec);
        EXPECT_EQ(problem, platform::SourceProblem::None) << ec.message();
        // One byte is the size of file.jpg; the 5 bytes of c.jpg read earlier would show that the
        // information had not been filled in anew.
        EXPECT_EQ(info.size, 1U);
    }
    for (const Refused& row : refused) {
        SCOPED_TRACE(row.relative);
        // The rows are written with "/", which becomes the separator of the platform here, so the
        // search for a separator below finds it on Windows too.
        const PathString relative = fs::path(row.relative).make_preferred().native();
        // A row of several levels such as link/b is no single name and goes to open_folder_below
        // alone.
        if (relative.find(fs::path::preferred_separator) == PathString::npos) {
            EXPECT_FALSE(platform::open_subfolder(root, relative, ec).is_open());
            // Comparing with std::errc goes by meaning, not by number, so the system's own Windows
            // code matches the same row as the Linux errno.
            EXPECT_TRUE(ec == row.error) << ec.message();
        }
        EXPECT_FALSE(platform::open_folder_below(root, relative, ec).is_open());
        EXPECT_TRUE(ec == row.error) << ec.message();
    }
}

TEST_F(LongPaths, FoldersBelowAHandleHaveNoLengthLimit)
{
    std::error_code ec;
    const platform::OpenFile top = platform::open_folder(root.path(), ec);
    ASSERT_FALSE(ec) << ec.message();
    // Cuts off the root and the separator after it, leaving six names of 50 letters and five
    // separators: 305 characters.
    const PathString relative = deep.native().substr(root.path().native().size() + 1);
    // The relative part must pass the limit on its own; a long full path would prove nothing about
    // opening below a handle.
    ASSERT_GT(relative.size(), 260U);
    const platform::OpenFile folder = platform::open_folder_below(top, relative, ec);
    ASSERT_FALSE(ec) << ec.message();
    platform::FileFacts facts;
    const platform::OpenFile file = platform::open_regular_for_reading(folder, fs::path("a.jpg").native(), facts, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(facts.size, 5U);
}

/// Names that Windows refuses (reserved characters) are failures with the
/// system's own text, not sources that have gone missing.
/// A copy with a meter tells how far it has come in pieces of a few
/// megabytes, a large file several times, ending at its size; the size read
/// through the folder's handle is the file's.
TEST(CopyMeter, HearsEachPieceUpToTheWholeFile)
{
    // Keeps the totals reported so far, not the sizes of single pieces, and answers true so that
    // the copy goes on.
    struct Pieces final : platform::CopyMeter {
        std::vector<std::uint64_t> heard;
        bool copied(std::uint64_t bytes) noexcept override
        {
            heard.push_back(bytes);
            return true;
        }
    };
    const TempDir dir;
    constexpr std::uint64_t size = std::uint64_t{20} << 20;
    testing::write_file(dir / "large.jpg", std::string(size, 'x'));
    std::error_code ec;
    const platform::OpenFile folder_handle = platform::open_folder(dir.path(), ec);
    ASSERT_FALSE(ec) << ec.message();
    // The size comes as an optional: a missing file has none, which differs from an empty file
    // with size 0.
    EXPECT_EQ(platform::regular_size_below(folder_handle, fs::path("large.jpg").native()), size);
    EXPECT_EQ(platform::regular_size_below(folder_handle, fs::path("missing.jpg").native()), std::nullopt);

    platform::SourceInfo info;
    platform::SourceProblem problem = platform::SourceProblem::None;
    platform::OpenFile source = platform::open_source(dir / "large.jpg", info, problem, ec);
    ASSERT_EQ(problem, platform::SourceProblem::None) << ec.message();
    platform::OutputFolder folder;
    folder.open(dir.path(), ec);
    ASSERT_FALSE(ec) << ec.message();
    platform::OpenFile target = folder.create_exclusive(fs::path("copy.tmp").native(), ec);
    ASSERT_FALSE(ec) << ec.message();
    Pieces pieces;
    EXPECT_EQ(platform::copy_data(source, info, target, ec, &pieces), size);
    EXPECT_FALSE(ec) << ec.message();
    ASSERT_GE(pieces.heard.size(), 3U) << "a large file moves while it is copied";
    EXPECT_TRUE(std::is_sorted(pieces.heard.begin(), pieces.heard.end()));
    // The last report must equal the full size, or a display fed by the meter would stop short of
    // the end.
    EXPECT_EQ(pieces.heard.back(), size);
}

/// A meter that answers "stop" ends the copy after the piece it heard of,
/// while bytes are still to come; a copy that has all its bytes by then
/// ends as copied.
TEST(CopyMeter, StopsTheCopyAtItsNextPieceWhileBytesAreStillToCome)
{
    struct Stopper final : platform::CopyMeter {
        std::vector<std::uint64_t> heard;
        bool copied(std::uint64_t bytes) noexcept override
        {
            heard.push_back(bytes);
            return false;
        }
    };
    const TempDir dir;
    // The first size, 20 MiB, needs more than one piece; the 1000 bytes fit into one, so by the
    // time the meter says stop there is nothing left to stop.
    const std::uint64_t sizes[] = {std::uint64_t{20} << 20, 1000};
    for (const std::uint64_t size : sizes) {
        SCOPED_TRACE(size);
        testing::write_file(dir / "source.jpg", std::string(size, 'x'));
        std::error_code ec;
        platform::SourceInfo info;
        platform::SourceProblem problem = platform::SourceProblem::None;
        const platform::OpenFile source = platform::open_source(dir / "source.jpg", info, problem, ec);
        ASSERT_EQ(problem, platform::SourceProblem::None) << ec.message();
        platform::OutputFolder folder;
        folder.open(dir.path(), ec);
        ASSERT_FALSE(ec) << ec.message();
        // The second round finds the copy of the first still there, and an exclusive create fails
        // on a taken name. In the first round there is nothing to remove, which is no error.
        fs::remove(dir / "copy.tmp");
        const platform::OpenFile target = folder.create_exclusive(fs::path("copy.tmp").native(), ec);
        ASSERT_FALSE(ec) << ec.message();
        Stopper stopper;
        const std::uint64_t copied = platform::copy_data(source, info, target, ec, &stopper);
        ASSERT_FALSE(stopper.heard.empty());
        // The return value counts the bytes copied up to the stop, also when the copy ends as
        // cancelled.
        EXPECT_EQ(copied, stopper.heard.front());
        // Decided by what the meter heard, so the test assumes no particular piece size. One
        // report below the full size means cancelled, and a second report would mean the copy ran
        // on after the stop.
        if (size > stopper.heard.front()) {
            EXPECT_EQ(ec, std::errc::operation_canceled);
            EXPECT_EQ(stopper.heard.size(), 1U);
        } else {
            EXPECT_FALSE(ec) << ec.message();
            EXPECT_EQ(copied, size);
        }
    }
}

TEST(InvalidNames, AreFailuresWithTheSystemsTextNotMissingFiles)
{
#ifndef _WIN32
    // The macro returns from the test body, so the rest is compiled on every platform but runs on
    // Windows alone.
    GTEST_SKIP() << "every name without '/' and NUL is valid on POSIX file systems";
#endif
    const TempDir in;
    const TempDir out;
    for (const std::string_view name : {"a|b.jpg", "a<b.jpg", "a>b.jpg", "a\"b.jpg", "a?b.jpg", "a*b.jpg"}) {
        SCOPED_TRACE(name);
        platform::SourceInfo info;
        platform::SourceProblem problem = platform::SourceProblem::None;
        std::error_code ec;
        const fs::path source = in / testing::utf8_path(name);
        platform::open_source(source, info, problem, ec);
        // Failed is the kind that carries the system's error, as opposed to a source that is
        // simply not there.
        EXPECT_EQ(problem, platform::SourceProblem::Failed);
        EXPECT_TRUE(ec);

        const CancelFlag never;
        try {
            copy_file_safely(source, out / "a.jpg", never);
            ADD_FAILURE() << "copied a file that cannot exist";
        } catch (const FileError& error) {
            // The code from the direct open above is the expected one: the copier must pass it on
            // unchanged, and its text must be the one made from that same code.
            EXPECT_EQ(error.code(), ec);
            EXPECT_EQ(std::string(error.what()), messages::failure_cause(ec));
        }
    }
}

/// An output folder is asked about before it exists, and may be typed below
/// a file by mistake: either way the drive that would hold it answers.
TEST(DriveSpace, AFolderNotYetMadeIsAskedOfTheNearestOneThatExists)
{
    const TempDir tmp;
    testing::write_file(tmp / "photo.jpg", "x");
    const auto here = platform::drive_space(tmp.path());
    ASSERT_TRUE(here.has_value());
    EXPECT_GT(here->free_bytes, 0U);
    EXPECT_GE(here->allocation_unit, 1U);
    // The first path lacks three levels below the folder; the second runs through a regular file,
    // which cannot hold a folder, so the search must go up past it.
    for (const fs::path& later : {tmp / "new" / "deeper" / "out", tmp / "photo.jpg" / "out"}) {
        const auto there = platform::drive_space(later);
        ASSERT_TRUE(there.has_value()) << later;
        // Compares the allocation unit and not the free space, which other programs may change
        // between the two calls.
        EXPECT_EQ(there->allocation_unit, here->allocation_unit) << later;
    }
}

TEST(DriveSpace, AFileTakesWholeAllocationUnits)
{
    // The size is rounded up to whole units: 4097 bytes need two units of 4096, which is 8192, and
    // 200000 bytes need two of 131072, which is 262144. An empty file takes nothing, an unknown
    // unit of 0 leaves the size as it is, and the last row goes beyond 32 bits.
    struct Case {
        std::uint64_t size;
        std::uint64_t unit;
        std::uint64_t allocated;
    };
    // clang-format off
    const Case cases[] = {
        {0,      4096,   0},
        {1,      4096,   4096},
        {4096,   4096,   4096},
        {4097,   4096,   8192},
        {200000, 131072, 262144},
        {5,      0,      5},
        {std::uint64_t{1} << 40, 131072, std::uint64_t{1} << 40},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(platform::allocated_size(c.size, c.unit), c.allocated) << c.size << " in units of " << c.unit;
    }
}

/// Without the manifest, paths the program is handed beyond 260 characters
/// fail in every call the file layer does not make itself (std::filesystem's).
TEST(Manifest, DeclaresTheProgramLongPathAware)
{
#ifndef _WIN32
    GTEST_SKIP() << "application manifests are Windows resources";
#endif
    const std::string manifest = testing::program_manifest();
    // The two literals join into one search text, so the element must stand in the manifest with
    // exactly this spacing and quoting. The manifest is printed when it is not found.
    EXPECT_NE(manifest.find(R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true)"
                            R"(</longPathAware>)"),
              std::string::npos)
        << manifest;
}

} // namespace
} // namespace pelmora
