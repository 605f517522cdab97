// libFuzzer target over the text side of naming: trimming and normalising
// typed paths, lower-casing arbitrary bytes, splitting names into stem and
// extension, and handing out unique names in one run.
//
// Properties checked on every input:
// - trimming leaves no Unicode white space at either end and is idempotent;
// - a normalised path is absolute, has no "." or ".." or empty components and
//   no trailing separator, and normalising it again changes nothing;
// - lower-casing never fails on any byte string, keeps every ill-formed byte
//   sequence as it is and where it is, and lowers the well-formed runs
//   between them on their own; so two inputs whose ill-formed bytes differ
//   never share a key;
// - stem and extension give back the name, and the extension is empty or a
//   dot followed by at least one character;
// - no two names handed out in one run share their key (the NFC form,
//   lower-cased: `name_key`), and no handed-out name collides with a name
//   already taken; each is the offered name or a numbered form of it;
// - under a limit on the length of a name, a numbered name fits it wherever
//   its number and extension do, its stem is cut only when the whole would
//   not fit, and the cut falls between two grapheme clusters as ICU's break
//   iterator finds them, never inside a UTF-8 sequence.

#include "copier.hpp"
#include "paths.hpp"
#include "text.hpp"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using pelmora::ExistingNames;
namespace text = pelmora::text;

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

/// Well-formed runs and ill-formed sequences, as UTF-8 decoding splits them.
struct Segment {
    std::string bytes;
    bool well_formed;
};

std::vector<Segment> segments_of(std::string_view input)
{
    std::vector<Segment> segments;
    const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
    const auto length = static_cast<int32_t>(input.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        const bool well_formed = c >= 0;
        const std::string_view piece =
            input.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        // Each ill-formed sequence is a segment of its own; well-formed
        // characters join the run before them.
        if (well_formed && !segments.empty() && segments.back().well_formed) {
            segments.back().bytes.append(piece);
        } else {
            segments.push_back({std::string(piece), well_formed});
        }
    }
    return segments;
}

void check_lower_case(std::string_view input)
{
    const std::string lowered = text::lower_case(input);
    std::string expected;
    for (const auto& segment : segments_of(input)) {
        expected += segment.well_formed ? text::lower_case(segment.bytes) : segment.bytes;
    }
    require(lowered == expected, "lower-casing keeps ill-formed bytes in place and lowers the runs between");
    if (text::is_valid_utf8(input)) {
        require(text::is_valid_utf8(lowered), "lower-casing valid text gives valid text");
    }
}

/// Two inputs with the same key: their ill-formed sequences are the same,
/// in the same order, with runs between them that lower alike.
void check_no_collapse(std::string_view a, std::string_view b)
{
    if (text::lower_case(a) != text::lower_case(b)) {
        return;
    }
    const auto left = segments_of(a);
    const auto right = segments_of(b);
    require(left.size() == right.size(), "equal keys come from inputs of the same shape");
    for (std::size_t i = 0; i < left.size(); ++i) {
        require(left[i].well_formed == right[i].well_formed, "equal keys keep ill-formed bytes at the same place");
        if (left[i].well_formed) {
            require(text::lower_case(left[i].bytes) == text::lower_case(right[i].bytes), "runs lower alike");
        } else {
            require(left[i].bytes == right[i].bytes, "equal keys keep the same ill-formed bytes");
        }
    }
}

bool is_white_space_at(std::string_view s, bool at_end)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const auto length = static_cast<int32_t>(s.size());
    UChar32 c = 0;
    if (at_end) {
        int32_t i = length;
        U8_PREV(bytes, 0, i, c);
    } else {
        int32_t i = 0;
        U8_NEXT(bytes, i, length, c);
    }
    return c >= 0 && u_isUWhiteSpace(c);
}

void check_trim_and_normalise(std::string_view input)
{
    const std::string_view trimmed = text::trim(input);
    require(trimmed.data() >= input.data() && trimmed.data() + trimmed.size() <= input.data() + input.size(),
            "trimming returns a part of its input");
    require(text::trim(trimmed) == trimmed, "trimming is idempotent");
    if (!trimmed.empty()) {
        require(!is_white_space_at(trimmed, false) && !is_white_space_at(trimmed, true),
                "no white space is left at either end");
    }
    if (trimmed.empty() || trimmed.find('\0') != std::string_view::npos) {
        return;
    }

    std::error_code ec;
    const std::filesystem::path normal = pelmora::absolute_normalized(pelmora::path_from_user_text(input), ec);
    if (ec) {
        return;
    }
    require(normal.is_absolute(), "a normalised path is absolute");
    require(pelmora::absolute_normalized(normal, ec) == normal && !ec, "normalising is idempotent");
    const std::string& native = normal.native();
    require(native == "/" || native.back() != '/', "no trailing separator");
    require(native.find("//") == std::string::npos, "no empty component");
    for (const auto& part : normal.relative_path()) {
        require(part != "." && part != "..", "no dot components");
    }
}

void check_stem_and_extension(std::string_view name)
{
    const std::string_view stem = pelmora::stem_of(name);
    const std::string_view extension = pelmora::extension_of(name);
    require(std::string(stem) + std::string(extension) == name, "stem plus extension give back the name");
    require(extension.empty() || (extension.size() >= 2 && extension[0] == '.'),
            "an extension is a dot and at least one character");
    require(extension.empty() || !stem.empty(), "a name with an extension has a stem");
    require(extension.find('.', 1) == std::string_view::npos, "the extension starts at the last dot");
}

