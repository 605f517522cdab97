#include "messages.hpp"
#include "search.hpp"
#include "source_tree.hpp"

#include "open_gate.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <map>
#include <sstream>
#include <system_error>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using testing::Facility;
using testing::OpenGate;
using testing::TempDir;
using testing::utf8_path;
using testing::utf8_text;
using testing::write_file;

/// What one scan gave back: the paths in their order and the records posted.
struct ScanOutcome {
    std::vector<std::string> found;
    std::vector<std::string> records; ///< "ERROR message"
};

ScanOutcome scan(const fs::path& input, const fs::path& output, const CancelFlag& cancel)
{
    TaskEventChannel channel;
    ScanOutcome outcome;
    for (const PathString& path : scan_images(input, output, SUPPORTED_EXTENSIONS, cancel, channel)) {
        outcome.found.push_back(utf8_text(path));
    }
    outcome.records = testing::log_lines(testing::drain(channel));
    return outcome;
}

ScanOutcome scan(const fs::path& input, const fs::path& output)
{
    const CancelFlag never;
    return scan(input, output, never);
}

std::vector<std::string> sorted(std::vector<std::string> paths)
{
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string error_text(int code)
{
    return std::generic_category().message(code);
}

std::string str(const fs::path& path)
{
    return utf8_text(path);
}

/// A scan outcome through a pipe, for scans run in another process.
std::string to_text(const ScanOutcome& outcome)
{
    std::string text;
    for (const auto& path : outcome.found) {
        text += "F " + path + '\n';
    }
    for (const auto& record : outcome.records) {
        text += "R " + record + '\n';
    }
    return text;
}

ScanOutcome from_text(const std::string& text)
{
    ScanOutcome outcome;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        (line.starts_with("F ") ? outcome.found : outcome.records).push_back(line.substr(2));
    }
    return outcome;
}

