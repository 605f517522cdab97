// The file systems of the drives users carry (exFAT, NTFS, FAT32), each
// formatted by its own tool and mounted through its FUSE driver, as the
// output folder and as the input tree: every image lands byte for byte,
// keeps its modification time as finely as the drive stores it, is
// numbered by what the drive counts as one name, and keeps its Korean name.

#include "fault_support.hpp"
#include "loop_drive.hpp"
#include "paths.hpp"
#include "test_support.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <sys/stat.h>

namespace pelmora::faults {
namespace {

using pelmora::testing::TempDir;
using pelmora::testing::write_file;
using namespace std::chrono_literals;

/// One kind of drive, and what its driver does with times and names.
struct DriveKind {
    const char* title;
    DriveFormat format;
    /// The finest step of modification time the driver gives back.
    std::chrono::nanoseconds time_step;
    /// Whether the driver creates names outside ASCII at all.
    bool takes_non_ascii_names;
    /// Whether the driver's name lookup folds names that lower-casing keeps
    /// apart. Of this test's names that is sigma and final sigma, which
    /// exFAT's upper-case table both maps to capital sigma.
    bool folds_final_sigma;
};

void PrintTo(const DriveKind& kind, std::ostream* out)
{
    *out << kind.title;
}

const DriveKind drive_kinds[] = {
    // exFAT has room for 10 ms, but exfat-fuse writes whole seconds only.
    {"exFAT", DriveFormat::ExFat, 1s, true, true},
    // ntfs-3g creates names in the POSIX namespace: letter case matters to it.
    {"NTFS", DriveFormat::Ntfs, 100ns, true, false},
    // fusefat refuses every name outside ASCII (EPERM), so has no Unicode
    // case folding to speak of; it also gives a renamed file the time of
    // the rename.
    {"FAT32", DriveFormat::Fat32, 2s, false, false},
};

/// 80 Hangul syllables (240 bytes) and ".jpg": its temporary name passes
/// 255 bytes, while the drives' limit counts 255 UTF-16 units.
std::string long_korean_name()
{
    const char* const syllables[] = {"한", "글", "이", "름"};
    std::string name;
    for (int i = 0; i < 80; ++i) {
        name += syllables[i % 4];
    }
    return name + ".jpg";
}

struct SourceSpec {
    std::string name;
    std::size_t size;
};

/// Each in a folder of its own, so the drive as input can hold names it
/// counts as one.
std::vector<SourceSpec> source_specs()
{
    return {
        // One name to the program, whatever the drive thinks.
        {"Photo.jpg", 3000},
        {"photo.jpg", 5000},
        {"PHOTO.JPG", 7000},
        // Several clusters and an odd tail.
        {"scan.png", (std::size_t{1} << 20) + 7},
        {"Ärger.gif", 900},
        {"ärger.gif", 901},
        // One name to exFAT, two to lower-casing.
        {"σ.webp", 800},
        {"ς.webp", 801},
        // The same name precomposed (as Windows and Linux write it) and
        // decomposed into jamo (as macOS writes it): two names to every
        // drive here, since none of them normalises, and one to the
        // program, which compares their NFC forms.
        {"가족 사진.jpg", 1200},
        {"\u1100\u1161\u110C\u1169\u11A8 \u1109\u1161\u110C\u1175\u11AB.jpg", 1201},
        {long_korean_name(), 4096},
    };
}

bool is_ascii(const std::string& name)
{
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// Distinct odd seconds with a fraction, so rounding to FAT's two seconds,
/// to whole seconds and to NTFS's 100 ns all show; the access time lies
/// days earlier so the two cannot be mixed up.
timespec modification_time_of(std::size_t index)
{
    return {static_cast<time_t>(1600000001 + 172800 * index), 987654321};
}

timespec modification_time(const fs::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        ADD_FAILURE() << "cannot stat " << path;
    }
    return st.st_mtim;
}

std::chrono::nanoseconds difference(const timespec& a, const timespec& b)
{
    return std::chrono::seconds(a.tv_sec - b.tv_sec) + std::chrono::nanoseconds(a.tv_nsec - b.tv_nsec);
}

/// Writes the sources below `input` that `takes_name` accepts and gives
/// each its own times.
std::vector<fs::path> write_sources(const fs::path& input, const std::function<bool(const std::string&)>& takes_name)
{
    std::vector<fs::path> sources;
    const auto specs = source_specs();
    for (std::size_t i = 0; i < specs.size(); ++i) {
        if (!takes_name(specs[i].name)) {
            continue;
        }
        const fs::path source = input / ("folder" + std::to_string(i)) / specs[i].name;
        write_file(source, distinct_content(specs[i].name, specs[i].size));
        const timespec modified = modification_time_of(i);
        const timespec times[2] = {{modified.tv_sec - 864000, 123456789}, modified};
        EXPECT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0) << source;
        sources.push_back(source);
    }
    return sources;
}

/// The counter of a numbered name (0 for the source's own name).
std::optional<unsigned long> counter_in(const std::string& final_name, const std::string& source_name)
{
    if (final_name == source_name) {
        return 0;
    }
    if (!is_own_or_numbered_name(final_name, source_name)) {
        return std::nullopt;
    }
    const std::size_t stem = stem_of(std::string_view(source_name)).size();
    const std::size_t extension = extension_of(std::string_view(source_name)).size();
    return std::stoul(final_name.substr(stem + 1, final_name.size() - stem - 1 - extension));
}

/// The name under which a folder finds a file: in its NFC form and
/// lower-cased as the program compares names, and folded further where the
/// drive does.
std::string name_key(const std::string& name, bool folds_final_sigma)
{
    std::string key = text::normalized_lower_case(name);
    for (auto at = key.find("ς"); folds_final_sigma && at != std::string::npos; at = key.find("ς", at)) {
        key.replace(at, std::string("ς").size(), "σ");
    }
    return key;
}

/// Every final file of `output` holds a source, and among the sources that
/// share one name (for the program or for the folder), the copies bear the
/// source's own name and then the numbers 1, 2, 3... each once: nothing
/// skipped, nothing repeated. Own names are compared byte for byte.
void expect_numbering(const std::vector<fs::path>& sources, const fs::path& output, bool folds_final_sigma)
{
    std::map<std::string, fs::path> source_by_content;
    for (const auto& source : sources) {
        source_by_content.emplace(read_whole(source).value_or(""), source);
    }
    std::map<std::string, std::vector<unsigned long>> counters;
    std::map<std::string, std::string> finals;
    for (const auto& file : final_files(output)) {
        const auto source = source_by_content.find(read_whole(file).value_or(""));
        ASSERT_NE(source, source_by_content.end()) << file << " holds no source";
        const std::string source_name = source->second.filename().string();
        const auto counter = counter_in(file.filename().string(), source_name);
        ASSERT_TRUE(counter) << file << " bears neither the name nor a numbered name of " << source->second;
        const std::string key = name_key(source_name, folds_final_sigma);
        counters[key].push_back(*counter);
        finals[key].append(" ").append(file.filename().string());
    }
    for (auto& [key, numbers] : counters) {
        std::sort(numbers.begin(), numbers.end());
        std::vector<unsigned long> expected(numbers.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            expected[i] = i;
        }
        EXPECT_EQ(numbers, expected) << "copies of " << key << ":" << finals[key];
    }
}

/// What a drive-bound run must show: every source whose name the target
/// folder takes landed whole under its own or the right numbered name, with
/// its modification time within `time_step`; every other source failed with
/// the driver's refusal, and nothing half-done stays behind.
struct Target {
    fs::path output;
    std::chrono::nanoseconds time_step;
    bool takes_non_ascii_names;
    bool folds_final_sigma;
};

void expect_true_copies(const std::vector<fs::path>& sources, const Target& target, const CliResult& result)
{
    expect_nothing_lost(sources, target.output, result);
    std::map<std::string, fs::path> landed_by_content;
    for (const auto& file : final_files(target.output)) {
        landed_by_content.emplace(read_whole(file).value_or(""), file);
    }
    for (const auto& source : sources) {
        const std::string name = source.filename().string();
        const auto failure = copy_failure_of(result, source);
        if (!target.takes_non_ascii_names && !is_ascii(name)) {
            ASSERT_TRUE(failure) << source << " landed on a drive that takes no such name";
            EXPECT_NE(failure->find("(Operation not permitted)"), std::string::npos) << *failure;
            continue;
        }
        EXPECT_FALSE(failure) << *failure;
        const auto landed = landed_by_content.find(read_whole(source).value_or(""));
        if (landed == landed_by_content.end()) {
            continue; // reported above
        }
        const auto off_by = difference(modification_time(landed->second), modification_time(source));
        EXPECT_LT(std::chrono::abs(off_by), target.time_step)
            << landed->second << " carries a modification time " << off_by.count() << " ns from its source's";
    }
    expect_numbering(sources, target.output, target.folds_final_sigma);
}

class RealDrive : public ::testing::TestWithParam<DriveKind> {
protected:
    void SetUp() override
    {
        drive_.emplace(GetParam().format, tmp_ / "drive");
        if (drive_->unavailable()) {
            GTEST_SKIP() << GetParam().title << ": " << *drive_->unavailable();
        }
    }

