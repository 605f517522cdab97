/*
 * Describes an error code through a private "C" locale, and falls back to the category's own
 * message for a foreign category or when that locale cannot be made.
 */
#include "system_text.hpp"

#include <clocale>
#include <cstring>
#include <locale.h>

namespace pelmora::platform {

SystemText system_text(std::error_code code)
{
    if (code.category() != std::generic_category() && code.category() != std::system_category()) {
        return {code.message(), false};
    }
    // Made once and never freed: a worker that outlives main may still ask.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c_locale == static_cast<locale_t>(nullptr)) {
        return {code.message(), false};
    }
    // The result takes its own copy at once, since a later strerror_l call may overwrite the C
    // library's buffer.
    return {::strerror_l(code.value(), c_locale), false};
}

std::optional<int> errno_value(std::error_code code) noexcept
{
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        return code.value();
    }
    return std::nullopt;
}

} // namespace pelmora::platform
