#pragma once
// The system's own description of a failure, for the records that name
// its cause.

#include <optional>
#include <string>
#include <system_error>

namespace pelmora::platform {

struct SystemText {
    std::string text; ///< UTF-8, one line, without a closing full stop
    /// True where the system wrote it in the user's language (Windows'
    /// descriptions of its own errors); false for the C library's fixed
    /// English texts.
    bool in_users_language = false;
};

/// How the system describes `code`. On POSIX, the C library's text in the
/// "C" locale, whatever the process's locale: the window (whose toolkit
/// sets the user's locale) and pelmora-cli show the same records. On
/// Windows, a system error's text from FormatMessageW in the user's
/// language.
SystemText system_text(std::error_code code);

/// The errno value that `code` carries: its own value in the generic
/// category, and on POSIX in the system category as well; nothing for a
/// Windows error code.
std::optional<int> errno_value(std::error_code code) noexcept;

} // namespace pelmora::platform
