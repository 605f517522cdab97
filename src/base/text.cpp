#include "text.hpp"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace pelmora::text {
namespace {

// ICU counts and indexes in signed 32-bit integers. The cast checks nothing, so a length must not
// exceed 2147483647.
int32_t to_i32(std::size_t n)
{
    return static_cast<int32_t>(n);
}

bool is_ascii(std::string_view s) noexcept
{
    // Empty text passes, which sends it down the short path of `lower_case`.
    return std::all_of(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80U) == 0; });
}

/// Lower-cases a run of well-formed UTF-16 and appends it as UTF-8.
void append_lowered(std::u16string_view utf16, std::string& out)
{
    // `lower_case` also flushes when nothing is pending, for instance at two ill-formed sequences
    // in a row.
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
        // Drops the spare capacity, which would otherwise be encoded below as NUL characters.
        lowered.resize(static_cast<std::size_t>(lowered_len));
    }
    for (std::size_t i = 0; i < lowered.size();) {
        UChar32 c = 0;
        // Moves `i` on by one unit, or by two for a surrogate pair, so the loop has no step of its
        // own.
        U16_NEXT(lowered.data(), i, lowered.size(), c);
        uint8_t buf[U8_MAX_LENGTH];
        int32_t len = 0;
        U8_APPEND_UNSAFE(buf, len, c); // c is a whole code point: ICU's output is well-formed
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
    }
}

/// The NFC form of well-formed UTF-16, in place; kept as it is where it is
/// in that form already, the common case, or cannot be normalised.
void compose(std::u16string& utf16)
{
    UErrorCode status = U_ZERO_ERROR;
    // The composition's data is built into ICU's common library, so the
    // Windows build, which carries no data file, has it too.
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status) || unorm2_isNormalized(nfc, utf16.data(), to_i32(utf16.size()), &status) ||
        U_FAILURE(status)) {
        return;
    }
    status = U_ZERO_ERROR;
    // NFC makes text at most three times as long (Unicode's stability
    // policy), as few characters it takes apart and cannot compose again.
    std::u16string composed(utf16.size() * 3, u'\0');
    const int32_t length =
        unorm2_normalize(nfc, utf16.data(), to_i32(utf16.size()), composed.data(), to_i32(composed.size()), &status);
    if (U_SUCCESS(status)) {
        composed.resize(static_cast<std::size_t>(length));
        utf16 = std::move(composed);
    }
}

/// `utf8` lower-cased, each well-formed run composed first when `nfc`; the
/// bytes that do not decode are kept between the runs.
std::string lowered(std::string_view utf8, bool nfc)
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
    const auto flush = [&] {
        if (nfc) {
            compose(pending);
        }
        append_lowered(pending, out);
        pending.clear();
    };
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            flush();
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
    flush();
    return out;
}

} // namespace

std::string lower_case(std::string_view utf8)
{
    return lowered(utf8, false);
}

std::string normalized_lower_case(std::string_view utf8)
{
    return lowered(utf8, true);
}

// The result is a view into the caller's buffer and lives no longer than that does. An ill-formed
// byte counts as content and stops the trimming at its side. With U+3000 on both sides of "a",
// `begin` stops at 3 and `end` at 4, which leaves one byte.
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
    // When everything was white space, `begin` already equals `length`; this loop does not run and
    // the result is empty.
    int32_t end = length;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c = 0;
        // `begin` is the lower bound, so the backward step cannot reach into what the first loop
        // removed.
        U8_PREV(bytes, begin, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        end = prev;
    }
    return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Stops at the first sequence that does not decode; empty text is valid.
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
    // A single bad byte grows to three, so the extra room spares a reallocation when there are
    // only a few.
    out.reserve(text.size() + 8);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = to_i32(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            // One mark stands for the whole sequence `U8_NEXT` stepped over, which may be longer
            // than one byte.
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
        // These take no column of their own: "e" with a combining acute accent is 1 + 0 = 1.
        if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR ||
            category == U_CONTROL_CHAR) {
            continue;
        }
        const auto east_asian = static_cast<UEastAsianWidth>(u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH));
        // Widths add up by code point, not by cluster: two wide emoji around a zero width joiner
        // give 2 + 0 + 2 = 4. Characters of ambiguous width count as one.
        width += east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH ? 2 : 1;
    }
    return width;
}

} // namespace pelmora::text