    [[nodiscard]] bool drive_takes(const std::string& name) const
    {
        return GetParam().takes_non_ascii_names || is_ascii(name);
    }

    /// A Korean folder name where the drive takes one.
    [[nodiscard]] std::string folder_name(const std::string& korean, const std::string& ascii) const
    {
        return drive_takes(korean) ? korean : ascii;
    }

    [[nodiscard]] Target drive_target(const fs::path& output) const
    {
        return {output, GetParam().time_step, GetParam().takes_non_ascii_names, GetParam().folds_final_sigma};
    }

    TempDir tmp_;
    std::optional<LoopDrive> drive_;
};

using DriveAsOutput = RealDrive;
using DriveAsInput = RealDrive;

TEST_P(DriveAsOutput, EveryImageLandsWholeWithItsTimeAndItsName)
{
    const auto sources = write_sources(tmp_ / "in", [](const std::string&) { return true; });
    const fs::path output = drive_->root() / folder_name("사진 모음", "photos");

    const CliResult result = run_cli(tmp_ / "in", output, tmp_ / "scratch");

    expect_true_copies(sources, drive_target(output), result);
}

TEST_P(DriveAsOutput, ASecondRunNumbersEveryCopyAfterWhatTheDriveHolds)
{
    const auto sources = write_sources(tmp_ / "in", [](const std::string&) { return true; });
    const fs::path output = drive_->root() / "out";
    const CliResult first = run_cli(tmp_ / "in", output, tmp_ / "scratch1");
    std::map<fs::path, std::string> first_copies;
    for (const auto& file : final_files(output)) {
        first_copies[file] = read_whole(file).value_or("");
    }

    const CliResult second = run_cli(tmp_ / "in", output, tmp_ / "scratch2");

    const auto& kind = GetParam();
    const auto landing = static_cast<int>(std::count_if(sources.begin(), sources.end(), [&](const fs::path& source) {
        return drive_takes(source.filename().string());
    }));
    for (const auto& [run, result] : {std::pair{"first run", &first}, std::pair{"second run", &second}}) {
        EXPECT_EQ(result->final_stats().value("success_count", -1), landing) << run << "\n" << result->describe();
        EXPECT_EQ(result->final_stats().value("fail_count", -1), static_cast<int>(sources.size()) - landing) << run;
    }
    for (const auto& [file, content] : first_copies) {
        EXPECT_TRUE(read_whole(file) == content) << file << " changed in the second run";
    }
    EXPECT_EQ(final_files(output).size(), first_copies.size() + static_cast<std::size_t>(landing));
    EXPECT_TRUE(temporary_files(output).empty());
    // Every name of the first run is taken now, also those the drive alone
    // counts as one with a source's name.
    expect_numbering(sources, output, kind.folds_final_sigma);
}

TEST_P(DriveAsInput, EveryImageComesOffTheDriveWithItsTimeAndItsName)
{
    const fs::path input = drive_->root() / folder_name("카메라", "camera");
    const auto sources = write_sources(input, [this](const std::string& name) { return drive_takes(name); });
    const fs::path output = tmp_ / "out";

    const CliResult result = run_cli(input, output, tmp_ / "scratch");

    // The local folder keeps nanoseconds: the copy bears exactly the time
    // the drive gives for its source.
    expect_true_copies(sources, {output, 1ns, true, false}, result);
}

/// Names Windows cannot open never land on a drive of Windows's kinds:
/// exfat-fuse refuses ':' and '?' (as if the folder were missing) and
/// fusefat refuses them too, while ntfs-3g writes them and Windows then
/// cannot open the file; a device name and a trailing dot pass all three.
/// A device name gets the next number and a refused character becomes
/// "_", each with its reason, also where a long name leaves the target name
/// out of the temporary one; the other images land as they are.
TEST_P(DriveAsOutput, NamesWindowsCannotHoldAreNeverUsed)
{
    struct Row {
        std::string source;
        std::string landed;
    };
    const std::string long_stem(226, 'l');
    const Row rows[] = {
        {"CON.jpg", "CON_001.jpg"},
        {"nul.gif", "nul_001.gif"},
        {"Aux.png", "Aux_001.png"},
        {"lpt1 .tif", "lpt1 _001.tif"},
        {"a:b.jpg", "a_b.jpg"},
        {"why?.jpg", "why_.jpg"},
        {"tab\there.webp", "tab_here.webp"},
        {long_stem + "?.jpg", long_stem + "_.jpg"},
        {"fine.jpg", "fine.jpg"},
    };
    std::vector<fs::path> sources;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        sources.push_back(tmp_ / "in" / ("folder" + std::to_string(i)) / rows[i].source);
        write_file(sources.back(), distinct_content(rows[i].source, 100));
    }
    const fs::path output = drive_->root() / "out";

