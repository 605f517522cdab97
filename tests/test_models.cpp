/*
 * Pins down the plain values other code builds on: the order and Korean labels of the log types,
 * the defaults that a reset of the copy counters restores, and the set of image extensions. Each
 * test stands alone and touches no files.
 */
#include "config.hpp"
#include "models.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace pelmora {
namespace {

TEST(LogType, LabelsFollowDeclaredOrder)
{
    struct Row {
        LogType type;
        const char* label;
    };
    const Row rows[] = {
        {LogType::INFO, "정보"},  {LogType::SUCCESS, "성공"}, {LogType::RENAME, "이름 변경"}, {LogType::SKIP, "건너뜀"},
        {LogType::ERROR, "오류"}, {LogType::CANCEL, "취소"},  {LogType::DONE, "완료"},
    };
    // Stops the test on a length mismatch, since the loop below indexes kAllLogTypes by the length
    // of rows and could otherwise read past its end.
    ASSERT_EQ(std::size(kAllLogTypes), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].label);
        EXPECT_EQ(kAllLogTypes[i], rows[i].type);
        EXPECT_EQ(label(rows[i].type), rows[i].label);
    }
}

TEST(CopyStats, ResetRestoresEveryDefault)
{
    CopyStats stats;
    stats.search_count = 12;
    stats.success_count = 11;
    stats.rename_count = 2;
    stats.skip_count = 1;
    stats.fail_count = 1;
    stats.total_size = std::int64_t{5} << 40; // five terabytes fit
    stats.elapsed_time = 3.47;
    // A field that reset() left alone would keep its value from above and differ from the freshly
    // made object.
    stats.reset();
    EXPECT_EQ(stats, CopyStats{});
    EXPECT_EQ(stats.elapsed_time, 0.0);
}

TEST(Settings, TenLowerCaseExtensionsWithTheirDots)
{
    EXPECT_EQ(SUPPORTED_EXTENSIONS.size(), 10U);
    for (std::string_view extension : SUPPORTED_EXTENSIONS) {
        EXPECT_EQ(extension.front(), '.');
        EXPECT_TRUE(std::none_of(extension.begin(), extension.end(), [](char c) { return std::isupper(c); }))
            << extension;
    }
    for (const char* own_entry : {".jpeg", ".jpg", ".tif", ".tiff", ".avif", ".heic", ".webp"}) {
        EXPECT_TRUE(SUPPORTED_EXTENSIONS.contains(own_entry)) << own_entry;
    }
    EXPECT_FALSE(SUPPORTED_EXTENSIONS.contains(".JPG")) << "the set is compared exactly; callers lower-case";
}

} // namespace
} // namespace pelmora
