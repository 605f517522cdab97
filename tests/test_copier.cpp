#include "copier.hpp"

#include "copy_check.hpp"
#include "copy_file.hpp"
#include "errors.hpp"
#include "messages.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <functional>
#include <regex>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using testing::copy_file_safely;
using testing::CopyCancelled;
using testing::Facility;
using testing::read_file;
using testing::TempDir;
using testing::utf8_path;
using testing::utf8_text;
using testing::write_file;

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        names.push_back(utf8_text(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

/// `dir` held open as a run holds its output folder.
class Held {
public:
    explicit Held(const fs::path& dir)
    {
        std::error_code ec;
        folder_.open(dir, ec);
        EXPECT_FALSE(ec) << ec.message();
    }
    [[nodiscard]] const platform::OutputFolder& folder() const noexcept { return folder_; }

private:
    platform::OutputFolder folder_;
};

std::string chosen_name(const fs::path& out, const char* offered, ExistingNames& names, bool* renamed = nullptr)
{
    const TargetChoice choice = get_unique_target_path(Held(out).folder(), utf8_path(offered).native(), names);
    EXPECT_EQ(choice.target_path.parent_path(), out);
    if (renamed != nullptr) {
        *renamed = choice.is_renamed;
    }
    return utf8_text(choice.target_path.filename());
}

/// The two ways a name is chosen: looked up before a copy, or found by
/// naming a finished copy, which tries each free name in the set's eyes and
/// goes on to the next one where the folder holds it already. Both must
/// choose the same names.
enum class Namer { LookedUp, Published };

class TargetNaming : public ::testing::TestWithParam<Namer> {
protected:
    std::string chosen_name(const fs::path& out, const char* offered, ExistingNames& names, bool* renamed = nullptr)
    {
        if (GetParam() == Namer::LookedUp) {
            return pelmora::chosen_name(out, offered, names, renamed);
        }
        write_file(sources / "source.jpg", offered);
        const Held held(out);
        PendingCopy copy =
            prepare_copy(sources / "source.jpg", held.folder(), utf8_path(offered).native(), CopyFlush::None);
        const TargetChoice choice = publish_copy(copy, held.folder(), utf8_path(offered).native(), names);
        EXPECT_EQ(choice.target_path.parent_path(), out);
        EXPECT_EQ(read_file(choice.target_path), offered);
        if (renamed != nullptr) {
            *renamed = choice.is_renamed;
        }
        return utf8_text(choice.target_path.filename());
    }

    TempDir sources;
};

INSTANTIATE_TEST_SUITE_P(Both, TargetNaming, ::testing::Values(Namer::LookedUp, Namer::Published),
                         [](const ::testing::TestParamInfo<Namer>& namer) {
                             return namer.param == Namer::LookedUp ? "LookedUp" : "Published";
                         });

TEST_P(TargetNaming, OneSetNumbersLaterClashesCaseInsensitively)
{
    struct Row {
        const char* offered;
        const char* chosen;
        bool renamed;
        const char* added;
    };
    const Row rows[] = {
        {"photo.jpg", "photo.jpg", false, "photo.jpg"},
        {"Photo.JPG", "Photo_001.JPG", true, "photo_001.jpg"},
        {"photo.jpg", "photo_002.jpg", true, "photo_002.jpg"},
        {"photo_001.jpg", "photo_001_001.jpg", true, "photo_001_001.jpg"},
        {"a.b.png", "a.b.png", false, "a.b.png"},
        {"a.b.png", "a.b_001.png", true, "a.b_001.png"},
        {"README", "README", false, "readme"},
        {"readme", "readme_001", true, "readme_001"},
        {"..jpg", "..jpg", false, "..jpg"},
        {"..jpg", "._001.jpg", true, "._001.jpg"},
        {".jpg", ".jpg", false, ".jpg"},
        {".jpg", ".jpg_001", true, ".jpg_001"},
    };
    TempDir out;
    ExistingNames names;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.offered);
        bool renamed = false;
        EXPECT_EQ(chosen_name(out.path(), row.offered, names, &renamed), row.chosen);
        EXPECT_EQ(renamed, row.renamed);
        EXPECT_TRUE(names.contains(row.added));
    }
    EXPECT_EQ(names.size(), std::size(rows));
    if (GetParam() == Namer::LookedUp) {
        EXPECT_TRUE(names_in(out.path()).empty()) << "naming creates nothing";
    } else {
        EXPECT_EQ(names_in(out.path()).size(), std::size(rows));
    }
}

TEST_P(TargetNaming, FillsGapsOnDiskBeforeHigherNumbers)
{
    TempDir out;
    write_file(out / "photo.jpg");
    write_file(out / "photo_002.jpg");
    ExistingNames names;
    EXPECT_EQ(chosen_name(out.path(), "photo.jpg", names), "photo_001.jpg");
    EXPECT_EQ(chosen_name(out.path(), "photo.jpg", names), "photo_003.jpg");
    // A gap in the set itself is filled too, even after higher numbers went out.
    names = ExistingNames{};
    names.insert("x.png");
    names.insert("x_002.png");
    EXPECT_EQ(chosen_name(out.path(), "x.png", names), "x_001.png");
    EXPECT_EQ(chosen_name(out.path(), "x.png", names), "x_003.png");
}

