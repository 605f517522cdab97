#include "search.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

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
        {"/d/a/photos/sub", "/d/a/photos", false},
        {"/", "/d/a/b", true},
        {"/d/out", "/e/pics", false},
        {"/d/a/./photos/../photos", "/d/a/photos/x", true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(is_same_or_subfolder(row.parent, row.child), row.answer) << row.parent << " ⊇ " << row.child;
    }
}

TEST(ScanImages, TakesImagesByLowerCasedExtension)
{
    TempDir tree;
    for (const char* name : {"IMG_0001.JPG", "scan.Tiff", "shot.WebP", "..jpg", "a.avif", "b.heic", "c.bmp",
                             "d.gif", "e.png", "f.jpeg", ".jpg", "photo.", "photo", "photo.jpg.txt"}) {
        write_file(tree / name);
    }
    TaskEventChannel channel;
    CancelFlag cancel;
    ImageList found = scan_images(tree.path(), tree / "out", SUPPORTED_EXTENSIONS, cancel, channel);
    std::vector<std::string> names;
    for (const auto& path : found) {
        names.push_back(fs::path(path).filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"..jpg", "IMG_0001.JPG", "a.avif", "b.heic", "c.bmp", "d.gif",
                                               "e.png", "f.jpeg", "scan.Tiff", "shot.WebP"}));
    EXPECT_TRUE(channel.empty());
}

} // namespace
} // namespace pelmora