namespace pelmora::text {
namespace {

bool is_one_of(UGraphemeClusterBreak value, std::initializer_list<UGraphemeClusterBreak> values) noexcept
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

/// Whether the extended grapheme cluster rules of UAX #29 put a boundary
/// between two characters of these Grapheme_Cluster_Break values, with
/// `regional_before` regional indicators in a row up to the first.
bool breaks_between(UGraphemeClusterBreak before, UGraphemeClusterBreak after, int regional_before) noexcept
{
    // Has to come before the next test, which would split CR from LF.
    if (before == U_GCB_CR && after == U_GCB_LF) {
        return false;
    }
    // Has to come before the combining rules below, so that a mark after a line feed starts a
    // cluster instead of joining it.
    if (is_one_of(before, {U_GCB_CONTROL, U_GCB_CR, U_GCB_LF}) ||
        is_one_of(after, {U_GCB_CONTROL, U_GCB_CR, U_GCB_LF})) {
        return true;
    }
    // A Hangul syllable written as jamo: leading, vowel, trailing.
    if (before == U_GCB_L && is_one_of(after, {U_GCB_L, U_GCB_V, U_GCB_LV, U_GCB_LVT})) {
        return false;
    }
    if (is_one_of(before, {U_GCB_LV, U_GCB_V}) && is_one_of(after, {U_GCB_V, U_GCB_T})) {
        return false;
    }
    if (is_one_of(before, {U_GCB_LVT, U_GCB_T}) && after == U_GCB_T) {
        return false;
    }
    if (is_one_of(after, {U_GCB_EXTEND, U_GCB_ZWJ, U_GCB_SPACING_MARK}) || before == U_GCB_PREPEND) {
        return false;
    }
    // Emoji joined by a zero width joiner: without the emoji property,
    // whatever follows one stays with it.
    if (before == U_GCB_ZWJ) {
        return false;
    }
    // Flags: regional indicators pair up from the start of their row.
    return !(before == U_GCB_REGIONAL_INDICATOR && after == U_GCB_REGIONAL_INDICATOR && regional_before % 2 == 1);
}

UGraphemeClusterBreak cluster_break_of(UChar32 c) noexcept
{
    return static_cast<UGraphemeClusterBreak>(u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK));
}

/// Where the grapheme clusters of `utf16` end, by the property.
std::vector<int32_t> cluster_ends_by_property(std::u16string_view utf16)
{
    std::vector<int32_t> ends;
    const auto length = to_i32(utf16.size());
    int32_t i = 0;
    UChar32 c = 0;
    // Reads the first character without a length check, so `utf16` must not be empty.
    U16_NEXT(utf16.data(), i, length, c);
    UGraphemeClusterBreak before = cluster_break_of(c);
    int regional = before == U_GCB_REGIONAL_INDICATOR ? 1 : 0;
    while (i < length) {
        const int32_t at = i;
        U16_NEXT(utf16.data(), i, length, c);
        const UGraphemeClusterBreak after = cluster_break_of(c);
        if (breaks_between(before, after, regional)) {
            // `at` is where the next cluster starts, and so where the last one ends.
            ends.push_back(at);
        }
        // Counts the row up to the character that becomes `before`. In a row of four the counts
        // are 1, 2, 3: the odd ones join and the 2 splits, which gives two flags.
        regional = after == U_GCB_REGIONAL_INDICATOR ? regional + 1 : 0;
        before = after;
    }
    ends.push_back(length);
    return ends;
}

/// Where the grapheme clusters of `utf16` (not empty) end: by ICU's break
/// iterator, or by the property where the ICU build has no break rules.
std::vector<int32_t> cluster_ends(std::u16string_view utf16)
{
    UErrorCode status = U_ZERO_ERROR;
    // The iterator reads `utf16` in place, so the text must stay alive until `ubrk_close`.
    UBreakIterator* clusters = ubrk_open(UBRK_CHARACTER, "", utf16.data(), to_i32(utf16.size()), &status);
    if (U_FAILURE(status)) {
        return cluster_ends_by_property(utf16);
    }
    std::vector<int32_t> ends;
    ubrk_first(clusters);
    // The start, offset 0, is skipped because only ends are wanted; the last one returned is the
    // length of the text.
    for (int32_t end = ubrk_next(clusters); end != UBRK_DONE; end = ubrk_next(clusters)) {
        ends.push_back(end);
    }
    ubrk_close(clusters);
    return ends;
}

} // namespace