    const CliResult result = run_cli(tmp_ / "in", output, tmp_ / "scratch");

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    const std::vector<std::string> renamed = result.messages("RENAME");
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].source);
        EXPECT_TRUE(read_whole(output / rows[i].landed) == read_whole(sources[i])) << result.describe();
        if (rows[i].landed != rows[i].source) {
            EXPECT_NE(std::find(renamed.begin(), renamed.end(),
                                sources[i].string() + " \u2192 " + rows[i].landed + " (Windows에서 쓸 수 없는 이름)"),
                      renamed.end())
                << result.describe();
        }
    }
    EXPECT_EQ(final_files(output).size(), std::size(rows));
    EXPECT_TRUE(temporary_files(output).empty());
}

std::string repeated(std::string_view piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

/// A name near the longest a folder takes, and the names its copies get
/// when it comes three times.
struct NearTheLimit {
    std::string name;
    std::vector<std::string> chosen;
};

/// Where names near the limit are copied to: a folder of the local disk,
/// whose names take 255 bytes, or a drive of the kinds users carry, whose
/// FUSE driver says 255 and takes 255 UTF-16 units (255 Hangul syllables,
/// 765 bytes). The input lies on the same drive, which holds names no local
/// disk could.
struct LimitCase {
    const char* title;
    std::optional<DriveFormat> format; ///< none: the local disk
    std::vector<NearTheLimit> names;
};

void PrintTo(const LimitCase& limit_case, std::ostream* out)
{
    *out << limit_case.title;
}

const std::string kSyllable = "\uC0AC";                 // 사: 3 bytes, 1 UTF-16 unit
const std::string kJamoSyllable = "\u1100\u1161\u11A8"; // 각 as three jamo: 9 bytes, 3 units
const std::string kOpenJamoSyllable = "\u1100\u1161";   // 가 as two jamo: 6 bytes, 2 units

std::vector<NearTheLimit> three_times(const std::string& name, const std::string& cut_stem, const char* extension)
{
    return {{name + extension, {name + extension, cut_stem + "_001" + extension, cut_stem + "_002" + extension}}};
}

std::vector<NearTheLimit> concat(std::vector<std::vector<NearTheLimit>> parts)
{
    std::vector<NearTheLimit> all;
    for (auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

const LimitCase limit_cases[] = {
    {"local", std::nullopt,
     concat({
         // 253 bytes of NFC and of NFD Hangul; 255 bytes.
         three_times(repeated(kSyllable, 83), repeated(kSyllable, 82), ".jpg"),
         three_times(repeated(kJamoSyllable, 27) + kOpenJamoSyllable, repeated(kJamoSyllable, 27), ".png"),
         three_times(repeated(kSyllable, 83) + "ab", repeated(kSyllable, 82), ".gif"),
     })},
    {"exFAT", DriveFormat::ExFat,
     concat({
         // 253 bytes take a number uncut; 253 and 255 units of NFC and NFD.
         three_times(repeated(kSyllable, 83), repeated(kSyllable, 83), ".jpg"),
         three_times(repeated(kSyllable, 249), repeated(kSyllable, 247), ".png"),
         three_times(repeated(kJamoSyllable, 83), repeated(kJamoSyllable, 82), ".gif"),
         three_times(repeated(kSyllable, 251), repeated(kSyllable, 247), ".bmp"),
     })},
    {"NTFS", DriveFormat::Ntfs,
     concat({
         three_times(repeated(kSyllable, 83), repeated(kSyllable, 83), ".jpg"),
         three_times(repeated(kJamoSyllable, 83), repeated(kJamoSyllable, 82), ".gif"),
         three_times(repeated(kSyllable, 251), repeated(kSyllable, 247), ".bmp"),
     })},
};

class NamesNearTheLimit : public ::testing::TestWithParam<LimitCase> {};

/// Names near the limit take a number: the stem is cut at the end of a
/// syllable, as the folder counts, so that the number and the extension
/// fit; each copy's record shows the name it got.
TEST_P(NamesNearTheLimit, TakeANumberCutAsTheFolderCounts)
{
    const TempDir tmp;
    std::optional<LoopDrive> drive;
    fs::path root = tmp.path();
    if (GetParam().format) {
        drive.emplace(*GetParam().format, tmp / "drive");
        if (drive->unavailable()) {
            GTEST_SKIP() << *drive->unavailable();
        }
        root = drive->root();
    }
    // Three folders deep, so the walk meets the three copies in order.
    const fs::path folders[] = {root / "in", root / "in" / "1", root / "in" / "1" / "2"};
    for (const NearTheLimit& near : GetParam().names) {
        for (const fs::path& folder : folders) {
            write_file(folder / near.name, distinct_content(near.name + folder.string(), 100));
        }
    }
    const fs::path output = root / "out";

    const CliResult result = run_cli(root / "in", output, tmp / "scratch");

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    const std::vector<std::string> records = result.messages("RENAME");
    std::size_t landed = 0;
    for (const NearTheLimit& near : GetParam().names) {
        for (std::size_t i = 0; i < std::size(folders); ++i) {
            const std::string& chosen = near.chosen[i];
            const fs::path source = folders[i] / near.name;
            EXPECT_TRUE(read_whole(output / chosen) == read_whole(source)) << chosen << " does not hold " << source;
            if (i > 0) {
                EXPECT_NE(std::find(records.begin(), records.end(), source.string() + " \u2192 " + chosen),
                          records.end())
                    << "no record of " << chosen << "\n"
                    << result.describe();
            }
            ++landed;
        }
    }
    EXPECT_EQ(final_files(output).size(), landed);
    EXPECT_TRUE(temporary_files(output).empty());
}

INSTANTIATE_TEST_SUITE_P(Folders, NamesNearTheLimit, ::testing::ValuesIn(limit_cases),
                         [](const ::testing::TestParamInfo<LimitCase>& c) { return std::string(c.param.title); });

INSTANTIATE_TEST_SUITE_P(Drives, DriveAsOutput, ::testing::ValuesIn(drive_kinds),
                         [](const ::testing::TestParamInfo<DriveKind>& kind) { return std::string(kind.param.title); });
INSTANTIATE_TEST_SUITE_P(Drives, DriveAsInput, ::testing::ValuesIn(drive_kinds),
                         [](const ::testing::TestParamInfo<DriveKind>& kind) { return std::string(kind.param.title); });

} // namespace
} // namespace pelmora::faults
