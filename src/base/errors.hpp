#pragma once
// How file-system failures travel: a kind the program can act on and the
// text the log shows, the catalogue's name of the cause with the
// platform's own description.

#include "messages.hpp"

#include <stdexcept>
#include <string>
#include <system_error>

namespace pelmora {

enum class FailureKind {
    PermissionDenied, ///< access denied, as the platform classifies it
    Other,
};

inline FailureKind classify(std::error_code code) noexcept
{
    return code == std::errc::permission_denied || code == std::errc::operation_not_permitted
               ? FailureKind::PermissionDenied
               : FailureKind::Other;
}

/// A failed file operation. `what()` is the text the user sees: for a
/// platform's failure, `messages::failure_cause` of its code.
class FileError : public std::runtime_error {
public:
    explicit FileError(std::error_code code)
        : std::runtime_error(messages::failure_cause(code)), kind_(classify(code)), code_(code)
    {
    }
    FileError(FailureKind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}

    [[nodiscard]] FailureKind kind() const noexcept { return kind_; }
    /// The platform's error code; empty for failures the program itself defines.
    [[nodiscard]] std::error_code code() const noexcept { return code_; }

private:
    FailureKind kind_;
    std::error_code code_;
};

} // namespace pelmora
