#pragma once
// Unicode text helpers shared by every platform (ICU underneath).

#include <cstddef>
#include <string>
#include <string_view>

namespace pelmora::text {

/// The Unicode default lower-case conversion (full mappings, so U+0130
/// becomes "i" followed by U+0307) of UTF-8 text.
///
/// Bytes that do not decode as UTF-8 (possible in Linux file names) are kept
/// as they are, so names that differ in such bytes never share a key.
std::string lower_case(std::string_view utf8);

/// `text` without Unicode white space (White_Space property: U+3000 and
/// U+00A0 included) at either end.
std::string_view trim(std::string_view utf8) noexcept;

/// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;

/// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD, for
/// display where only valid text is allowed.
std::string to_valid_utf8(std::string_view text);

/// The columns `utf8` takes on a terminal: two for a wide character (Hangul
/// syllables, CJK ideographs, fullwidth forms), none for a combining mark
/// or a control or format character, one for anything else.
std::size_t display_width(std::string_view utf8) noexcept;

} // namespace pelmora::text
