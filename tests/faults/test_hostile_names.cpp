// Names and tree shapes that break naive code: bytes that are not UTF-8,
// line breaks, names at the file system's length limit, names that differ
// only in letter case, a very deep tree and a very wide folder.

#include "fault_support.hpp"
#include "test_support.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace pelmora::faults {
namespace {

using pelmora::testing::TempDir;
using pelmora::testing::write_file;

struct NameCase {
    const char* title;
    std::vector<std::string> names; ///< each in a folder of its own
};

void PrintTo(const NameCase& name_case, std::ostream* out)
{
    *out << name_case.title;
}

class HostileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(HostileNames, EveryFileLandsUnderItsOwnOrANumberedNameAndNoTwoNamesFoldTogether)
{
    TempDir tmp;
    std::vector<fs::path> sources;
    for (std::size_t i = 0; i < GetParam().names.size(); ++i) {
        const fs::path source = tmp / "in" / ("folder" + std::to_string(i)) / GetParam().names[i];
        write_file(source, distinct_content("source " + std::to_string(i), 100));
        sources.push_back(source);
    }

    const CliResult result = run_cli(tmp / "in", tmp / "out", tmp / "scratch");

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    expect_nothing_lost(sources, tmp / "out", result);
    std::set<std::string> keys;
    for (const auto& file : final_files(tmp / "out")) {
        EXPECT_TRUE(keys.insert(text::lower_case(file.filename().string())).second)
            << file << " differs from another output name only in letter case";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostileNames,
    ::testing::Values(
        NameCase{"NotUtf8", {"bad\xff\xfe.jpg", "caf\xe9.jpg", "caf\xc3\xa9.jpg", "bad\xff\xfe.jpg"}},
        NameCase{"UnpairedSurrogateBytes", {"\xed\xa0\x80.png", "\xed\xa0\x80.png"}},
        NameCase{"LineBreaks", {"line\nbreak.jpg", "line\nbreak.jpg", "tab\there.gif", "cr\r.png"}},
        NameCase{"LatinCase", {"Photo.jpg", "photo.jpg", "PHOTO.JPG", "photo.JPG"}},
        NameCase{"CyrillicCase", {"Фото.jpg", "фото.jpg", "ФОТО.JPG"}},
        // U+0130 lower-cases to "i" + U+0307: the two spellings fold together,
        // while the dotless i and a plain I do not.
        NameCase{"TurkishDottedI", {"İstanbul.jpg", "i\u0307stanbul.jpg", "Istanbul.jpg", "ıstanbul.jpg"}},
        // 217 bytes leave just room for the 38 of the temporary name; 213
        // leave room for a numbered name too.
        NameCase{"NearTheLengthLimit",
                 {std::string(213, 'a') + ".jpg", std::string(209, 'b') + ".jpg", std::string(209, 'b') + ".jpg"}}),
    [](const ::testing::TestParamInfo<NameCase>& name_case) { return std::string(name_case.param.title); });

TEST(LongNames, NamesUpToTheLimitLandUnderTheirOwnName)
{
    TempDir tmp;
    // 255 bytes: the longest name the file system takes, far too long for
    // ".tmp_{32 hex}_" in front; so is a Hangul title of 83 syllables.
    const std::string longest = std::string(251, 'n') + ".jpg";
    const std::string korean = [] {
        std::string name;
        while (name.size() + 3 <= 251) {
            name += "가";
        }
        return name + ".jpg";
    }();
    const std::vector<fs::path> sources{tmp / "in" / longest, tmp / "in" / "a" / korean, tmp / "in" / "b" / "fits.jpg"};
    for (const auto& source : sources) {
        write_file(source, distinct_content(source.filename().string(), 100));
    }

    const CliResult result = run_cli(tmp / "in", tmp / "out", tmp / "scratch");

    EXPECT_EQ(result.exit_code, 0) << result.describe();
    expect_nothing_lost(sources, tmp / "out", result);
    for (const auto& source : sources) {
        EXPECT_TRUE(same_content(source, tmp / "out" / source.filename())) << source.filename();
    }
}

/// Makes `depth` nested folders named "d" below `top`, folder by folder
/// through descriptors, since the whole path soon exceeds PATH_MAX.
/// Writes an image named "deep.jpg" at each depth in `image_depths`.
void make_deep_tree(const fs::path& top, int depth, const std::set<int>& image_depths)
{
    fs::create_directories(top);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 1; level <= depth; ++level) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << "level " << level;
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0) << "level " << level;
        fd = next;
        if (image_depths.count(level) != 0) {
            const std::string content = distinct_content("depth " + std::to_string(level), 64);
            const int file = ::openat(fd, "deep.jpg", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(file, 0);
            ASSERT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
            ::close(file);
        }
    }
    ::close(fd);
}

/// Large trees live in memory when the kernel lets us mount a tmpfs: on a
/// busy disk writing them back costs minutes and proves nothing more.
class TreeShapes : public ::testing::Test {
protected:
    [[nodiscard]] fs::path root() const { return memory_.error() ? tmp_.path() : tmp_ / "memory"; }

    TempDir tmp_;
    TmpfsMount memory_{tmp_ / "memory", std::size_t{4} << 30};
};

TEST_F(TreeShapes, AFiveThousandFolderDeepTreeIsWalkedWithoutLimitOfDepth)
{
    const fs::path tmp = root();
    const fs::path input = tmp / "in";
    const std::set<int> image_depths{1, 1000, 1900, 5000};
    make_deep_tree(input, 5000, image_depths);
    if (HasFatalFailure()) {
        return;
    }

    const CliResult result = run_cli(input, tmp / "out", tmp / "scratch");

    ASSERT_EQ(result.term_signal, 0) << result.describe();
    ASSERT_TRUE(result.has_complete()) << result.describe();
    // Every image is found and copied, also those whose path is longer than
    // the system takes in one call (past about depth 2,000 here).
    std::set<std::string> copied;
    for (const auto& file : final_files(tmp / "out")) {
        copied.insert(read_whole(file).value_or(""));
    }
    for (int depth : image_depths) {
        EXPECT_EQ(copied.count(distinct_content("depth " + std::to_string(depth), 64)), 1U) << "depth " << depth;
    }
    EXPECT_TRUE(result.messages("ERROR").empty()) << result.describe().substr(0, 4000);
    EXPECT_EQ(result.final_stats().value("success_count", -1), static_cast<int>(copied.size()));
}

TEST_F(TreeShapes, AFolderOfOneHundredThousandEntriesIsCopiedWhole)
{
    const fs::path tmp = root();
    const fs::path input = tmp / "in";
    fs::create_directories(input);
    constexpr int entries = 100000;
    std::vector<fs::path> sources;
    for (int i = 0; i < entries; ++i) {
        // Every tenth entry is no image: the scan must pass it over.
        const fs::path path = input / ("img_" + std::to_string(i) + (i % 10 == 9 ? ".txt" : ".jpg"));
        write_file(path, "image " + std::to_string(i));
        if (i % 10 != 9) {
            sources.push_back(path);
        }
    }

    const CliResult result = run_cli(input, tmp / "out", tmp / "scratch");

    ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
    EXPECT_EQ(result.final_stats().value("search_count", -1), static_cast<int>(sources.size()));
    expect_nothing_lost(sources, tmp / "out", result);
}

} // namespace
} // namespace pelmora::faults
