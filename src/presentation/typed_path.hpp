#pragma once
// How the window reads a folder typed into one of its fields: once, into a
// path, the way a window user means it.

#include <filesystem>
#include <string_view>

namespace pelmora {

/// A folder as typed into a field: "~" (alone or before a separator) is the
/// home folder; white space at the ends is trimmed unless the text as typed
/// names something that exists (a folder whose name ends in a space).
struct TypedPath {
    /// Absolute and normalised; empty when nothing is typed. As typed
    /// (trimmed) when it is not a whole path.
    std::filesystem::path path;
    /// False for a path that is not a whole one, which the window refuses:
    /// it would be taken against a working folder the user cannot see.
    bool whole = true;

    friend bool operator==(const TypedPath&, const TypedPath&) = default;
};

/// `typed` (UTF-8) read as a path, "~" standing for `home` (none: "~" is a
/// name like any other).
[[nodiscard]] TypedPath interpret_typed_path(std::string_view typed, const std::filesystem::path& home);

/// Where a folder picker opens: the folder typed in its field, or the
/// nearest folder above it that exists; empty when nothing usable is typed.
[[nodiscard]] std::filesystem::path picker_start_folder(std::string_view typed_text);

} // namespace pelmora