std::size_t utf16_length(std::string_view utf8) noexcept
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = to_i32(utf8.size());
    std::size_t units = 0;
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // An ill-formed sequence counts by its bytes. "a", an emoji outside the BMP and a stray FF
        // make 1 + 2 + 1 = 4.
        units += c < 0 ? static_cast<std::size_t>(i - start) : static_cast<std::size_t>(U16_LENGTH(c));
    }
    return units;
}

std::size_t grapheme_prefix(std::string_view utf8, std::size_t max_bytes, std::size_t max_utf16_units)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = to_i32(utf8.size());
    std::size_t taken_bytes = 0;
    std::size_t taken_units = 0;
    // Adds a cluster only if both totals stay within their limits, and changes neither when it
    // refuses. Callers must stop at the first refusal: a later, smaller cluster could still fit
    // and the count would no longer describe a beginning of the text.
    const auto take = [&](std::size_t cluster_bytes, std::size_t cluster_units) {
        if (taken_bytes + cluster_bytes > max_bytes || taken_units + cluster_units > max_utf16_units) {
            return false;
        }
        taken_bytes += cluster_bytes;
        taken_units += cluster_units;
        return true;
    };
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            const auto size = static_cast<std::size_t>(i - start);
            if (!take(size, size)) {
                break;
            }
            continue;
        }
        // The well-formed run from `start`, in UTF-16, with the offset of
        // each unit's first byte.
        std::u16string run;
        std::vector<int32_t> byte_of_unit;
        // Starts again at the character just decoded, so `run` holds at least one character, as
        // `cluster_ends` needs.
        for (i = start; i < length;) {
            const int32_t at = i;
            U8_NEXT(bytes, i, length, c);
            if (c < 0) {
                // Steps back so that the outer loop meets the ill-formed sequence and charges it
                // by its bytes.
                i = at;
                break;
            }
            byte_of_unit.push_back(at);
            if (U_IS_BMP(c)) {
                run.push_back(static_cast<char16_t>(c));
            } else {
                // Both halves of a pair point to the same first byte, which keeps this table in
                // step with `run`.
                byte_of_unit.push_back(at);
                run.push_back(static_cast<char16_t>(U16_LEAD(c)));
                run.push_back(static_cast<char16_t>(U16_TRAIL(c)));
            }
        }
        // One entry past the last unit, since the final cluster end equals the size of `run` and
        // is looked up too.
        byte_of_unit.push_back(i);
        int32_t cluster_start = 0;
        for (const int32_t end : cluster_ends(run)) {
            // For "e", U+0301 and an emoji outside the BMP the table is 0, 1, 3, 3, 7 and the ends
            // are 2 and 4, so the clusters take 3 and 4 bytes. With `max_bytes` 6 the result is 3.
            const auto cluster_bytes = static_cast<std::size_t>(byte_of_unit[static_cast<std::size_t>(end)] -
                                                                byte_of_unit[static_cast<std::size_t>(cluster_start)]);
            if (!take(cluster_bytes, static_cast<std::size_t>(end - cluster_start))) {
                // Returns instead of breaking, because a break would only leave the inner loop and
                // later runs would still be tried.
                return taken_bytes;
            }
            cluster_start = end;
        }
    }
    return taken_bytes;
}

std::size_t grapheme_prefix(std::u16string_view utf16, std::size_t max_units)
{
    // `cluster_ends` must not be given empty text.
    if (utf16.empty()) {
        return 0;
    }
    std::size_t taken = 0;
    for (const int32_t end : cluster_ends(utf16)) {
        // The ends rise, so the first one past the limit settles it: ends 2 and 4 with `max_units`
        // 3 give 2. A first cluster that is already too long gives 0.
        if (static_cast<std::size_t>(end) > max_units) {
            break;
        }
        taken = static_cast<std::size_t>(end);
    }
    return taken;
}

std::string grouped_digits(std::int64_t number)
{
    const std::string digits = std::to_string(number);
    const std::size_t sign = number < 0 ? 1 : 0;
    std::string grouped(digits, 0, sign);
    for (std::size_t i = sign; i < digits.size(); ++i) {
        if (i > sign && (digits.size() - i) % 3 == 0) {
            grouped.push_back(',');
        }
        grouped.push_back(digits[i]);
    }
    return grouped;
}

} // namespace pelmora::text