/// Changes the current directory for one test and changes it back.
class InDirectory {
public:
    explicit InDirectory(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
    ~InDirectory() { fs::current_path(previous_); }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    fs::path previous_;
};

TEST(IsSameOrSubfolder, ComparesWholeComponentsIgnoringCase)
{
    struct Row {
        const char* parent;
        const char* child;
        bool answer;
    };
    const Row rows[] = {
        {"/d/a/photos", "/d/a/photos", true},
        {"/d/a/photos", "/d/a/photos/2024/x", true},
        {"/D/A/Photos", "/d/a/photos/Sub", true},
        {"/d/a/photos/", "/d/a/photos/x", true},
        {"/d/a/photos", "/d/a/photos2", false},
        {"/d/a/photos", "/d/a/photo", false},
        {"/d/a/photos/sub", "/d/a/photos", false},
        {"/", "/d/a/b", true},
        {"/", "/", true},
        {"/d/out", "/e/pics", false},
        {"/d/a/./photos/../photos", "/d/a/photos/x", true},
        {"/d/a/photos", "/d/a/photos/../photos2", false},
        {"/d/ÄRGER", "/d/ärger/x", true},
        {"/d/ärger", "/d/arger/x", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(is_same_or_subfolder(utf8_path(row.parent), utf8_path(row.child)), row.answer)
            << row.parent << " ⊇ " << row.child;
    }
}

TEST(IsSameOrSubfolder, TakesRelativePathsFromTheCurrentDirectory)
{
    TempDir tree;
    const InDirectory here(tree.path());
    EXPECT_TRUE(is_same_or_subfolder("in", tree / "in" / "x"));
    EXPECT_TRUE(is_same_or_subfolder(tree.path(), "in"));
    EXPECT_FALSE(is_same_or_subfolder(tree / "in", "."));
}

TEST(ScanImages, TakesAFileByTheLowerCasedExtensionOfItsName)
{
    struct Row {
        const char* name;
        bool taken;
    };
    const Row rows[] = {
        {"photo.jpg", true},      {"IMG_0001.JPG", true}, {"a.b.jpeg", true},    {"scan.Tiff", true},
        {"shot.WebP", true},      {"..jpg", true},        {"a.avif", true},      {"b.heic", true},
        {"c.bmp", true},          {"d.gif", true},        {"e.png", true},       {"f.tif", true},
        {"photo.jpg.txt", false}, {".jpg", false},        {"photo.", false},     {"photo", false},
        {"jpg", false},           {"photo.jp", false},    {"photo.jpgx", false},
    };
    TempDir tree;
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        write_file(tree / "in" / row.name);
        if (row.taken) {
            expected.push_back(str(tree / "in" / row.name));
        }
    }
    const ScanOutcome outcome = scan(tree / "in", tree / "out");
    EXPECT_EQ(sorted(outcome.found), sorted(expected));
    EXPECT_TRUE(outcome.records.empty());
}

TEST(ScanImages, EmptyTreeOrTreeWithoutImagesGivesNothing)
{
    TempDir tree;
    fs::create_directories(tree / "empty");
    write_file(tree / "plain" / "notes.txt");
    write_file(tree / "plain" / "a" / "b" / "c" / "readme");
    for (const char* input : {"empty", "plain"}) {
        const ScanOutcome outcome = scan(tree / input, tree / "out");
        EXPECT_TRUE(outcome.found.empty()) << input;
        EXPECT_TRUE(outcome.records.empty()) << input;
    }
}

TEST(ScanImages, WalksBreadthFirstWithTheEntriesOfEachFolderInNameOrder)
{
    // R holds r1.jpg, B and A; A holds a1.jpg and A1; A1 holds x.jpg; B
    // holds b1.jpg. The files of R come first, then those of A and B in
    // name order, and only then x.jpg, one level deeper, whatever the
    // order in which the drive lists them.
    TempDir tree;
    const fs::path r = tree / "R";
    write_file(r / "r1.jpg");
    write_file(r / "B" / "b1.jpg");
    write_file(r / "A" / "a1.jpg");
    write_file(r / "A" / "A1" / "x.jpg");

    const ScanOutcome outcome = scan(r, tree / "out");
    EXPECT_EQ(outcome.found, (std::vector<std::string>{str(r / "r1.jpg"), str(r / "A" / "a1.jpg"),
                                                       str(r / "B" / "b1.jpg"), str(r / "A" / "A1" / "x.jpg")}));
    EXPECT_TRUE(outcome.records.empty());
}

/// A camera card: ext4 lists a folder by hash, NTFS by name. The entries of
/// each folder are taken by name, so the oldest folder's photos come first
/// and IMG_0001 before IMG_0010 on every drive.
TEST(ScanImages, TakesACardFolderByFolderAndPhotoByPhotoInNameOrder)
{
    TempDir tree;
    const fs::path card = tree / "DCIM";
    std::vector<std::string> expected;
    for (const char* folder : {"100CANON", "101CANON", "102CANON"}) {
        for (int i = 1; i <= 13; ++i) {
            expected.push_back(str(card / folder / fmt::format("IMG_{:04d}.JPG", i)));
        }
    }
    for (const char* folder : {"102CANON", "100CANON", "101CANON"}) {
        for (int i = 13; i >= 1; --i) {
            write_file(card / folder / fmt::format("IMG_{:04d}.JPG", i));
        }
    }
    EXPECT_EQ(scan(card, tree / "out").found, expected);
}

/// Names are ordered as the naming compares them (their NFC form,
/// lower-cased), so "a.JPG" comes before "B.jpg" and "e.jpg" before
/// "\u00E9.jpg"; two names that compare the same are ordered by their bytes:
/// "B.jpg" before "b.jpg", and 가 in jamo (E1 ...) before 가 as one syllable
/// (EA ...).
TEST(ScanImages, OrdersNamesAsTheNamingComparesThemAndTiesByTheirBytes)
{
    TempDir tree;
    const fs::path in = tree / "in";
    std::vector<std::string> names{"a.JPG",      "B.jpg",           "e.jpg", "\u00E9.jpg", "\u1100\u1161.jpg",
                                   "\uAC00.jpg", "\uAC00\uAC01.jpg"};
    if (testing::missing_facility(Facility::CaseSensitiveNames).empty()) {
        names.insert(names.begin() + 2, "b.jpg");
    }
    std::vector<std::string> expected;
    expected.reserve(names.size());
    for (const std::string& name : names) {
        expected.push_back(str(in / utf8_path(name)));
    }
    // Made last first, so that a drive listing in the order made shows it.
    const std::vector<std::string> made(names.rbegin(), names.rend());
    for (const std::string& name : made) {
        write_file(in / utf8_path(name));
    }
    EXPECT_EQ(scan(in, tree / "out").found, expected);
}

TEST(ScanImages, EntersARealFolderNamedLikeAnImageWithoutTakingIt)
{
    TempDir tree;
    write_file(tree / "in" / "album.jpg" / "inner.png");
    const ScanOutcome outcome = scan(tree / "in", tree / "out");
    EXPECT_EQ(outcome.found, std::vector<std::string>{str(tree / "in" / "album.jpg" / "inner.png")});
}

TEST(ScanImages, JudgesLinksByTheirOwnNameAndNeverEntersThem)
{
    // The targets lie outside the input, so only the links can bring them in.
    PELMORA_SKIP_WITHOUT(Facility::SymbolicLinks);
    TempDir tree;
    const fs::path in = tree / "in";
    const fs::path elsewhere = tree / "elsewhere";
    write_file(elsewhere / "folder" / "behind.jpg");
    write_file(elsewhere / "notes.txt");
    write_file(elsewhere / "b.jpg");
    fs::create_directories(in);
    testing::create_symlink(elsewhere / "folder", in / "pics.png");   // a folder, whatever its name: not taken
    testing::create_symlink(elsewhere / "folder", in / "pics");       // neither entered nor taken
    testing::create_symlink(elsewhere / "notes.txt", in / "a.jpg");   // taken by its own name
    testing::create_symlink(elsewhere / "b.jpg", in / "a.txt");       // not taken: the target's name plays no part
    testing::create_symlink(elsewhere / "missing.jpg", in / "x.jpg"); // dangling, still taken

    const ScanOutcome outcome = scan(in, tree / "out");
    EXPECT_EQ(sorted(outcome.found), sorted({str(in / "a.jpg"), str(in / "x.jpg")}));
    EXPECT_TRUE(outcome.records.empty());
}

/// What cards and shares carry beside the photos: macOS's AppleDouble
/// files beside each photo a Mac wrote, deleted photos in the trash
/// folders, generated thumbnails and the system's indexes. None is taken
/// by default, wherever it lies, names compared as names are; each is
/// counted. A file named "._" without the format's magic number is a file
/// like any other, and so is a folder ".Trash-" without digits after it.
TEST(ScanImages, LeavesOutTheSystemsFoldersAndMacMetadataAndCountsThem)
{
    TempDir tree;
    const fs::path card = tree / "card";
    write_file(card / "DCIM" / "100APPLE" / "IMG_0001.JPG", "photo");
    write_file(card / "DCIM" / "100APPLE" / "._IMG_0001.JPG", std::string("\0\x05\x16\x07", 4) + std::string(60, '\0'));
    write_file(card / "._named.jpg", "a photo whose name begins with ._");
    for (const char* taken : {".Trash-x/c.jpg", ".Trash-/d.jpg", "Trash/e.jpg"}) {
        write_file(card / taken);
    }
    const char* left_out[] = {
        "$RECYCLE.BIN/x.jpg",          ".Trashes/501/a.jpg",     ".Trash/b.jpg", ".Trash-1000/files/b.jpg",
        "DCIM/sub/$recycle.bin/y.jpg", "DCIM/.thumbnails/t.jpg", "THMBNL/t.jpg", "System Volume Information/s.jpg",
        ".Spotlight-V100/s.jpg",       ".fseventsd/s.jpg"};
    for (const char* file : left_out) {
        write_file(card / file);
    }
    const CancelFlag never;
    TaskEventChannel channel;
    const ImageList found = scan_images(card, tree / "out", SUPPORTED_EXTENSIONS, never, channel);
    std::vector<std::string> paths;
    for (const PathString& path : found) {
        paths.push_back(utf8_text(path));
    }
    EXPECT_EQ(sorted(paths),
              sorted({str(card / "._named.jpg"), str(card / ".Trash-x" / "c.jpg"), str(card / ".Trash-" / "d.jpg"),
                      str(card / "Trash" / "e.jpg"), str(card / "DCIM" / "100APPLE" / "IMG_0001.JPG")}));
    EXPECT_EQ(found.left_out(),
              (LeftOut{.trash_folders = 5, .thumbnail_folders = 2, .system_folders = 3, .apple_double_files = 1}));
    EXPECT_TRUE(testing::drain(channel).empty());

    // Scanned on request, the stub still left out; and an input folder
    // that is itself one of them is searched.
    const ImageList all = scan_images(card, tree / "out", SUPPORTED_EXTENSIONS, never, channel, SystemFolders::Scanned);
    EXPECT_EQ(all.size(), 5U + std::size(left_out));
    EXPECT_EQ(all.left_out(), LeftOut{.apple_double_files = 1});
    EXPECT_EQ(scan(card / "$RECYCLE.BIN", tree / "out").found,
              std::vector<std::string>{str(card / "$RECYCLE.BIN" / "x.jpg")});
}

TEST(ScanImages, ListsAnInputFolderThatIsItselfALink)
{
    PELMORA_SKIP_WITHOUT(Facility::SymbolicLinks);
    TempDir tree;
    write_file(tree / "real" / "a.jpg");
    write_file(tree / "real" / "sub" / "b.png");
    testing::create_symlink(tree / "real", tree / "link");
    const ScanOutcome outcome = scan(tree / "link", tree / "out");
    EXPECT_EQ(outcome.found,
              (std::vector<std::string>{str(tree / "link" / "a.jpg"), str(tree / "link" / "sub" / "b.png")}));
}

/// A tree with an output folder inside the input and links around it, for
/// the tests of which folder a scan takes for the output.
class OutputFolderRule : public ::testing::Test {
protected:
    OutputFolderRule()
    {
        for (const char* file : {"a.jpg", "sub/b.jpg", "out/c.jpg", "out/deeper/d.jpg", "out2/e.jpg"}) {
            write_file(in / file);
        }
        write_file(tree / "elsewhere" / "z.jpg");
        fs::create_directories(tree / "IN"); // the input itself where letter case is ignored
        fs::create_directories(tree / "mnt");
    }

