#pragma once
// How file-system failures travel: a kind the program can act on and the
// platform's own description, which the log shows as it is.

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

/// A failed file operation. `what()` is the text the user sees.
class FileError : public std::runtime_error {
public:
    explicit FileError(std::error_code code) : std::runtime_error(code.message()), kind_(classify(code)), code_(code) {}
    FileError(FailureKind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}

    [[nodiscard]] FailureKind kind() const noexcept { return kind_; }
    /// The platform's error code; empty for failures the program itself defines.
    [[nodiscard]] std::error_code code() const noexcept { return code_; }

private:
    FailureKind kind_;
    std::error_code code_;
};

} // namespace pelmora