TEST_P(TargetNaming, NameFoundTakenOnDiskStaysTakenForTheRun)
{
    // Found on disk (made by another program after the listing, say), a
    // name joins the set: the numbering never goes back to it, even once
    // it is gone again.
    TempDir out;
    write_file(out / "a.jpg");
    write_file(out / "a_001.jpg");
    ExistingNames names;
    EXPECT_EQ(chosen_name(out.path(), "a.jpg", names), "a_002.jpg");
    EXPECT_TRUE(names.contains("a.jpg"));
    EXPECT_TRUE(names.contains("a_001.jpg"));
    fs::remove(out / "a_001.jpg");
    EXPECT_EQ(chosen_name(out.path(), "a.jpg", names), "a_003.jpg");
}

/// A name the disk holds under one letter case is taken in every case:
/// where the disk tells case apart, its twin would be numbered out of
/// order, after a later number of the same file.
TEST_P(TargetNaming, NameFoundTakenOnDiskIsTakenInEveryLetterCase)
{
    PELMORA_SKIP_WITHOUT(Facility::SymbolicLinks);
    TempDir out;
    testing::create_symlink(out / "nowhere", out / "x_003.jpg");
    write_file(out / "y.png");
    ExistingNames names;
    for (const char* listed : {"x.jpg", "x_001.jpg", "x_002.jpg"}) {
        names.insert(listed);
    }
    EXPECT_EQ(chosen_name(out.path(), "x.jpg", names), "x_004.jpg");
    EXPECT_EQ(chosen_name(out.path(), "X.JPG", names), "X_005.JPG");
    // The file's own name, found taken, as well.
    EXPECT_EQ(chosen_name(out.path(), "y.png", names), "y_001.png");
    EXPECT_EQ(chosen_name(out.path(), "Y.PNG", names), "Y_002.PNG");
}

TEST_P(TargetNaming, CounterGoesPast999)
{
    TempDir out;
    ExistingNames names;
    names.insert("photo.jpg");
    for (int i = 1; i <= 999; ++i) {
        names.insert(fmt::format("photo_{:03d}.jpg", i));
    }
    EXPECT_EQ(chosen_name(out.path(), "photo.jpg", names), "photo_1000.jpg");
    EXPECT_EQ(chosen_name(out.path(), "PHOTO.jpg", names), "PHOTO_1001.jpg");
}

/// Names a reader cannot tell apart are one name: 가족 사진 written in
/// syllables (NFC, as Windows and Linux write it) or in jamo (NFD, as files
/// from a Mac arrive), Å as one letter or as A and a ring above. Letter
/// case is folded after the normal form; each copy keeps the bytes of its
/// own name.
TEST_P(TargetNaming, NamesThatDifferInTheirUnicodeFormOnlyClash)
{
    const std::string nfc = "\uAC00\uC871 \uC0AC\uC9C4";
    const std::string nfd = "\u1100\u1161\u110C\u1169\u11A8 \u1109\u1161\u110C\u1175\u11AB";
    struct Row {
        std::string offered;
        std::string chosen;
    };
    const Row rows[] = {
        {nfc + ".jpg", nfc + ".jpg"}, {nfd + ".jpg", nfd + "_001.jpg"},   {nfc + ".JPG", nfc + "_002.JPG"},
        {"\u00C5.png", "\u00C5.png"}, {"a\u030A.PNG", "a\u030A_001.PNG"}, {"A\u030A.png", "A\u030A_002.png"},
    };
    TempDir out;
    ExistingNames names;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.offered);
        EXPECT_EQ(chosen_name(out.path(), row.offered.c_str(), names), row.chosen);
    }
}

TEST_P(TargetNaming, FolderInOutputHoldsItsName)
{
    TempDir out;
    fs::create_directory(out / "x.png");
    ExistingNames names;
    EXPECT_EQ(chosen_name(out.path(), "x.png", names), "x_001.png");
}

TEST_P(TargetNaming, DanglingLinkInOutputHoldsItsName)
{
    PELMORA_SKIP_WITHOUT(Facility::SymbolicLinks);
    TempDir out;
    testing::create_symlink(out / "nowhere", out / "y.png");
    ExistingNames names;
    // The final rename never replaces anything, so handing that name out
    // would only fail the copy.
    EXPECT_EQ(chosen_name(out.path(), "y.png", names), "y_001.png");
}

/// A Hangul letter, syllable or jamo, takes 3 units of a name on Linux
/// (UTF-8 bytes) and 1 on Windows (UTF-16).
constexpr std::size_t kHangulUnits = sizeof(PathChar) == 1 ? 3 : 1;

