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

TEST(NormalizedLowerCase, NamesThatLookTheSameShareIt)
{
    struct Row {
        const char* a;
        const char* b;
        bool same;
    };
    const Row rows[] = {
        {"IMG_0001.JPG", "img_0001.jpg", true},
        {"\uAC00\uC871.jpg", "\u1100\u1161\u110C\u1169\u11A8.JPG", true}, // 가족 in syllables and in jamo
        {"\u00C5.png", "a\u030A.png", true},                              // Å, and a with a ring above
        {"\u212B", "\u00E5", true},                                       // ANGSTROM SIGN
        {"\u0958", "\u0915\u093C", true},         // excluded from composition: NFC takes it apart, longer
        {"e\u0301\u0323", "e\u0323\u0301", true}, // marks in either order
        {"\u00E9", "e", false},
        {"\uAC00", "\uAC01", false},
        {"\xFF"
         "A\u030A",
         "\xFF\u00E5", true}, // an undecodable byte before the letter
        {"\xFF", "\xFE", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(normalized_lower_case(row.a) == normalized_lower_case(row.b), row.same) << row.a << " " << row.b;
    }
    EXPECT_EQ(normalized_lower_case("A\u030A\xFF\u1100\u1161"), "\u00E5\xFF\uAC00");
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

std::string repeated(std::string_view piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

/// A name cut short keeps whole characters as a reader sees them: never
/// part of a UTF-8 sequence, nor a jamo of a syllable written as jamo
/// (NFD Hangul, as macOS writes names), nor a letter without its accent.
TEST(GraphemePrefix, EndsBetweenWhatAReaderTakesForOneCharacter)
{
    const std::string nfc = "\uAC01";                        // 각: 3 bytes, 1 unit
    const std::string nfd = "\u1100\u1161\u11A8";            // 각 as three jamo: 9 bytes, 3 units
    const std::string nfd_open = "\u1100\u1161";             // 가 as two jamo: 6 bytes, 2 units
    const std::string accented = "e\u0301";                  // é as e and a combining accent
    const std::string family = "\U0001F468\u200D\U0001F469"; // 👨‍👩: 11 bytes, 5 units
    constexpr std::size_t any = 1000;
    struct Row {
        const char* what;
        std::string text;
        std::size_t max_bytes;
        std::size_t max_units;
        std::size_t kept;
    };
    const Row rows[] = {
        {"everything fits", repeated(nfc, 4), 12, any, 12},
        {"NFC Hangul, room for 2 syllables and a byte", repeated(nfc, 4), 7, any, 6},
        {"NFC Hangul, by UTF-16 units", repeated(nfc, 4), any, 3, 9},
        {"NFD Hangul, room for 1 syllable and 2 jamo", repeated(nfd, 3), 15, any, 9},
        {"NFD Hangul, syllables of 3 and 2 jamo", nfd + nfd_open + nfd, 14, any, 9},
        {"NFD Hangul, by UTF-16 units", nfd + nfd_open + nfd, any, 5, 15},
        {"NFD Hangul, not even one syllable", nfd, 8, any, 0},
        {"a letter and its accent", "ab" + accented, 3, any, 2},
        {"an emoji sequence", "a" + family, 11, any, 1},
        {"an emoji sequence, whole", "a" + family, 12, any, 12},
        {"a supplementary character counts two units", "\U0001F600\U0001F600", any, 3, 4},
        {"a byte that is no UTF-8 is a character of its own", "ab\xFF\xFE" + nfc, 3, any, 3},
        {"a sequence cut short is one as well", "a\xE3\x80" + nfc, 3, any, 3},
        {"nothing fits", "abc", 0, any, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(grapheme_prefix(row.text, row.max_bytes, row.max_units), row.kept) << row.what;
    }
}

TEST(GraphemePrefix, NeverSplitsASurrogatePairOrAJamoSyllableInUtf16)
{
    const std::u16string text = u"a\U0001F600\u1100\u1161\u11A8b";
    EXPECT_EQ(grapheme_prefix(text, 2), 1U);
    EXPECT_EQ(grapheme_prefix(text, 3), 3U);
    EXPECT_EQ(grapheme_prefix(text, 5), 3U);
    EXPECT_EQ(grapheme_prefix(text, 6), 6U);
    EXPECT_EQ(grapheme_prefix(text, 100), text.size());
    EXPECT_EQ(grapheme_prefix(std::u16string_view(), 3), 0U);
}

TEST(Utf16Length, CountsUnitsAsFatExFatAndNtfsDo)
{
    EXPECT_EQ(utf16_length("photo.jpg"), 9U);
    EXPECT_EQ(utf16_length("\uAC01\uAC01"), 2U);
    EXPECT_EQ(utf16_length("\U0001F600"), 2U);
    EXPECT_EQ(utf16_length("a\xFF\xFE"), 3U);
}

TEST(GroupedDigits, CommaBetweenGroupsOfThree)
{
    const std::pair<std::int64_t, std::string_view> rows[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {20005, "20,005"}, {1234567, "1,234,567"}, {-1234, "-1,234"},
    };
    for (const auto& [number, text] : rows) {
        EXPECT_EQ(grouped_digits(number), text);
    }
}

} // namespace
} // namespace pelmora::text
