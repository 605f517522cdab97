/*
 * Writes control characters, direction marks, line separators and bytes that are not well-formed
 * UTF-8 as escapes, and keeps other characters as they are. `first_hidden` looks for the first
 * place to escape; without one the text is returned unchanged, otherwise `with_escapes_from`
 * copies what precedes it and rewrites from there. Both walk the text with `decode` and must test
 * the same conditions, or the scan would pass over something the rewrite escapes.
 */
#include "visible_text.hpp"

#include "paths.hpp"

#include <cstdint>
#include <utility>

namespace pelmora {

namespace {

constexpr char kHex[] = "0123456789abcdef";

/// The code point of the well-formed UTF-8 sequence at `text[at]` and its
/// length, or a length of 0 when the bytes there are not one.
struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 0;
};

// `at` must lie inside the text, as the lead byte is read without a check; continuation bytes are
// checked against the end first. Failure shows in the length and not in the code point, since a
// zero byte is a valid sequence of length 1.
Decoded decode(std::string_view text, std::size_t at) noexcept
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    const auto continuation = [&](std::size_t i) { return at + i < text.size() && (byte(i) & 0xC0U) == 0x80U; };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80U) {
        return {lead, 1};
    }
    // Leads 0xC0 and 0xC1 are left out because they could only begin overlong forms. The bytes C3
    // A9 give (3 << 6) | 0x29, which is 0xE9.
    if (lead >= 0xC2U && lead <= 0xDFU && continuation(1)) {
        return {static_cast<char32_t>(((lead & 0x1FU) << 6U) | (byte(1) & 0x3FU)), 2};
    }
    if (lead >= 0xE0U && lead <= 0xEFU && continuation(1) && continuation(2)) {
        const auto cp = static_cast<char32_t>(((lead & 0x0FU) << 12U) | ((byte(1) & 0x3FU) << 6U) | (byte(2) & 0x3FU));
        // Overlong forms and UTF-16 surrogates are not well-formed.
        if (cp >= 0x800U && (cp < 0xD800U || cp > 0xDFFFU)) {
            return {cp, 3};
        }
        return {};
    }
    if (lead >= 0xF0U && lead <= 0xF4U && continuation(1) && continuation(2) && continuation(3)) {
        const auto cp = static_cast<char32_t>(((lead & 0x07U) << 18U) | ((byte(1) & 0x3FU) << 12U) |
                                              ((byte(2) & 0x3FU) << 6U) | (byte(3) & 0x3FU));
        // The lead range alone is not enough: F4 90 80 80 would give 0x110000, past the last code
        // point, and ends as length 0.
        if (cp >= 0x10000U && cp <= 0x10FFFFU) {
            return {cp, 4};
        }
    }
    return {};
}

// Covers the C1 controls, the line and paragraph separators, and the marks, embeddings, overrides
// and isolates that steer text direction. All lie below 0x10000, which the four digits of
// `append_u_escape` rely on.
bool needs_u_escape(char32_t cp) noexcept
{
    return (cp >= 0x80U && cp <= 0x9FU) || cp == 0x061CU || cp == 0x200EU || cp == 0x200FU ||
           (cp >= 0x2028U && cp <= 0x202EU) || (cp >= 0x2066U && cp <= 0x2069U);
}

void append_byte_escape(std::string& out, std::uint8_t byte)
{
    switch (byte) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    out += "\\x";
    out += kHex[byte >> 4U];
    out += kHex[byte & 0x0FU];
}

void append_u_escape(std::string& out, char32_t cp)
{
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kHex[(cp >> static_cast<unsigned>(shift)) & 0x0FU];
    }
}

/// Where the first character that `visible_text` writes out as an escape
/// starts; npos when there is none.
std::size_t first_hidden(std::string_view utf8) noexcept
{
    std::size_t at = 0;
    while (at < utf8.size()) {
        const auto byte = static_cast<std::uint8_t>(utf8[at]);
        if (byte >= 0x20U && byte < 0x7FU) {
            ++at;
            continue;
        }
        const Decoded decoded = decode(utf8, at);
        if (decoded.length == 0 || decoded.code_point < 0x20U || decoded.code_point == 0x7FU ||
            needs_u_escape(decoded.code_point)) {
            return at;
        }
        at += decoded.length;
    }
    return std::string_view::npos;
}

// `at` must be the start of a character, as `first_hidden` returns it; the bytes before it are
// copied unexamined.
std::string with_escapes_from(std::string_view utf8, std::size_t at)
{
    std::string out(utf8.substr(0, at));
    out.reserve(utf8.size() + 8);
    while (at < utf8.size()) {
        const auto byte = static_cast<std::uint8_t>(utf8[at]);
        if (byte >= 0x20U && byte < 0x7FU) {
            out += static_cast<char>(byte);
            ++at;
            continue;
        }
        const Decoded decoded = decode(utf8, at);
        if (decoded.length == 0 || decoded.code_point < 0x20U || decoded.code_point == 0x7FU) {
            append_byte_escape(out, byte);
            // Moves on by one byte only, so a broken sequence does not swallow the character after
            // it: the bytes C3 41 come out as "\xc3A".
            ++at;
        } else if (needs_u_escape(decoded.code_point)) {
            append_u_escape(out, decoded.code_point);
            at += decoded.length;
        } else {
            out.append(utf8.substr(at, decoded.length));
            at += decoded.length;
        }
    }
    return out;
}

} // namespace

std::string visible_text(std::string_view utf8)
{
    const std::size_t at = first_hidden(utf8);
    return at == std::string_view::npos ? std::string(utf8) : with_escapes_from(utf8, at);
}

// For a string the caller gives up: with nothing to escape, it is moved into the result and not
// copied.
std::string visible_text(std::string&& utf8)
{
    const std::size_t at = first_hidden(utf8);
    return at == std::string_view::npos ? std::move(utf8) : with_escapes_from(utf8, at);
}

std::string visible_path(const std::filesystem::path& path)
{
    return visible_text(display_text(path));
}

} // namespace pelmora
