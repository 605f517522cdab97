/*
 * Checks the two estimates made before a copy: the space the images take in whole allocation
 * units, and which of them the output folder already holds under the same name and size. Both work
 * on an ImageList, whose files are addressed by the order they were added, so sizes, skip flags
 * and results share one index. The first test uses made-up sizes, the second real files in
 * temporary folders.
 */
#include "needed_space.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

constexpr std::uint64_t kUnit = 128 * 1024; // an exFAT card's cluster

TEST(NeededSpace, RoundsEachFileUpToWholeUnitsAndLeavesOutTheSkipped)
{
    struct Row {
        std::vector<std::uint64_t> sizes;
        std::uint64_t unit;
        std::vector<bool> skipped;
        std::uint64_t needed;
    };
    // With sizes 1, kUnit and kUnit + 1, the files take 1, 1 and 2 units, so 4; skipping the
    // second leaves 3. An empty file takes none.
    const Row rows[] = {
        {{}, kUnit, {}, 0},
        {{0}, kUnit, {}, 0},
        {{1, kUnit, kUnit + 1}, kUnit, {}, 4 * kUnit},
        {{1, kUnit, kUnit + 1}, kUnit, {false, true, false}, 3 * kUnit},
        {{1, 4095, 4097}, 0, {}, 1 + 4095 + 4097}, // a unit of 0 counts as 1 byte
        {{std::uint64_t{5} << 40}, 4096, {}, std::uint64_t{5} << 40},
    };
    for (const Row& row : rows) {
        ImageList images;
        const ImageList::FolderIndex folder = images.add_folder(PathString(fs::path("/in").native()));
        for (std::size_t i = 0; i < row.sizes.size(); ++i) {
            images.add_file(folder, fs::path("f" + std::to_string(i) + ".jpg").native());
            images.set_size(i, row.sizes[i]);
        }
        // An empty skip list goes in as a null pointer, which leaves no file out.
        EXPECT_EQ(needed_space(images, row.unit, row.skipped.empty() ? nullptr : &row.skipped), row.needed)
            << row.sizes.size() << " files, unit " << row.unit;
    }
}

TEST(SameNamedInOutput, FlagsTheImagesWhoseNameAndSizeAFileThereHas)
{
    TempDir in;
    TempDir out;
    write_file(in / "same.jpg", "12345");
    write_file(in / "sub" / "same.jpg", "123"); // the same name, another size
    write_file(in / "longer.jpg", "12345");     // there with another size
    write_file(in / "new.jpg", "1");
    write_file(out / "same.jpg", "abcde"); // the size is the hint, not the bytes
    write_file(out / "longer.jpg", "123456");
    fs::create_directory(out / "new.jpg"); // a folder is no file
    ImageList images;
    const ImageList::FolderIndex top = images.add_folder(in.path().native());
    const ImageList::FolderIndex sub = images.add_folder((in / "sub").native());
    const std::pair<ImageList::FolderIndex, const char*> files[] = {
        {top, "same.jpg"}, {sub, "same.jpg"}, {top, "longer.jpg"}, {top, "new.jpg"}};
    for (std::size_t i = 0; i < std::size(files); ++i) {
        images.add_file(files[i].first, fs::path(files[i].second).native());
        // The size is read through the list's own path, so the file must be added first.
        images.set_size(i, fs::file_size(images.path(i)));
    }

    platform::OutputFolder folder;
    EXPECT_EQ(same_named_in_output(folder, images).count, 0U) << "a folder not there holds nothing";
    std::error_code ec;
    folder.open(out.path(), ec);
    ASSERT_FALSE(ec) << ec.message();
    const SameNamed same = same_named_in_output(folder, images);
    EXPECT_EQ(same.count, 1U);
    // Only the first matches: 5 bytes on both sides. The others fail on 3 against 5 bytes, 5
    // against 6, and a folder bearing the name.
    EXPECT_EQ(same.by_index, (std::vector<bool>{true, false, false, false}));
}

} // namespace
} // namespace pelmora