std::string repeated(std::string_view piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

/// A stem of `units` units of the platform: Hangul syllables, after as
/// many letters "a" as the units do not divide into syllables.
std::string hangul_stem(std::size_t units)
{
    return std::string(units % kHangulUnits, 'a') + repeated("\uC0AC", units / kHangulUnits);
}

/// The letters and syllables that `hangul_stem(units)` begins with and
/// that fit `room` units.
std::string cut_hangul_stem(std::size_t units, std::size_t room)
{
    const std::size_t letters = std::min(units % kHangulUnits, room);
    return std::string(letters, 'a') +
           repeated("\uC0AC", std::min(units / kHangulUnits, (room - letters) / kHangulUnits));
}

/// Names near the longest a folder takes (255 units) still take a number:
/// the stem is cut short at the end of a syllable so that the number and
/// the extension fit, and the next twin takes the next number. A syllable
/// written as jamo (NFD, as macOS writes names) is never split.
/// Whether the folder keeps two names of 253 units that differ only in
/// their last letters apart: Wine on a Linux drive cuts names to the
/// drive's 255 bytes, so every numbered candidate would land on one file.
bool keeps_long_names_apart(const fs::path& folder)
{
    const std::string stem = hangul_stem(248);
    write_file(folder / utf8_path(stem + "a.jpg"), "a");
    std::error_code ec;
    return !fs::exists(folder / utf8_path(stem + "b.jpg"), ec) && !ec;
}

TEST_P(TargetNaming, NamesNearTheLimitAreCutShortToTakeANumber)
{
    if (GetParam() == Namer::Published && !keeps_long_names_apart(TempDir().path())) {
        GTEST_SKIP() << "this drive does not keep names of 253 units apart";
    }
    const std::string nfd_syllable = "\u1100\u1161\u11A8"; // 각 as three jamo
    const std::string nfd_open = "\u1100\u1161";           // 가 as two
    // 253 units: letters "a", syllables of three jamo, one of two, ".jpg".
    const std::size_t nfd_count = (249 - 2 * kHangulUnits) / (3 * kHangulUnits);
    const std::string nfd_pad(249 - 2 * kHangulUnits - 3 * kHangulUnits * nfd_count, 'a');
    const std::string nfd_stem = nfd_pad + repeated(nfd_syllable, nfd_count);
    struct Row {
        const char* what;
        std::string offered;
        std::vector<std::string> chosen; ///< for the name offered once, twice...
    };
    const Row rows[] = {
        {"253 units of NFC Hangul",
         hangul_stem(249) + ".jpg",
         {hangul_stem(249) + ".jpg", cut_hangul_stem(249, 247) + "_001.jpg", cut_hangul_stem(249, 247) + "_002.jpg"}},
        {"253 units of NFD Hangul",
         nfd_stem + nfd_open + ".jpg",
         {nfd_stem + nfd_open + ".jpg", nfd_stem + "_001.jpg", nfd_stem + "_002.jpg"}},
        {"255 units",
         hangul_stem(251) + ".jpg",
         {hangul_stem(251) + ".jpg", cut_hangul_stem(251, 247) + "_001.jpg", cut_hangul_stem(251, 247) + "_002.jpg"}},
        {"a stem of 255 units: its own name cannot be made",
         hangul_stem(255) + ".jpeg",
         {cut_hangul_stem(255, 246) + "_001.jpeg", cut_hangul_stem(255, 246) + "_002.jpeg"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir out;
        ExistingNames names;
        for (const std::string& chosen : row.chosen) {
            bool renamed = false;
            EXPECT_EQ(chosen_name(out.path(), row.offered.c_str(), names, &renamed), chosen);
            EXPECT_EQ(renamed, chosen != row.offered);
            EXPECT_LE(utf8_path(chosen).native().size(), 255U);
            EXPECT_TRUE(names.contains(name_key(utf8_path(chosen).native())));
        }
    }
    // Four digits leave room for one unit less of the stem.
    TempDir out;
    ExistingNames names;
    const std::string offered = hangul_stem(249) + ".png";
    names.insert(name_key(utf8_path(offered).native()));
    for (int i = 1; i <= 999; ++i) {
        names.insert(name_key(utf8_path(fmt::format("{}_{:03d}.png", cut_hangul_stem(249, 247), i)).native()));
    }
    EXPECT_EQ(chosen_name(out.path(), offered.c_str(), names), cut_hangul_stem(249, 246) + "_1000.png");
}

TEST(TargetNamingLookedUp, LowerCasesBeyondAscii)
{
    TempDir out;
    ExistingNames names;
    EXPECT_EQ(chosen_name(out.path(), "ÄRGER.jpg", names), "ÄRGER.jpg");
    EXPECT_EQ(chosen_name(out.path(), "ärger.JPG", names), "ärger_001.JPG");
    // Σ lower-cases to the final ς only at the end of a word, and "_001"
    // ends the word while ".jpg" does not: the whole name is lower-cased.
    EXPECT_EQ(chosen_name(out.path(), "ΟΔΟΣ.jpg", names), "ΟΔΟΣ.jpg");     // οδοσ.jpg
    EXPECT_EQ(chosen_name(out.path(), "οδοσ.jpg", names), "οδοσ_001.jpg"); // οδοσ_001.jpg
    EXPECT_EQ(chosen_name(out.path(), "ΟΔΟΣ.jpg", names), "ΟΔΟΣ_001.jpg"); // οδος_001.jpg
    EXPECT_EQ(chosen_name(out.path(), "οδος.jpg", names), "οδος.jpg");
    EXPECT_EQ(chosen_name(out.path(), "ΟΔΟς.jpg", names), "ΟΔΟς_002.jpg");
}

TEST(WindowsNames, DeviceNamesAreTheirPartBeforeTheFirstDotInAnyCase)
{
    struct Row {
        const char* name;
        bool device;
    };
    const Row rows[] = {
        {"CON.jpg", true},       {"nul.gif", true},    {"Aux.PNG", true},        {"prn", true},
        {"COM1.jpg", true},      {"lpt9.tif", true},   {"COM0.jpg", true},       {"com\u00B9.jpg", true},
        {"LPT\u00B3.png", true}, {"CON .jpg", true},   {"nul.tar.gz", true},     {"CON_001.jpg", false},
        {"CONS.jpg", false},     {"COM10.jpg", false}, {"COM.jpg", false},       {"xCON.jpg", false},
        {".CON.jpg", false},     {" CON.jpg", false},  {"com\u2074.jpg", false}, {"LPT\u00B9\u00B9.png", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(is_device_name(utf8_path(row.name).native()), row.device) << row.name;
    }
}

TEST(WindowsNames, RefusedCharactersAndTrailingDotsAndSpacesBecomeUnderscores)
{
    struct Row {
        const char* name;
        const char* usable;
    };
    const Row rows[] = {
        {"photo.jpg", "photo.jpg"},        {"a:b.jpg", "a_b.jpg"},       {"<>:\"|?*.png", "_______.png"},
        {"tab\there.jpg", "tab_here.jpg"}, {"x\x7f.jpg", "x\x7f.jpg"},   {"photo.jpg.", "photo.jpg_"},
        {"photo.jpg .", "photo.jpg__"},    {"CON.jpg", "CON.jpg"},       {"CON.tar.jpg", "CON_.tar.jpg"},
        {"nul .x.gif", "nul _.x.gif"},     {"사진:1.jpg", "사진_1.jpg"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(utf8_text(windows_name(utf8_path(row.name).native())), row.usable) << row.name;
    }
}

/// Where Windows reads the drive (on Windows, and on FAT, exFAT, NTFS and
/// FUSE drives elsewhere) a device name counts as taken and a character
/// Windows refuses becomes "_", both said; elsewhere every name is kept.
TEST_P(TargetNaming, NamesWindowsCannotHoldAreNeverUsedWhereWindowsReadsTheDrive)
{
    struct Row {
        const char* offered;
        const char* for_windows; ///< the name where Windows reads the drive
    };
    std::vector<Row> rows = {
        {"CON.jpg", "CON_001.jpg"},     {"nul.gif", "nul_001.gif"},
        {"aux.png", "aux_001.png"},     {"COM\u00B9.jpg", "COM\u00B9_001.jpg"},
        {"lpt1 .png", "lpt1 _001.png"}, {"CON.tar.jpg", "CON_.tar.jpg"},
    };
    if (sizeof(PathChar) == 1) {
        // Windows holds no such name to offer.
        rows.push_back({"a:b.jpg", "a_b.jpg"});
        rows.push_back({"why?.jpg", "why_.jpg"});
    }
    TempDir out;
    const bool windows = Held(out.path()).folder().keeps_windows_names();
    EXPECT_EQ(windows, sizeof(PathChar) == 2) << "a local drive of Windows alone";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.offered);
        ExistingNames names;
        bool renamed = false;
        EXPECT_EQ(chosen_name(out.path(), row.offered, names, &renamed), windows ? row.for_windows : row.offered);
        EXPECT_EQ(renamed, windows);
    }
}

TEST(TargetNamingLookedUp, NameStaysTakenAfterItsCopyFailed)
{
    TempDir in;
    TempDir out;
    ExistingNames names;
    const TargetChoice first =
        get_unique_target_path(Held(out.path()).folder(), utf8_path("photo.jpg").native(), names);
    CancelFlag flag;
    EXPECT_THROW(copy_file_safely(in / "gone.jpg", first.target_path, flag), FileError);
    EXPECT_EQ(chosen_name(out.path(), "photo.jpg", names), "photo_001.jpg");
}

TEST(Uuid, VersionFourLowerHex)
{
    const std::regex form("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    const std::string a = new_uuid_hex();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, new_uuid_hex());
}

TEST(TemporaryName, CarriesTheTargetNameWhileItFits)
{
    struct Row {
        std::string target;
        std::string form;
    };
    const std::string longest_kept(217, 'k');
    const Row rows[] = {
        {"photo.jpg", R"(\.tmp_[0-9a-f]{32}_photo\.jpg)"},
        {longest_kept, R"(\.tmp_[0-9a-f]{32}_)" + longest_kept},
        {std::string(218, 'd'), R"(\.tmp_[0-9a-f]{32})"},
        {std::string(255, 'd'), R"(\.tmp_[0-9a-f]{32})"},
    };
    for (const Row& row : rows) {
        const std::string name = utf8_text(temporary_name(utf8_path(row.target).native()));
        EXPECT_TRUE(std::regex_match(name, std::regex(row.form))) << row.target.size() << ": " << name;
        EXPECT_LE(name.size(), 255U);
    }
}

class CopyFileSafely : public ::testing::Test {
protected:
    TempDir in;
    TempDir out;
    CancelFlag flag;
};

TEST_F(CopyFileSafely, CarriesDataAndTimes)
{
    write_file(in / "a.jpg", "image data");
    // Multiples of 100 ns, the finest step Windows keeps.
    const testing::FileTimes times{{1000000000, 123456700}, {1200000000, 987654300}};
    testing::set_file_times(in / "a.jpg", times);

    EXPECT_EQ(copy_file_safely(in / "a.jpg", out / "a.jpg", flag), 10U);

    const testing::FileTimes copied = testing::file_times(out / "a.jpg"); // before reading moves the access time
    EXPECT_EQ(read_file(out / "a.jpg"), "image data");
    EXPECT_EQ(copied.access, times.access);
    EXPECT_EQ(copied.modification, times.modification);
    EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"a.jpg"});
}

TEST_F(CopyFileSafely, CarriesReadOnly)
{
    write_file(in / "a.jpg");
    fs::permissions(in / "a.jpg", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    copy_file_safely(in / "a.jpg", out / "a.jpg", flag);
    EXPECT_EQ(fs::status(out / "a.jpg").permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST_F(CopyFileSafely, CarriesPermissionBits)
{
    PELMORA_SKIP_WITHOUT(Facility::PosixPermissions);
    write_file(in / "a.jpg");
    testing::set_posix_mode(in / "a.jpg", 0640);
    copy_file_safely(in / "a.jpg", out / "a.jpg", flag);
    EXPECT_EQ(testing::posix_mode(out / "a.jpg"), 0640U);
}

TEST_F(CopyFileSafely, CopiesLargeAndEmptyFiles)
{
    const std::string big(3 * 1024 * 1024 + 17, 'q');
    write_file(in / "big.png", big);
    write_file(in / "empty.png", "");
    EXPECT_EQ(copy_file_safely(in / "big.png", out / "big.png", flag), big.size());
    EXPECT_EQ(copy_file_safely(in / "empty.png", out / "empty.png", flag), 0U);
    EXPECT_EQ(read_file(out / "big.png"), big);
    EXPECT_EQ(fs::file_size(out / "empty.png"), 0U);
}

TEST_F(CopyFileSafely, FollowsLinkToAFile)
{
    PELMORA_SKIP_WITHOUT(Facility::SymbolicLinks);
    write_file(in / "a.png", "data");
    testing::create_symlink(in / "a.png", in / "link.png");
    EXPECT_EQ(copy_file_safely(in / "link.png", out / "link.png", flag), 4U);
    EXPECT_EQ(read_file(out / "link.png"), "data");
    EXPECT_FALSE(fs::is_symlink(out / "link.png"));
}

TEST_F(CopyFileSafely, CopiesAFileThatReportsNoSizeToItsEnd)
{
    // procfs gives a size of 0 for files that hold text, as some FUSE file
    // systems do.
    PELMORA_SKIP_WITHOUT(Facility::ProcFiles);
    const std::string expected = read_file("/proc/version");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(copy_file_safely("/proc/version", out / "version.png", flag), expected.size());
    EXPECT_EQ(read_file(out / "version.png"), expected);
}

TEST_F(CopyFileSafely, CopiesAcrossFileSystems)
{
    // The kernel's fast path refuses some pairs of file systems; the copy
    // then goes on by the slower way, for this file and the next.
    PELMORA_SKIP_WITHOUT(Facility::SecondFileSystem);
    const TempDir other(testing::second_file_system());
    const std::string data(200000, 'd');
    write_file(other / "a.jpg", data);
    for (const char* name : {"a.jpg", "b.jpg"}) {
        EXPECT_EQ(copy_file_safely(other / "a.jpg", out / name, flag), data.size());
        EXPECT_EQ(read_file(out / name), data);
    }
}

TEST_F(CopyFileSafely, DropsSetIdBits)
{
    PELMORA_SKIP_WITHOUT(Facility::PosixPermissions);
    write_file(in / "a.jpg");
    testing::set_posix_mode(in / "a.jpg", 06755);
    copy_file_safely(in / "a.jpg", out / "a.jpg", flag);
    EXPECT_EQ(testing::posix_mode(out / "a.jpg"), 0755U);
}

/// Copies `name` of `in`, which must fail as a missing source, with the run
/// cancelled: nothing may be created, neither the copy nor a temporary file.
void expect_missing_source(const TempDir& in, const TempDir& out, const char* name)
{
    SCOPED_TRACE(name);
    CancelFlag cancelled;
    cancelled.set();
    try {
        copy_file_safely(in / name, out / "x.jpg", cancelled);
        ADD_FAILURE() << "no failure";
    } catch (const FileError& e) {
        EXPECT_EQ(e.what(), "원본 파일이 존재하지 않습니다: " + utf8_text(in / name));
        EXPECT_EQ(e.kind(), FailureKind::Other);
    }
    EXPECT_TRUE(names_in(out.path()).empty());
}

TEST_F(CopyFileSafely, MissingSourceCreatesNothingEvenWhenCancelled)
{
    for (const char* name : {"gone.jpg", "gone.jpg/below.jpg"}) {
        expect_missing_source(in, out, name);
    }
}

TEST_F(CopyFileSafely, DanglingLinkIsAMissingSource)
{
    PELMORA_SKIP_WITHOUT(Facility::SymbolicLinks);
    testing::create_symlink(in / "nowhere.jpg", in / "dangling.jpg");
    expect_missing_source(in, out, "dangling.jpg");
}

TEST_F(CopyFileSafely, LinkToFolderFailsWithoutTemporaryFile)
{
    PELMORA_SKIP_WITHOUT(Facility::SymbolicLinks);
    fs::create_directory(in / "dir");
    testing::create_symlink(in / "dir", in / "x.jpg");
    try {
        copy_file_safely(in / "x.jpg", out / "x.jpg", flag);
        ADD_FAILURE() << "no failure";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), messages::failure_cause(std::make_error_code(std::errc::is_a_directory)));
    }
    EXPECT_TRUE(names_in(out.path()).empty());
}

TEST_F(CopyFileSafely, PipesDevicesAndSocketsFailWithoutWaiting)
{
    // A pipe without a writer would hold the copy at its open for ever; a
    // device would copy as an empty (or endless) file.
    PELMORA_SKIP_WITHOUT(Facility::SpecialFiles);
    testing::make_special_files(in / "pipe.jpg", in / "device.jpg", in / "socket.jpg");

    for (const char* name : {"pipe.jpg", "device.jpg", "socket.jpg"}) {
        SCOPED_TRACE(name);
        try {
            copy_file_safely(in / name, out / name, flag);
            ADD_FAILURE() << "no failure";
        } catch (const FileError& e) {
            EXPECT_EQ(std::string(e.what()), "일반 파일이 아닙니다");
            EXPECT_EQ(e.kind(), FailureKind::Other);
        }
        EXPECT_TRUE(names_in(out.path()).empty()) << "neither the target nor a temporary file";
    }
}

TEST_F(CopyFileSafely, UnreadableSourceFailsWithPlatformText)
{
    PELMORA_SKIP_WITHOUT(Facility::UnprivilegedUser);
    write_file(in / "secret.jpg");
    testing::set_posix_mode(in / "secret.jpg", 0);
    testing::set_posix_mode(in.path(), 0755);
    testing::set_posix_mode(out.path(), 0777);
    const std::string result = testing::run_unprivileged([&] {
        CancelFlag none;
        try {
            copy_file_safely(in / "secret.jpg", out / "secret.jpg", none);
            return std::string("copied");
        } catch (const FileError& e) {
            return std::string(e.kind() == FailureKind::PermissionDenied ? "denied: " : "other: ") + e.what();
        }
    });
    EXPECT_EQ(result, "denied: " + messages::failure_cause(std::make_error_code(std::errc::permission_denied)));
    EXPECT_TRUE(names_in(out.path()).empty());
}

/// A name of `length` bytes ending in ".jpg".
std::string name_of_length(std::size_t length)
{
    return std::string(length - 4, 'n') + ".jpg";
}

TEST_F(CopyFileSafely, LongNamesCopyUnderTheirOwnName)
{
    // From 218 bytes on, ".tmp_{32 hex}_" in front would pass the 255 bytes
    // of a name; the temporary file then goes by ".tmp_{32 hex}" alone.
    std::string hangul; // 80 syllables, 240 bytes: an everyday Korean title
    for (int i = 0; i < 80; ++i) {
        hangul += "사";
    }
    write_file(in / "a.jpg", "data");
    for (const std::string& name : {name_of_length(217), name_of_length(218), hangul, name_of_length(255)}) {
        SCOPED_TRACE(name.size());
        EXPECT_NO_THROW(copy_file_safely(in / "a.jpg", out / utf8_path(name), flag));
        EXPECT_EQ(read_file(out / utf8_path(name)), "data");
        EXPECT_EQ(names_in(out.path()), std::vector<std::string>{name}) << "no temporary file left";
        fs::remove(out / utf8_path(name));
    }
}

TEST_F(CopyFileSafely, NameTooLongForTheFileSystemLeavesNothing)
{
    write_file(in / "a.jpg");
    try {
        copy_file_safely(in / "a.jpg", out / name_of_length(256), flag);
        ADD_FAILURE() << "no failure";
    } catch (const FileError& e) {
#ifdef _WIN32
        // Windows has no error for one name too long: NTFS calls it an
        // invalid name, Wine a missing file. Either way the system's text.
        EXPECT_EQ(std::string(e.what()), messages::failure_cause(e.code()));
#else
        EXPECT_EQ(std::string(e.what()), messages::failure_cause(std::make_error_code(std::errc::filename_too_long)));
#endif
    }
    EXPECT_TRUE(names_in(out.path()).empty());
}

/// An output folder deleted while held is not made again: the user may have
/// deleted it on purpose, and a new folder of that name is not the one the
/// run was given. Its copies fail, saying why; Windows lets no one delete a
/// folder a run holds.
TEST_F(CopyFileSafely, ADeletedOutputFolderIsNotMadeAgain)
{
    write_file(in / "a.jpg", "data");
    write_file(in / "b.jpg", "data");
    const fs::path target_dir = out / "target";
    fs::create_directory(target_dir);
    const Held held(target_dir);
    PendingCopy waiting = prepare_copy(in / "a.jpg", held.folder(), utf8_path("a.jpg").native(), CopyFlush::None);
    std::error_code ec;
    fs::remove(target_dir, ec);
    if (ec) {
        EXPECT_TRUE(fs::is_directory(target_dir)) << ec.message();
        return;
    }
    const auto expect_folder_deleted = [&](const std::function<void()>& step) {
        try {
            step();
            ADD_FAILURE() << "no failure";
        } catch (const FileError& e) {
            EXPECT_EQ(e.what(), "출력 폴더가 삭제되었습니다: " + utf8_text(target_dir));
        }
        EXPECT_FALSE(fs::exists(target_dir));
    };
    ExistingNames names;
    expect_folder_deleted([&] { publish_copy(waiting, held.folder(), utf8_path("a.jpg").native(), names); });
    expect_folder_deleted(
        [&] { prepare_copy(in / "b.jpg", held.folder(), utf8_path("b.jpg").native(), CopyFlush::None); });
}

TEST_F(CopyFileSafely, OutputFolderBlockedByFileFails)
{
    write_file(in / "a.jpg");
    write_file(out / "file");
    EXPECT_THROW(copy_file_safely(in / "a.jpg", out / "file" / "a.jpg", flag), FileError);
    EXPECT_EQ(read_file(out / "file"), "x");
}

TEST_F(CopyFileSafely, NeverReplacesNameTakenAfterNaming)
{
    write_file(in / "a.jpg", "new");
    ExistingNames names;
    const TargetChoice choice = get_unique_target_path(Held(out.path()).folder(), utf8_path("a.jpg").native(), names);
    write_file(choice.target_path, "someone else's");
    try {
        copy_file_safely(in / "a.jpg", choice.target_path, flag);
        ADD_FAILURE() << "no failure";
    } catch (const FileError& e) {
        // The platform's own words: "File exists" on Linux, "File already
        // exists" on Windows.
        EXPECT_EQ(e.code(), std::errc::file_exists) << e.what();
    }
    EXPECT_EQ(read_file(choice.target_path), "someone else's");
    EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"a.jpg"});
}

TEST_F(CopyFileSafely, CancelledBeforeTheCopyMakesNothing)
{
    write_file(in / "a.jpg", "data");
    flag.set();
    EXPECT_THROW(copy_file_safely(in / "a.jpg", out / "a.jpg", flag), CopyCancelled);
    EXPECT_TRUE(names_in(out.path()).empty());
}

/// A cancellation cuts a copy at its next piece of data, or of its check
/// ("복사 후 확인"): neither a temporary file nor a copy without a name
/// stays. A copy whose data is whole by then is finished.
TEST_F(CopyFileSafely, ACancelCutsACopyAtItsNextPieceOfDataOrOfItsCheck)
{
    /// Cancels the run as it hears of the copy's first piece.
    struct Canceller final : platform::CopyMeter {
        explicit Canceller(CancelFlag& cancel) : flag(cancel) {}
        bool copied(std::uint64_t bytes) noexcept override
        {
            heard.push_back(bytes);
            flag.set();
            return true;
        }
        CancelFlag& flag;
        std::vector<std::uint64_t> heard;
    };
    constexpr std::uint64_t large = std::uint64_t{24} << 20;
    write_file(in / "large.jpg", std::string(large, 'L'));
    write_file(in / "small.jpg", "small");
    const Held held(out.path());
    for (const CopyCheck check : {CopyCheck::None, CopyCheck::ReadBack}) {
        SCOPED_TRACE(check == CopyCheck::None ? "copied" : "read back");
        CancelFlag cancel;
        Canceller canceller(cancel);
        EXPECT_THROW(prepare_copy(in / "large.jpg", held.folder(), fs::path("large.jpg").native(), CopyFlush::None,
                                  nullptr, check, &canceller, &cancel),
                     CopyCancelled);
        ASSERT_EQ(canceller.heard.size(), 1U);
        EXPECT_LT(canceller.heard.front(), large);
        EXPECT_TRUE(names_in(out.path()).empty());

        // Whole after its one piece, a small copy is finished; its check,
        // which begins after the cancellation, is cut.
        CancelFlag late;
        Canceller after_all(late);
        if (check == CopyCheck::None) {
            PendingCopy copy = prepare_copy(in / "small.jpg", held.folder(), fs::path("small.jpg").native(),
                                            CopyFlush::None, nullptr, check, &after_all, &late);
            EXPECT_EQ(copy.size(), 5U);
        } else {
            EXPECT_THROW(prepare_copy(in / "small.jpg", held.folder(), fs::path("small.jpg").native(), CopyFlush::None,
                                      nullptr, check, &after_all, &late),
                         CopyCancelled);
        }
    }
    EXPECT_TRUE(names_in(out.path()).empty());
}

// Windows reads a copy back with FILE_FLAG_NO_BUFFERING, which takes only
// reads at sector-aligned offsets of sector-aligned lengths; Wine does not
// enforce it, so the plan is checked here.
TEST(ReadBackPlan, EveryReadIsAlignedAndTheLastPassesTheEnd)
{
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    struct Case {
        std::uint64_t size;
        std::size_t alignment;
        std::size_t most;
        std::vector<ReadStep> plan;
    };
    const std::vector<Case> cases = {
        {0, 4096, kMiB, {{0, 4096}}},
        {4095, 4096, kMiB, {{0, 4096}}},
        {4096, 4096, kMiB, {{0, 8192}}},
        {kMiB, 4096, kMiB, {{0, kMiB}, {kMiB, 4096}}},
        {2 * kMiB + 10, 4096, kMiB, {{0, kMiB}, {kMiB, kMiB}, {2 * kMiB, 4096}}},
        {10, 1, 4, {{0, 4}, {4, 4}, {8, 3}}},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(read_back_plan(row.size, row.alignment, row.most), row.plan) << row.size;
    }
    for (const std::size_t alignment : {std::size_t{512}, platform::kUncachedAlignment}) {
        for (std::uint64_t size = 0; size < 3 * 65536; size += 511) {
            const std::vector<ReadStep> plan = read_back_plan(size, alignment, 65536);
            std::uint64_t next = 0;
            for (const ReadStep& step : plan) {
                EXPECT_EQ(step.offset, next);
                EXPECT_EQ(step.offset % alignment, 0U);
                EXPECT_EQ(step.length % alignment, 0U);
                EXPECT_LE(step.length, 65536U);
                next = step.offset + step.length;
            }
            EXPECT_GT(next, size) << "the end of a file of " << size << " bytes is never read";
            EXPECT_LE(next, size + alignment);
        }
    }
}

// A copy flushed with its batch is read back once that flush is done. Its
// source is read again then: one changed since the copy (other bytes, grown,
// cut short, gone) fails the check, and a copy that failed it is never named.
TEST_F(CopyFileSafely, ACheckedCopyFailsWhereItsSourceChangedSinceTheCopy)
{
    const std::string data(70000, 'p');
    const ReadBackBuffers buffers;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        std::optional<std::string> failure; ///< none: the check passes
    };
    const std::vector<Case> cases = {
        {"unchanged", [](const fs::path&) {}, std::nullopt},
        {"one byte other", [&](const fs::path& p) { write_file(p, "q" + data.substr(1)); },
         std::string(messages::copy_differs())},
        {"grown", [&](const fs::path& p) { write_file(p, data + "p"); }, std::string(messages::copy_differs())},
        {"cut short", [&](const fs::path& p) { write_file(p, data.substr(1)); }, std::string(messages::copy_differs())},
        {"deleted", [](const fs::path& p) { fs::remove(p); },
         messages::failure_cause(std::make_error_code(std::errc::no_such_file_or_directory))},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const TempDir sources;
        const TempDir target;
        write_file(sources / "a.jpg", data);
        const Held held(target.path());
        PendingCopy copy = prepare_copy(sources / "a.jpg", held.folder(), utf8_path("a.jpg").native(),
                                        CopyFlush::Batched, nullptr, CopyCheck::ReadBack);
        row.change(sources / "a.jpg");
        ASSERT_EQ(flush_copies({&copy}), std::vector<std::error_code>(1));
        ExistingNames names;
        if (!row.failure) {
            check_copy(copy, buffers);
            publish_copy(copy, held.folder(), utf8_path("a.jpg").native(), names);
            EXPECT_EQ(read_file(target / "a.jpg"), data);
            continue;
        }
        try {
            check_copy(copy, buffers);
            ADD_FAILURE() << "the check passed";
        } catch (const CopyCheckError& e) {
            EXPECT_EQ(e.what(), *row.failure);
        }
        EXPECT_THROW(publish_copy(copy, held.folder(), utf8_path("a.jpg").native(), names), std::logic_error);
        copy = PendingCopy();
        EXPECT_TRUE(names_in(target.path()).empty());
    }
}

// A copy flushed by itself (FUSE, Windows) is read back by its own copy
// step before it returns: an empty one, one of a single read and one of
// several.
TEST_F(CopyFileSafely, ACopyFlushedByItselfIsCheckedBeforePrepareReturns)
{
    for (const std::string& data : {std::string(), std::string(5000, 'e'), std::string(3 << 20, 'l')}) {
        const TempDir target;
        write_file(in / "a.jpg", data);
        const Held held(target.path());
        PendingCopy copy = prepare_copy(in / "a.jpg", held.folder(), utf8_path("a.jpg").native(), CopyFlush::EachFile,
                                        nullptr, CopyCheck::ReadBack);
        EXPECT_FALSE(copy.needs_check());
        ExistingNames names;
        publish_copy(copy, held.folder(), utf8_path("a.jpg").native(), names);
        EXPECT_EQ(read_file(target / "a.jpg"), data);
    }
}

} // namespace
} // namespace pelmora
