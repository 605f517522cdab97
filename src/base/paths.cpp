#include "paths.hpp"

#include "errors.hpp"
#include "text.hpp"

#include <algorithm>

namespace pelmora {

namespace fs = std::filesystem;

namespace {
constexpr PathChar kSeparators[] = {PathChar('/'), fs::path::preferred_separator, PathChar('\0')};
} // namespace

fs::path absolute_normalized(const fs::path& path, std::error_code& ec)
{
    ec.clear();
    fs::path absolute = path;
    if (!path.is_absolute()) {
        // std::filesystem::absolute would also do this, but on Windows it
        // lets GetFullPathNameW fold names the way the shell does; the
        // program folds "." and ".." as text on every platform.
        fs::path base = fs::current_path(ec);
        if (ec) {
            return {};
        }
        absolute = base / path;
    }
    fs::path normal = absolute.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) {
        normal = normal.parent_path();
    }
    normal.make_preferred();
    // Lexical normalisation leaves a path of separators alone ("//") as it
    // is; it names the root, and must compare equal to it.
    if (!normal.empty() && normal.native().find_first_not_of(kSeparators) == PathString::npos) {
        normal = fs::path(PathString(1, fs::path::preferred_separator));
    }
    return normal;
}

fs::path absolute_normalized(const fs::path& path)
{
    std::error_code ec;
    fs::path result = absolute_normalized(path, ec);
    if (ec) {
        throw FileError(ec);
    }
    return result;
}

fs::path path_from_user_text(std::string_view utf8)
{
    return platform::path_from_utf8(text::trim(utf8));
}

std::string display_text(const fs::path& path)
{
    return platform::to_utf8(path.native());
}

std::string comparison_key(PathView native)
{
    return text::lower_case(platform::to_utf8(native));
}

std::string name_key(PathView name)
{
    return text::normalized_lower_case(platform::to_utf8(name));
}

namespace {

// Names are bytes on Linux and UTF-16 on Windows: the text helpers take
// each as what it is.
template <typename Char>
std::size_t utf16_units_of(std::basic_string_view<Char> name)
{
    if constexpr (sizeof(Char) == 1) {
        return text::utf16_length(name);
    } else {
        static_assert(sizeof(Char) == sizeof(char16_t), "names are UTF-16 where they are not bytes");
        return name.size();
    }
}

template <typename Char>
std::size_t grapheme_prefix_of(std::basic_string_view<Char> name, const platform::NameLimit& room)
{
    if constexpr (sizeof(Char) == 1) {
        return text::grapheme_prefix(name, room.units, room.utf16_units);
    } else {
        const std::u16string_view utf16(reinterpret_cast<const char16_t*>(name.data()), name.size());
        return text::grapheme_prefix(utf16, std::min(room.units, room.utf16_units));
    }
}

} // namespace

std::size_t utf16_units(PathView name)
{
    return utf16_units_of(name);
}

bool fits_name_limit(PathView name, const platform::NameLimit& limit)
{
    // A name never has more UTF-16 units than units of its own.
    if (name.size() <= std::min(limit.units, limit.utf16_units)) {
        return true;
    }
    return name.size() <= limit.units && utf16_units(name) <= limit.utf16_units;
}

std::size_t grapheme_prefix(PathView name, const platform::NameLimit& room)
{
    return grapheme_prefix_of(name, room);
}

} // namespace pelmora
