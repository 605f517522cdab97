#pragma once
// Unicode text helpers shared by every platform (ICU underneath).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelmora::text {

/// The Unicode default lower-case conversion (full mappings, so U+0130
/// becomes "i" followed by U+0307) of UTF-8 text.
///
/// Bytes that do not decode as UTF-8 (possible in Linux file names) are kept
/// as they are, so names that differ in such bytes never share a key.
std::string lower_case(std::string_view utf8);

/// The text by which file names are compared: `utf8` in its NFC form (the
/// canonical composition), then lower-cased as `lower_case` does. Two names
/// a reader cannot tell apart share it: 가 written as one syllable or as two
/// jamo (as names from macOS arrive), Å as one letter or as A and a ring
/// above. Bytes that do not decode as UTF-8 are kept as they are.
std::string normalized_lower_case(std::string_view utf8);

/// `text` without Unicode white space (White_Space property: U+3000 and
/// U+00A0 included) at either end.
std::string_view trim(std::string_view utf8) noexcept;

/// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;

/// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD, for
/// display where only valid text is allowed.
std::string to_valid_utf8(std::string_view text);

/// The number of UTF-16 units that `utf8` takes, as FAT, exFAT and NTFS
/// count a name; a byte that does not decode as UTF-8 counts as one.
std::size_t utf16_length(std::string_view utf8) noexcept;

/// The length in bytes of the longest beginning of `utf8` that ends between
/// two grapheme clusters (a letter with its combining marks, a Hangul
/// syllable written as two or three jamo, an emoji sequence: what a reader
/// takes for one character) and has at most `max_bytes` bytes and
/// `max_utf16_units` UTF-16 units. So it never ends inside a UTF-8
/// sequence; a byte that does not decode as UTF-8 is a cluster of its own.
/// The clusters are ICU's; where the ICU build carries no break rules (the
/// Windows build links ICU without its data), they are found from ICU's
/// Grapheme_Cluster_Break property by the same rules, except that nothing
/// after a zero width joiner is split off (the emoji property is data too).
std::size_t grapheme_prefix(std::string_view utf8, std::size_t max_bytes, std::size_t max_utf16_units);

/// The same for UTF-16 text, which never ends between the two halves of a
/// surrogate pair.
std::size_t grapheme_prefix(std::u16string_view utf16, std::size_t max_units);

/// `number` in decimal digits with a comma between each group of three,
/// "20,005": for the counts of the status line, which change many times a
/// second and are read at a glance. Every other text keeps plain digits.
std::string grouped_digits(std::int64_t number);

/// The columns `utf8` takes on a terminal: two for a wide character (Hangul
/// syllables, CJK ideographs, fullwidth forms), none for a combining mark
/// or a control or format character, one for anything else.
std::size_t display_width(std::string_view utf8) noexcept;

} // namespace pelmora::text
