#pragma once
// How file-system failures travel: a kind the program can act on and the
// text the log shows, the catalogue's name of the cause with the
// platform's own description.

#include "messages.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

namespace pelmora {

enum class FailureKind {
    PermissionDenied, ///< access denied, as the platform classifies it
    Other,
};

/// What a failure in the output folder says beyond its one file: that the
/// folder can take no more copies, whichever file comes next, so the run
/// stops handing them out.
enum class OutputStop : std::uint8_t {
    None,          ///< the failure is this file's alone
    NoSpace,       ///< the output drive is full, or the user's quota used up
    Unwritable,    ///< the drive is read-only, refuses new files, or has gone
    FolderDeleted, ///< the output folder has been deleted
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
    explicit FileError(std::error_code code, OutputStop stop = OutputStop::None)
        : std::runtime_error(messages::failure_cause(code)), kind_(classify(code)), code_(code), stop_(stop)
    {
    }
    FileError(FailureKind kind, const std::string& text, OutputStop stop = OutputStop::None)
        : std::runtime_error(text), kind_(kind), stop_(stop)
    {
    }

    [[nodiscard]] FailureKind kind() const noexcept { return kind_; }
    /// The platform's error code; empty for failures the program itself defines.
    [[nodiscard]] std::error_code code() const noexcept { return code_; }
    /// Whether the output folder can take more copies after this failure.
    [[nodiscard]] OutputStop stop() const noexcept { return stop_; }

private:
    FailureKind kind_;
    std::error_code code_;
    OutputStop stop_;
};

} // namespace pelmora
