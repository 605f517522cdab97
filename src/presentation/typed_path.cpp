#include "typed_path.hpp"

#include "fs.hpp"
#include "paths.hpp"
#include "text.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

namespace pelmora {

namespace fs = std::filesystem;

namespace {

/// A whole path for `text` (UTF-8, not trimmed), with "~" read as `home`;
/// nothing for a path that is not a whole one.
std::optional<fs::path> whole_path(std::string_view text, const fs::path& home)
{
    const bool tilde =
        !text.empty() && text.front() == '~' &&
        (text.size() == 1 || text[1] == '/' || text[1] == static_cast<char>(fs::path::preferred_separator));
    fs::path path = platform::path_from_utf8(text);
    if (tilde) {
        if (home.empty()) {
            return std::nullopt;
        }
        path = home / platform::path_from_utf8(text.substr(std::min<std::size_t>(2, text.size())));
    }
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    return path;
}

/// `path` absolute and normalised; as it is when that fails.
fs::path normalized(const fs::path& path)
{
    std::error_code ec;
    fs::path normal = absolute_normalized(path, ec);
    return ec ? path : normal;
}

} // namespace

TypedPath interpret_typed_path(std::string_view typed, const fs::path& home)
{
    const std::string_view trimmed = text::trim(typed);
    if (trimmed.empty()) {
        return {};
    }
    // Trimmed at the end only when the text as typed names nothing: a
    // folder picked in the dialog may end in a space. No whole path starts
    // with one.
    const std::string_view untrimmed_end = typed.substr(static_cast<std::size_t>(trimmed.data() - typed.data()));
    if (untrimmed_end.size() != trimmed.size() && platform::names_may_end_in_space()) {
        const std::optional<fs::path> untrimmed = whole_path(untrimmed_end, home);
        if (untrimmed && platform::exists(*untrimmed)) {
            return {normalized(*untrimmed), true};
        }
    }
    const std::optional<fs::path> path = whole_path(trimmed, home);
    if (!path) {
        return {platform::path_from_utf8(trimmed), false};
    }
    return {normalized(*path), true};
}

fs::path picker_start_folder(std::string_view typed_text)
{
    const std::string_view typed = text::trim(typed_text);
    if (typed.empty()) {
        return {};
    }
    std::error_code ec;
    fs::path folder = absolute_normalized(path_from_user_text(typed), ec);
    if (ec) {
        return {};
    }
    while (!fs::is_directory(folder, ec)) {
        const fs::path parent = folder.parent_path();
        if (parent == folder || parent.empty()) {
            return {};
        }
        folder = parent;
    }
    return folder;
}

} // namespace pelmora
