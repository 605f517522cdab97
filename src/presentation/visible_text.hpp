#pragma once
// Text from the file system or the user, made safe to show on one line:
// characters that would break the line or reorder it become visible escapes.

#include <filesystem>
#include <string>
#include <string_view>

namespace pelmora {

/// `utf8` with every character that a person cannot see, or that changes how
/// the rest of the line is drawn, written out as an escape:
///
/// - C0 controls and DEL: "\n", "\r", "\t", otherwise "\x1b" style;
/// - C1 controls, the line and paragraph separators and the bidirectional
///   controls (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069):
///   "\u202e" style;
/// - bytes that are not well-formed UTF-8 (possible in Linux names): "\xff"
///   style, one escape per byte.
///
/// Everything else, backslashes included, stays as it is: a Windows path
/// must still read as one. Only for display: the file itself keeps its name.
std::string visible_text(std::string_view utf8);
/// The same, keeping `utf8` itself when nothing in it needs an escape.
std::string visible_text(std::string&& utf8);

/// A path as the window shows it: its display text, made visible.
std::string visible_path(const std::filesystem::path& path);

} // namespace pelmora
