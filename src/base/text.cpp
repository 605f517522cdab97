#include "text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pelmora::text {
namespace {

int32_t to_i32(std::size_t n)
{
    return static_cast<int32_t>(n);
}

bool is_ascii(std::string_view s) noexcept
{
    return std::all_of(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80U) == 0; });
}

/// Lower-cases a run of well-formed UTF-16 and appends it as UTF-8.
void append_lowered(std::u16string_view utf16, std::string& out)
{
    if (utf16.empty()) {
        return;
    }
    // Full lower-case mappings grow a string by at most a factor of three.
    std::vector<UChar> lowered(utf16.size() * 3 + 1);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t lowered_len =
        u_strToLower(lowered.data(), to_i32(lowered.size()), utf16.data(), to_i32(utf16.size()), "", &status);
    if (U_FAILURE(status)) {
        // Cannot happen for well-formed input and the capacity above; keep
        // the text unlowered rather than lose it.
        lowered.assign(utf16.begin(), utf16.end());
    } else {
        lowered.resize(static_cast<std::size_t>(lowered_len));
    }
    for (std::size_t i = 0; i < lowered.size();) {
        UChar32 c = 0;
        U16_NEXT(lowered.data(), i, lowered.size(), c);
        uint8_t buf[U8_MAX_LENGTH];
        int32_t len = 0;
        U8_APPEND_UNSAFE(buf, len, c); // c is a whole code point: ICU's output is well-formed
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
    }
}

} // namespace

std::string lower_case(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    if (is_ascii(utf8)) {
        std::transform(utf8.begin(), utf8.end(), std::back_inserter(out),
                       [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
        return out;
    }

    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = to_i32(utf8.size());
    std::u16string pending; // well-formed text waiting to be lowered
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            append_lowered(pending, out);
            pending.clear();
            out.append(utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            continue;
        }
        if (U_IS_BMP(c)) {
            pending.push_back(static_cast<char16_t>(c));
        } else {
            pending.push_back(static_cast<char16_t>(U16_LEAD(c)));
            pending.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        }
    }
    append_lowered(pending, out);
    return out;
}

std::string_view trim(std::string_view utf8) noexcept
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = to_i32(utf8.size());

    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c = 0;
        U8_PREV(bytes, begin, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        end = prev;
    }
    return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_valid_utf8(std::string_view text) noexcept
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = to_i32(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

std::string to_valid_utf8(std::string_view text)
{
    if (is_valid_utf8(text)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + 8);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = to_i32(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            out.append("\xEF\xBF\xBD");
        } else {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

} // namespace pelmora::text

namespace pelmora::text {

std::size_t display_width(std::string_view utf8) noexcept
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = to_i32(utf8.size());
    std::size_t width = 0;
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            width += 1; // shown as one replacement character
            continue;
        }
        const auto category = static_cast<UCharCategory>(u_charType(c));
        if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR ||
            category == U_CONTROL_CHAR) {
            continue;
        }
        const auto east_asian = static_cast<UEastAsianWidth>(u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH));
        width += east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH ? 2 : 1;
    }
    return width;
}

} // namespace pelmora::text
