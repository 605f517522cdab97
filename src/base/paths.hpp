#pragma once
// How the program reads, writes and compares paths: trimmed, absolute,
// normalised and compared by their lower-cased text.

#include "fs.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace pelmora {

using platform::PathChar;
using platform::PathString;
using platform::PathView;

/// `path` made absolute (joined to the current directory when relative),
/// with "." and ".." folded, native separators and no trailing separator.
/// Links are not resolved. On failure (no current directory) `ec` is set.
std::filesystem::path absolute_normalized(const std::filesystem::path& path, std::error_code& ec);

/// As above, throwing `FileError` on failure.
std::filesystem::path absolute_normalized(const std::filesystem::path& path);

/// A path typed by the user: trimmed of Unicode white space at both ends.
std::filesystem::path path_from_user_text(std::string_view utf8);

/// The text of a path as it appears in messages.
std::string display_text(const std::filesystem::path& path);

/// The lower-cased text by which two paths are compared.
std::string comparison_key(PathView native);

/// The text by which two file names are compared, wherever a name is
/// looked for among others (the names taken in the output folder, the
/// order of a folder's entries): the name in its NFC form, lower-cased
/// (`text::normalized_lower_case`). Names that look the same, in letter
/// case or in their Unicode form (NFC from Windows and Linux, NFD from
/// macOS), have the same key.
std::string name_key(PathView name);

/// The UTF-16 units of `name`, as FAT, exFAT and NTFS count it.
std::size_t utf16_units(PathView name);

/// True when `name` fits `limit`.
bool fits_name_limit(PathView name, const platform::NameLimit& limit);

/// How many of the platform's units of `name` a name cut short to fit
/// `room` keeps: it ends between two grapheme clusters, never inside a
/// character, a surrogate pair or a Hangul syllable written as jamo.
std::size_t grapheme_prefix(PathView name, const platform::NameLimit& room);

/// Where a name's extension begins: at its last dot, unless that dot is the
/// first or the last character, in which case the name has no extension and
/// the result is `npos`.
template <typename Char>
constexpr std::size_t extension_start(std::basic_string_view<Char> name) noexcept
{
    const std::size_t dot = name.rfind(Char('.'));
    if (dot == std::basic_string_view<Char>::npos || dot == 0 || dot + 1 == name.size()) {
        return std::basic_string_view<Char>::npos;
    }
    return dot;
}

/// The extension of `name` with its dot, or empty.
template <typename Char>
constexpr std::basic_string_view<Char> extension_of(std::basic_string_view<Char> name) noexcept
{
    const std::size_t start = extension_start(name);
    return start == std::basic_string_view<Char>::npos ? std::basic_string_view<Char>{} : name.substr(start);
}

/// The name without its extension (the whole name when it has none).
template <typename Char>
constexpr std::basic_string_view<Char> stem_of(std::basic_string_view<Char> name) noexcept
{
    return name.substr(0, extension_start(name));
}

} // namespace pelmora