    /// Links to the output and to the input, for the tests that use them.
    void make_links()
    {
        testing::create_symlink(in / "out", tree / "link-to-out");
        testing::create_symlink(in, tree / "link-to-in");
    }

    /// The scan's result as paths relative to the input folder, sorted.
    std::vector<std::string> found_with(const fs::path& output)
    {
        const ScanOutcome outcome = scan(in, output);
        EXPECT_TRUE(outcome.records.empty()) << output;
        std::vector<std::string> relative;
        for (const auto& path : outcome.found) {
            relative.push_back(utf8_text(utf8_path(path).lexically_relative(in).generic_string<PathChar>()));
        }
        return sorted(relative);
    }

    using Found = std::vector<std::string>;
    const Found everything{"a.jpg", "out/c.jpg", "out/deeper/d.jpg", "out2/e.jpg", "sub/b.jpg"};
    const Found all_but_out{"a.jpg", "out2/e.jpg", "sub/b.jpg"};

    TempDir tree;
    fs::path in = tree / "in";
};

TEST_F(OutputFolderRule, LeavesOutTheOutputOnlyWhereTheWalkMeetsIt)
{
    const bool case_sensitive = testing::missing_facility(Facility::CaseSensitiveNames).empty();
    struct Row {
        const char* what;
        fs::path output;
        Found found;
    };
    const Row rows[] = {
        {"inside the input", in / "out", all_but_out},
        {"inside the input, with . and ..", in / "sub" / ".." / "out", all_but_out},
        {"inside the input, through a missing folder and ..", in / "x" / ".." / "out", all_but_out},
        {"inside the input, with a trailing separator", utf8_path(str(in / "out") + "/"), all_but_out},
        // The output itself where the drive ignores letter case; else
        // missing, and a missing output leaves nothing out.
        {"in other letter case", tree / "IN" / "Out" / "", case_sensitive ? everything : all_but_out},
        {"in other letter case, with ..", in / "OUT" / "deeper" / "..", case_sensitive ? everything : all_but_out},
        {"the folder that holds the input", tree.path(), everything},
        {"the root (of the input's drive on Windows)", tree.path().root_path(), everything},
        {"outside the input", tree / "elsewhere", everything},
        {"missing, outside the input", tree / "new", everything},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(found_with(row.output), row.found) << row.what << ": " << row.output;
    }
}

/// A folder is left out only where the output's path leads to it: a
/// missing output leads nowhere, so the folder in/out is searched for the
/// output in/OUT on a drive that tells letter case apart.
TEST(ScanImages, AMissingOutputFolderLeavesOutNoFolderOfAnotherLetterCase)
{
    PELMORA_SKIP_WITHOUT(Facility::CaseSensitiveNames);
    TempDir tree;
    const fs::path in = tree / "in";
    write_file(in / "out" / "keep.jpg");
    const ScanOutcome outcome = scan(in, in / "OUT");
    EXPECT_EQ(outcome.found, std::vector<std::string>{str(in / "out" / "keep.jpg")});
    EXPECT_TRUE(outcome.records.empty());
}

TEST_F(OutputFolderRule, SeesThroughLinks)
{
    PELMORA_SKIP_WITHOUT(Facility::SymbolicLinks);
    make_links();
    struct Row {
        const char* what;
        fs::path output;
        Found found;
    };
    const Row rows[] = {
        {"a link to a folder inside the input", tree / "link-to-out", all_but_out},
        {"inside the input, reached through a link to the input", tree / "link-to-in" / "out", all_but_out},
        {"a link to the input", tree / "link-to-in", {}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(found_with(row.output), row.found) << row.what << ": " << row.output;
    }
}

TEST_F(OutputFolderRule, TellsTheInputFromAFolderThatDiffersInLetterCaseOnly)
{
    PELMORA_SKIP_WITHOUT(Facility::CaseSensitiveNames);
    EXPECT_EQ(found_with(tree / "IN"), everything);
}

TEST_F(OutputFolderRule, SeesThroughBindMounts)
{
    // Each row mounts one folder at another place for its scan alone.
    struct Row {
        const char* what;
        fs::path source;
        fs::path target;
        fs::path output;
        Found found;
    };
    const Row rows[] = {
        {"a mount of a folder inside the input", in / "out", tree / "mnt", tree / "mnt", all_but_out},
        {"a mount of the input", in, tree / "mnt", tree / "mnt", {}},
        // The walk reaches the output where it is mounted over sub; the
        // listing of sub's parent tells the covered folder, not the output.
        {"mounted inside the input",
         tree / "elsewhere",
         in / "sub",
         tree / "elsewhere",
         {"a.jpg", "out/c.jpg", "out/deeper/d.jpg", "out2/e.jpg"}},
    };
    for (const Row& row : rows) {
        const testing::BindMount mount(row.source, row.target);
        if (!mount.refused().empty()) {
            GTEST_SKIP() << mount.refused();
        }
        EXPECT_EQ(found_with(row.output), row.found) << row.what;
    }
}

TEST_F(OutputFolderRule, DoesNotReportAnOutputFolderThatCannotBeListed)
{
    // Reached under another spelling, the output is only recognised once
    // the walk comes to it; that it cannot be opened is no failure of the scan.
    PELMORA_SKIP_WITHOUT(Facility::UnprivilegedUser);
    PELMORA_SKIP_WITHOUT(Facility::SymbolicLinks);
    make_links();
    fs::permissions(tree.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(in / "out", fs::perms::none);
    const ScanOutcome outcome =
        from_text(testing::run_unprivileged([&] { return to_text(scan(in, tree / "link-to-out")); }));
    EXPECT_EQ(sorted(outcome.found),
              sorted({str(in / "a.jpg"), str(in / "out2" / "e.jpg"), str(in / "sub" / "b.jpg")}));
    EXPECT_TRUE(outcome.records.empty());
}

TEST(ScanImages, ReportsAFolderThatDeniesAccessAndGoesOn)
{
    PELMORA_SKIP_WITHOUT(Facility::UnprivilegedUser);
    TempDir tree;
    const fs::path in = tree / "in";
    write_file(in / "ok.jpg");
    write_file(in / "locked" / "hidden.jpg");
    write_file(in / "locked" / "sub" / "hidden.png");
    write_file(in / "open" / "after.jpg");
    fs::permissions(tree.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(in / "locked", fs::perms::none);

    const ScanOutcome outcome = from_text(testing::run_unprivileged([&] { return to_text(scan(in, tree / "out")); }));
    EXPECT_EQ(outcome.found, (std::vector<std::string>{str(in / "ok.jpg"), str(in / "open" / "after.jpg")}));
    EXPECT_EQ(outcome.records, std::vector<std::string>{"ERROR 접근 권한 없음: " + str(in / "locked") + " (" +
                                                        error_text(EACCES) + ")"});
}

TEST(ScanImages, InputFolderThatDeniesAccessGivesOneRecordAndNothingElse)
{
    PELMORA_SKIP_WITHOUT(Facility::UnprivilegedUser);
    TempDir tree;
    const fs::path in = tree / "in";
    write_file(in / "a.jpg");
    fs::permissions(tree.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(in, fs::perms::none);

    const ScanOutcome outcome = from_text(testing::run_unprivileged([&] { return to_text(scan(in, tree / "out")); }));
    EXPECT_TRUE(outcome.found.empty());
    EXPECT_EQ(outcome.records,
              std::vector<std::string>{"ERROR 접근 권한 없음: " + str(in) + " (" + error_text(EACCES) + ")"});
}

TEST(ScanImages, ListsAFolderWhosePathIsLongerThanTheSystemTakesInOneCall)
{
    // The deepest folder's absolute path is longer than one call of the
    // system takes (PATH_MAX on Linux, MAX_PATH on Windows) while its
    // parent's is not: the walk must still list it.
    TempDir tree;
    const fs::path in = tree / "in";
    write_file(in / "top.jpg");
    const std::string name(200, 'n');
    fs::path parent = in;
    std::vector<std::string> chain;
    while (parent.native().size() + 1 + name.size() < testing::path_limit()) {
        parent /= name;
        chain.push_back(name);
    }
    testing::create_file_below(in, chain, "near.jpg");
    chain.push_back(name);
    testing::create_file_below(in, chain, "lost.jpg");

    const fs::path deep = parent / name;
    ASSERT_GE(deep.native().size(), testing::path_limit());
    const ScanOutcome outcome = scan(in, tree / "out");
    EXPECT_EQ(outcome.found,
              (std::vector<std::string>{str(in / "top.jpg"), str(parent / "near.jpg"), str(deep / "lost.jpg")}));
    EXPECT_TRUE(outcome.records.empty());
}

TEST(ScanImages, ReportsAFolderRemovedAfterItWasQueued)
{
    // R holds two folders, both queued while R is listed. d1 comes first
    // by name and is opened first; holding that open until d2 is gone puts
    // the removal exactly between queueing and listing.
    TempDir tree;
    const fs::path r = tree / "R";
    write_file(r / "r.jpg");
    write_file(r / "d1" / "img.jpg");
    write_file(r / "d2" / "img.jpg");
    const fs::path first = r / "d1";
    const fs::path removed = r / "d2";

    const OpenGate gate(first, [&] { fs::remove_all(removed); });
    if (!gate.unavailable().empty()) {
        GTEST_SKIP() << "cannot hold a folder open: " << gate.unavailable();
    }
    const ScanOutcome outcome = scan(r, tree / "out");
    EXPECT_TRUE(gate.fired());
    EXPECT_EQ(outcome.found, (std::vector<std::string>{str(r / "r.jpg"), str(first / "img.jpg")}));
    EXPECT_EQ(outcome.records,
              std::vector<std::string>{
                  "ERROR 폴더 검색 오류: " + str(removed) + " (" +
                  messages::failure_cause(std::make_error_code(std::errc::no_such_file_or_directory)) + ")"});
}

/// How many descriptors of this process are open on folders below `top`,
/// `but` left out.
std::size_t open_folders_below(const fs::path& top, const fs::path& but)
{
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(entry.path(), ec);
        if (!ec && target != but && target.native().starts_with(top.native()) && fs::is_directory(target, ec)) {
            ++count;
        }
    }
    return count;
}

/// Breadth-first leaves every folder with subfolders still to come behind
/// it; past the limit of folders held open, one is opened again from its
/// nearest held ancestor when its subfolders' turn comes. The walk is the
/// same for every limit.
TEST(ScanImages, WalksATreeWiderThanItsLimitOfOpenFoldersCompletelyInOrder)
{
    TempDir tree;
    const fs::path in = tree / "in";
    write_file(in / "top.jpg");
    std::string last_folder;
    for (int a = 0; a < 5; ++a) {
        for (int b = 0; b < 3; ++b) {
            for (int c = 0; c < 2; ++c) {
                const fs::path folder = in / fmt::format("a{}", a) / fmt::format("b{}", b) / fmt::format("c{}", c);
                write_file(folder / "img.jpg");
                write_file(folder.parent_path() / "img.jpg");
                write_file(folder.parent_path().parent_path() / "img.jpg");
            }
        }
    }
    const ScanOutcome full = scan(in, tree / "out");
    ASSERT_EQ(full.found.size(), 1U + 5U + 15U + 30U);
    ASSERT_TRUE(full.records.empty());
    // The folder the walk opens last, while every other one is behind it.
    const fs::path last = fs::path(full.found.back()).parent_path();

    for (const std::size_t limit : {0U, 1U, 2U, 7U}) {
        SCOPED_TRACE(::testing::Message() << "at most " << limit << " held");
        std::size_t open_at_the_last = 0;
        // The gate's own descriptor on the folder being opened is left out.
        const OpenGate gate(last, [&] { open_at_the_last = open_folders_below(in, last); });
        const SourceTree source_tree(in);
        TaskEventChannel channel;
        const CancelFlag never;
        std::vector<std::string> found;
        for (const PathString& path : scan_images(source_tree, tree / "out", SUPPORTED_EXTENSIONS, never, channel,
                                                  SystemFolders::LeftOut, limit)) {
            found.push_back(utf8_text(path));
        }
        EXPECT_EQ(found, full.found);
        EXPECT_TRUE(testing::drain(channel).empty());
        if (gate.unavailable().empty()) {
            EXPECT_TRUE(gate.fired());
            // The tree's own handle, those held, and one parent opened again.
            EXPECT_LE(open_at_the_last, limit + 2);
        }
    }
}

/// A folder swapped for a link to elsewhere (renameat2 RENAME_EXCHANGE)
/// once the walk has listed its parent: the walk never lists what the link
/// leads to. Swapped while the walk waits for its turn, the folder is no
/// longer one when opened; swapped during its own open, the walk goes on in
/// the folder it opened, wherever that now is.
TEST(ScanImages, NeverEntersAFolderSwappedForALink)
{
    PELMORA_SKIP_WITHOUT(Facility::SymbolicLinks);
    PELMORA_SKIP_WITHOUT(Facility::NameExchange);
    struct Row {
        const char* what;
        const char* swapped;  ///< below the input folder
        bool during_own_open; ///< else before its turn, during the open of a folder before it
        std::vector<std::string> found;
        std::vector<std::string> records;
    };
    const Row rows[] = {
        {"swapped before its turn",
         "zz/deeper",
         false,
         {"zz/own.jpg", "yy/later/x.jpg"},
         {"ERROR 폴더 검색 오류: {in}/zz/deeper (" +
          messages::failure_cause(std::make_error_code(std::errc::not_a_directory)) + ")"}},
        {"swapped during its own open", "zz", true, {"zz/own.jpg", "yy/later/x.jpg", "zz/deeper/own.jpg"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir tree;
        const fs::path in = tree / "in";
        write_file(in / "zz" / "own.jpg", "own");
        write_file(in / "zz" / "deeper" / "own.jpg", "own, deeper");
        write_file(in / "yy" / "later" / "x.jpg");
        write_file(tree / "outside" / "private.jpg", "private");
        write_file(tree / "outside" / "deeper" / "private.jpg", "private");
        testing::create_symlink(tree / "outside", tree / "link");
        // The open during which the swap happens: zz's own, or one that
        // comes after zz is listed and before zz/deeper is opened (yy comes
        // before zz by name).
        const fs::path at = row.during_own_open ? in / "zz" : in / "yy" / "later";
        const OpenGate gate(at, [&] { testing::exchange_names(in / row.swapped, tree / "link"); });
        if (!gate.unavailable().empty()) {
            GTEST_SKIP() << "cannot hold a folder open: " << gate.unavailable();
        }
        const ScanOutcome outcome = scan(in, tree / "out");
        EXPECT_TRUE(gate.fired());
        std::vector<std::string> expected;
        for (const std::string& relative : row.found) {
            expected.push_back(str(in / fs::path(relative)));
        }
        EXPECT_EQ(sorted(outcome.found), sorted(expected));
        std::vector<std::string> records;
        for (std::string record : row.records) {
            record.replace(record.find("{in}"), 4, str(in));
            records.push_back(record);
        }
        EXPECT_EQ(outcome.records, records);
    }
}

TEST(ScanImages, CancelledBeforeTheStartListsNothing)
{
    // A missing input would give a record if it were listed.
    TempDir tree;
    write_file(tree / "in" / "a.jpg");
    CancelFlag cancel;
    cancel.set();
    for (const fs::path& input : {tree / "in", tree / "missing"}) {
        const ScanOutcome outcome = scan(input, tree / "out", cancel);
        EXPECT_TRUE(outcome.found.empty()) << input;
        EXPECT_TRUE(outcome.records.empty()) << input;
    }
}

TEST(ScanImages, CancelledDuringTheWalkReturnsWhatItFoundSoFar)
{
    // One image per folder: the uncancelled result lists the folders in the
    // order the walk opens them. A cancellation that arrives while folder F
    // is being opened ends the walk before F's first entry, so the result is
    // everything before F's image and no record.
    TempDir tree;
    const fs::path r = tree / "R";
    for (const char* folder : {".", "a", "b", "a/c", "b/d", "b/d/e"}) {
        write_file(r / folder / "img.jpg");
    }
    const std::vector<std::string> full = scan(r, tree / "out").found;
    ASSERT_EQ(full.size(), 6U);

    for (std::size_t stop = 1; stop < full.size(); ++stop) {
        const fs::path folder = fs::path(full[stop]).parent_path();
        CancelFlag cancel;
        const OpenGate gate(folder, [&] { cancel.set(); });
        if (!gate.unavailable().empty()) {
            GTEST_SKIP() << "cannot hold a folder open: " << gate.unavailable();
        }
        const ScanOutcome outcome = scan(r, tree / "out", cancel);
        EXPECT_EQ(outcome.found, std::vector<std::string>(full.begin(), full.begin() + static_cast<long>(stop)))
            << folder;
        EXPECT_TRUE(outcome.records.empty()) << folder;
    }
}

TEST(ScanImages, EntersFoldersWhoseNamesDifferOnlyInUndecodableBytes)
{
    PELMORA_SKIP_WITHOUT(Facility::UndecodableNames);
    TempDir tree;
    const fs::path in = tree / "in";
    const fs::path first = in / testing::undecodable_name("d#");
    const fs::path second = in / testing::undecodable_name("d%");
    const fs::path image = in / testing::undecodable_name("#%.JPG");
    write_file(first / "one.jpg");
    write_file(second / "two.jpg");
    write_file(image);
    const ScanOutcome outcome = scan(in, tree / "out");
    EXPECT_EQ(sorted(outcome.found), sorted({str(image), str(first / "one.jpg"), str(second / "two.jpg")}));
    EXPECT_TRUE(outcome.records.empty());
}

TEST(ScanImages, EntersEveryFolderWhoseNameDiffersOnlyInLetterCase)
{
    PELMORA_SKIP_WITHOUT(Facility::CaseSensitiveNames);
    // On a file system that keeps them apart, Photos and photos are two
    // folders with images of their own; Unicode's case pairs as well.
    const std::pair<const char*, const char*> pairs[] = {{"Ä", "ä"}, {"ΣΟΦΙΑ", "σοφια"}, {"Photos", "photos"}};
    for (const auto& [upper, lower] : pairs) {
        TempDir tree;
        const fs::path in = tree / "in";
        write_file(in / utf8_path(upper) / "x.jpg");
        write_file(in / utf8_path(lower) / "x.jpg");
        const ScanOutcome outcome = scan(in, tree / "out");
        EXPECT_EQ(sorted(outcome.found),
                  sorted({str(in / utf8_path(upper) / "x.jpg"), str(in / utf8_path(lower) / "x.jpg")}))
            << upper;
    }
}

TEST(ScanImages, ListsAFolderMountedTwiceInTheTreeOnce)
{
    TempDir tree;
    const fs::path in = tree / "in";
    write_file(in / "album" / "a.jpg");
    write_file(in / "again" / "keep.txt");
    const testing::BindMount mount(in / "album", in / "again");
    if (!mount.refused().empty()) {
        GTEST_SKIP() << mount.refused();
    }
    const ScanOutcome outcome = scan(in, tree / "out");
    EXPECT_EQ(outcome.found.size(), 1U) << ::testing::PrintToString(outcome.found);
    EXPECT_TRUE(outcome.records.empty());
}

TEST(ScanImages, GivesAbsolutePathsInTheLetterCaseOfTheListing)
{
    TempDir tree;
    write_file(tree / "In" / "Photo.JPG");
    write_file(tree / "In" / "Sub" / "Deep.Png");
    const InDirectory here(tree.path());
    const ScanOutcome outcome = scan("./In/../In/", "Out");
    EXPECT_EQ(outcome.found,
              (std::vector<std::string>{str(tree / "In" / "Photo.JPG"), str(tree / "In" / "Sub" / "Deep.Png")}));
}

TEST(ReadSizes, GivesEachFoundFileItsSizeThroughTheTreeAndZeroWhereItCannot)
{
    TempDir tree;
    const fs::path in = tree / "in";
    write_file(in / "empty.jpg", "");
    write_file(in / "sub" / "five.png", "12345");
    write_file(in / "gone.jpg", "1234");
    std::map<std::string, std::uint64_t> expected{{"empty.jpg", 0}, {"five.png", 5}, {"gone.jpg", 0}};
    // A link to a file counts the file's size, as its copy does.
    if (testing::missing_facility(Facility::SymbolicLinks).empty()) {
        write_file(tree / "elsewhere.bin", "123");
        testing::create_symlink(tree / "elsewhere.bin", in / "link.gif");
        expected["link.gif"] = 3;
    }
    const SourceTree source_tree(in);
    const CancelFlag never;
    TaskEventChannel channel;
    ImageList images = scan_images(source_tree, tree / "out", SUPPORTED_EXTENSIONS, never, channel);
    ASSERT_EQ(images.size(), expected.size());
    fs::remove(in / "gone.jpg");
    source_tree.read_sizes(images, never);
    std::map<std::string, std::uint64_t> sizes;
    for (std::size_t i = 0; i < images.size(); ++i) {
        sizes[fs::path(images.path(i)).filename().string()] = images.size_of(i);
    }
    EXPECT_EQ(sizes, expected);

    CancelFlag cancelled;
    cancelled.set();
    ImageList again = scan_images(source_tree, tree / "out", SUPPORTED_EXTENSIONS, never, channel);
    source_tree.read_sizes(again, cancelled);
    for (std::size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again.size_of(i), 0U) << "nothing is read once cancelled";
    }
}

} // namespace
} // namespace pelmora
