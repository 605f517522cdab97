#include "text.hpp"

#include <gtest/gtest.h>

namespace pelmora::text {
namespace {

TEST(LowerCase, UnicodeDefaultMappings)
{
    struct Row {
        const char* input;
        const char* lowered;
    };
    const Row rows[] = {
        {"IMG_0001.JPG", "img_0001.jpg"},
        {"", ""},
        {"\xC4\xB0", "i\xCC\x87"},                                // U+0130 -> "i" U+0307 (full mapping)
        {"\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8"}, // Cyrillic ПРИ -> при
        {"\xCE\x91\xCE\x92\xCE\x93", "\xCE\xB1\xCE\xB2\xCE\xB3"}, // Greek ΑΒΓ -> αβγ
        {"\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9"},                 // Latin-1 ÀÉ -> àé
        {"\xE2\x84\xAA", "k"},                                    // KELVIN SIGN -> k
        {"사진.PNG", "사진.png"},                                 // Hangul has no case
    };
    for (const auto& row : rows) {
        EXPECT_EQ(lower_case(row.input), row.lowered) << row.input;
    }
}

TEST(LowerCase, KeepsUndecodableBytesSoNamesStayDistinct)
{
    // Two folder names that differ only in bytes that are not UTF-8 must not
    // share a key: one of them would be taken as already visited.
    const std::string a = "ALBUM\xFF";
    const std::string b = "ALBUM\xFE";
    EXPECT_EQ(lower_case(a), "album\xFF");
    EXPECT_EQ(lower_case(b), "album\xFE");
    EXPECT_NE(lower_case(a), lower_case(b));
    // A truncated sequence in the middle keeps its bytes and the text around
    // it is still lowered.
    EXPECT_EQ(lower_case("\xC3X\xC3\x80"), "\xC3x\xC3\xA0");
    // An encoded surrogate is ill-formed and kept as it is.
    EXPECT_EQ(lower_case("A\xED\xA0\x80"), "a\xED\xA0\x80");
}

TEST(Trim, UnicodeWhiteSpaceAtBothEnds)
{
    struct Row {
        const char* input;
        const char* trimmed;
    };
    const Row rows[] = {
        {"  /tmp/in  ", "/tmp/in"},
        {"\t/tmp/in\n", "/tmp/in"},
        {"\xE3\x80\x80/tmp/in\xC2\xA0", "/tmp/in"}, // U+3000 and U+00A0
        {"\xE2\x80\x83\xE2\x80\xA8x", "x"},         // EM SPACE, LINE SEPARATOR
        {"/tmp/a b", "/tmp/a b"},                   // inner blanks stay
        {"   ", ""},
        {"\xE3\x80\x80", ""},
        {"\xFF \xFF", "\xFF \xFF"}, // undecodable ends are kept
    };
    for (const auto& row : rows) {
        EXPECT_EQ(trim(row.input), row.trimmed) << row.input;
    }
}

TEST(Utf8, ReplacesIllFormedSequencesForDisplay)
{
    EXPECT_TRUE(is_valid_utf8("사진.jpg"));
    EXPECT_FALSE(is_valid_utf8("a\xFF.jpg"));
    EXPECT_EQ(to_valid_utf8("a\xFF.jpg"), "a\xEF\xBF\xBD.jpg");
}

} // namespace
} // namespace pelmora::text