/// Names of a run: the input cut at '/' and NUL, which no name can hold.
std::vector<std::string> names_in(std::string_view input)
{
    std::vector<std::string> names;
    std::string current;
    for (const char c : input) {
        if (c == '/' || c == '\0') {
            if (!current.empty() && current != "." && current != "..") {
                names.push_back(current);
            }
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty() && current != "." && current != "..") {
        names.push_back(current);
    }
    return names;
}

/// How much of the offered stem a numbered name keeps; nothing when
/// `chosen` is neither the offered name nor a numbered form of a beginning
/// of its stem.
std::optional<std::size_t> kept_stem(std::string_view chosen, std::string_view offered)
{
    const std::string_view stem = pelmora::stem_of(offered);
    const std::string_view extension = pelmora::extension_of(offered);
    if (chosen.size() < 4 + extension.size() || chosen.substr(chosen.size() - extension.size()) != extension) {
        return std::nullopt;
    }
    const std::string_view rest = chosen.substr(0, chosen.size() - extension.size());
    const std::size_t underscore = rest.rfind('_');
    if (underscore == std::string_view::npos || rest.size() - underscore < 4 ||
        rest.find_first_not_of("0123456789", underscore + 1) != std::string_view::npos ||
        stem.substr(0, underscore) != rest.substr(0, underscore)) {
        return std::nullopt;
    }
    return underscore;
}

/// True when the first `length` bytes of `text` end on a code point
/// boundary of its UTF-8 decoding and, for well-formed text, between two
/// grapheme clusters.
bool ends_between_clusters(std::string_view text, std::size_t length)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto size = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < static_cast<int32_t>(length)) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, size, c);
    }
    if (at != static_cast<int32_t>(length)) {
        return false;
    }
    if (!text::is_valid_utf8(text) || length == 0 || length == text.size()) {
        return true;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), size, &status);
    UBreakIterator* clusters = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    ubrk_setUText(clusters, utext, &status);
    require(U_SUCCESS(status), "ICU's break iterator opens");
    const bool boundary = ubrk_isBoundary(clusters, static_cast<int32_t>(length)) != 0;
    ubrk_close(clusters);
    utext_close(utext);
    return boundary;
}

void check_naming(std::string_view input)
{
    if (input.size() < 2) {
        return;
    }
    // The first byte says how many of the names are already in the folder,
    // the second how long a name the folder takes.
    const std::size_t taken_before = static_cast<uint8_t>(input[0]) % 8;
    const std::size_t limit = static_cast<uint8_t>(input[1]) < 128 ? 255 : 1 + static_cast<uint8_t>(input[1]) % 64 * 4;
    const auto names = names_in(input.substr(2));
    if (names.size() > 200) {
        return; // each name tests up to n names: keep runs quick
    }

    // A folder not opened holds no names: only the set decides what is
    // taken. A name refused as too long brings its limit down.
    const pelmora::platform::OutputFolder output_folder;
    if (limit < 255) {
        output_folder.refused_as_too_long(std::string(limit + 1, 'x'));
    }
    const pelmora::platform::NameLimit name_limit = output_folder.name_limit();
    require(name_limit.units == limit, "a refusal lowers the limit below the name refused");
    ExistingNames existing;
    std::set<std::string> keys;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string key = pelmora::name_key(names[i]);
        if (i < taken_before) {
            existing.insert(key);
            keys.insert(key);
            continue;
        }
        const auto choice = pelmora::get_unique_target_path(output_folder, names[i], existing);
        const std::string chosen = choice.target_path.filename().native();
        require(choice.target_path.parent_path().empty(), "the target lies in the output folder");
        // A name too long for the folder always takes a number, which under
        // a limit no number fits may give back the same text.
        require(choice.is_renamed == (chosen != names[i] || !pelmora::fits_name_limit(names[i], name_limit)),
                "is_renamed tells whether the name was numbered");
        require(keys.insert(pelmora::name_key(chosen)).second, "no two names of a run share their key");
        require(existing.contains(pelmora::name_key(chosen)), "the chosen name is now taken");
        if (!choice.is_renamed) {
            require(pelmora::fits_name_limit(chosen, name_limit), "a name kept whole fits the limit");
            continue;
        }
        const std::optional<std::size_t> kept = kept_stem(chosen, names[i]);
        require(kept.has_value(), "the chosen name is the offered one or a numbered form");
        const std::string_view stem = pelmora::stem_of(std::string_view(names[i]));
        const std::string_view tail = std::string_view(chosen).substr(*kept);
        if (pelmora::fits_name_limit(tail, name_limit)) {
            require(pelmora::fits_name_limit(chosen, name_limit), "a numbered name fits where its number does");
        }
        if (*kept < stem.size()) {
            require(!pelmora::fits_name_limit(std::string(stem) + std::string(tail), name_limit),
                    "a stem is cut only when the whole name would not fit");
            require(ends_between_clusters(stem, *kept), "a stem is cut between two grapheme clusters");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    check_lower_case(input);
    check_trim_and_normalise(input);
    check_stem_and_extension(input);
    check_naming(input);

    // Two inputs: cut at the first byte's position.
    if (size > 1) {
        const std::size_t cut = 1 + static_cast<uint8_t>(data[0]) % (size - 1);
        check_no_collapse(input.substr(1, cut - 1), input.substr(cut));
    }
    return 0;
}
