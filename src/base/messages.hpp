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

/// The output path leads to a file, or passes through one.
std::string output_not_a_folder(std::string_view path);

// The window's fields.

/// A field holds a path that is not a whole one ("사진", "val/out").
std::string relative_path_refused(std::string_view typed);

/// What a screen reader calls each "찾아보기..." button.
std::string_view browse_input_name() noexcept;
std::string_view browse_output_name() noexcept;

// The window's log.

/// The check box that shows only the lines of failures.
std::string_view failures_only() noexcept;
/// The button that writes the whole log of the run to a text file, and the
/// title of the dialog it opens.
std::string_view save_log() noexcept;
std::string_view save_log_title() noexcept;
/// The log could not be written to `path`; `cause` as `failure_cause` gives it.
std::string log_not_saved(std::string_view path, std::string_view cause);
/// The tooltip of the log: a line of a file opens its folder.
std::string_view log_hint() noexcept;
/// The folder of a line is not there any more.
std::string folder_of_line_missing(std::string_view path);

// The summary dialog and the output folder.

/// The summary's button that shows the output folder.
std::string_view open_output_folder() noexcept;
/// The desktop did not show the output folder `path`, or the folder of a
/// line; `reason` says why, as the system or the opener gave it.
std::string output_folder_not_opened(std::string_view path, std::string_view reason);
std::string folder_not_opened(std::string_view path, std::string_view reason);
/// Why, when the desktop gave no reason of its own.
std::string_view no_folder_opener() noexcept;
/// Why, when the desktop's opener (xdg-open) ended with `exit_code` (-1:
/// it crashed) and last said `said` on its standard error (may be empty).
std::string opener_failed(int exit_code, std::string_view said);
/// Why, when the opener `program` could not be started.
std::string opener_not_started(std::string_view program, std::string_view cause);

// pelmora-cli, on standard error.

/// Standard output refused the log; `cause` as `failure_cause` gives it.
std::string log_not_written(std::string_view cause);

} // namespace pelmora::messages
