#pragma once
// The program's texts for the user, in one catalogue: what the log, the
// message boxes and pelmora-cli say, Korean as the whole interface is.
// Each text is a function of what it names, grouped by where it is shown.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace pelmora::messages {

// Causes of failure, the part of a record in parentheses.

/// The Korean name of a common cause of failure ("공간 부족" for a full
/// drive); nothing for a cause without one.
std::optional<std::string_view> cause_name(std::error_code code) noexcept;

/// How a record names the cause of a failed file operation: the Korean
/// name of a common cause with the system's own text after it,
/// "공간 부족 (No space left on device)"; the system's text alone for any
/// other cause, and wherever the system describes its failures in the
/// user's language already (Windows).
std::string failure_cause(std::error_code code);

// The output folder during a run.

/// A copy failed because the output folder has been deleted.
std::string output_folder_deleted(std::string_view path);

/// The run stopped: the output drive is full, or the user's quota used up.
std::string_view stopped_for_space() noexcept;

/// The run stopped: the output drive is read-only, refuses new files, or
/// has gone.
std::string_view stopped_unwritable() noexcept;

/// The run stopped: the output folder has been deleted.
std::string stopped_folder_deleted(std::string_view path);

// Paths refused before a run.

/// No input folder typed.
std::string_view input_not_given() noexcept;

/// No output folder typed.
std::string_view output_not_given() noexcept;

/// The input folder is not there.
std::string input_missing(std::string_view path);

/// The input path leads to something other than a folder.
std::string input_not_a_folder(std::string_view path);

/// The two paths lead to one folder.
std::string_view same_folders() noexcept;

/// The output path leads to a file, or passes through one.
std::string output_not_a_folder(std::string_view path);

// pelmora-cli, on standard error.

/// Standard output refused the log; `cause` as `failure_cause` gives it.
std::string log_not_written(std::string_view cause);

} // namespace pelmora::messages
