/*
 * Runs tables and single cases over the path helpers: a file name is split into stem and
 * extension, a path is made absolute and free of dots, and typed text is trimmed before it becomes
 * a path. Expected values are literals, except where they depend on the current directory or
 * drive, which are then asked for at run time.
 */
#include "paths.hpp"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

namespace fs = std::filesystem;

TEST(ExtensionRule, LastDotUnlessFirstOrLast)
{
    struct Row {
        std::string_view name;
        std::string_view extension;
        std::string_view stem;
    };
    // clang-format off
    const Row rows[] = {
        {"photo.jpg", ".jpg", "photo"},   {"IMG_0001.JPG", ".JPG", "IMG_0001"},
        {"a.b.jpeg", ".jpeg", "a.b"},     {"photo.jpg.txt", ".txt", "photo.jpg"},
        {".jpg", "", ".jpg"},             {"..jpg", ".jpg", "."},
        {"photo.", "", "photo."},         {"photo", "", "photo"},
        {"", "", ""},                     {".", "", "."},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(extension_of(row.name), row.extension);
        EXPECT_EQ(stem_of(row.name), row.stem);
        // Nothing may be lost or doubled at the split: "..jpg" gives "." and ".jpg", which join to
        // the name again.
        EXPECT_EQ(std::string(stem_of(row.name)) + std::string(extension_of(row.name)), row.name);
    }
}

TEST(AbsoluteNormalized, FoldsDotsAndDropsTrailingSeparator)
{
    struct Row {
        const char* input;
        const char* expected;
    };
    // clang-format off
    const Row rows[] = {
        {"/a/b/", "/a/b"}, {"/a/./b", "/a/b"}, {"/a/x/../b", "/a/b"},
        {"/a//b", "/a/b"}, {"/", "/"},         {"/..", "/"},
    };
    // clang-format on
    // An absolute path starts with the current drive on Windows ("C:"),
    // with nothing before its first separator elsewhere.
    const std::string drive = fs::current_path().root_name().string();
    for (const auto& row : rows) {
        // Both sides get the same drive in front, so one table serves every system. "/.." stays
        // "/", as nothing lies above the root.
        EXPECT_EQ(absolute_normalized(fs::path(drive + row.input)), fs::path(drive + row.expected)) << row.input;
    }
    // Without its drive, a path is relative to the current drive's root.
    EXPECT_EQ(absolute_normalized(fs::path("/a/b")), fs::path(drive + "/a/b"));
}

TEST(AbsoluteNormalized, RelativePathsJoinTheCurrentDirectory)
{
    const fs::path cwd = fs::current_path();
    // The test makes neither folder, so the expected result rests on the text of the path alone.
    EXPECT_EQ(absolute_normalized(fs::path("sub/../pics/")), cwd / "pics");
    EXPECT_EQ(absolute_normalized(fs::path(".")), cwd);
}

TEST(UserText, TrimmedBeforeUse)
{
    EXPECT_EQ(path_from_user_text("\xE3\x80\x80 /tmp/in \xC2\xA0"), fs::path("/tmp/in"));
    EXPECT_EQ(comparison_key(fs::path("/Tmp/IN").native()), "/tmp/in");
}

} // namespace
} // namespace pelmora
