#pragma once
// The program's texts for the user, in one catalogue: what the log, the
// message boxes and pelmora-cli say, Korean as the whole interface is.
// Each text is a function of what it names, grouped by where it is shown.

#include <cstddef>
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

// pelmora-cli, on standard error.

/// Standard output refused the log; `cause` as `failure_cause` gives it.
std::string log_not_written(std::string_view cause);

// The record of a run and its undo (pelmora-cli).

/// The record of the run could not be written; `cause` as `failure_cause`
/// gives it.
std::string record_not_written(std::string_view path, std::string_view cause);

/// `--record` names a file that exists: it is never replaced.
std::string record_exists(std::string_view path);

/// Where the run's record is, after the summary.
std::string record_written(std::string_view path);

/// The file given to `--undo` is not a record that can be read.
std::string record_unreadable(std::string_view path, std::string_view cause);

/// The record notes an undo already: nothing is done.
std::string already_undone(std::string_view path);

std::string undo_trashed(std::string_view path);
/// A file changed since the run (written, replaced): kept.
std::string undo_changed(std::string_view path);
/// A file no longer under its name (moved, renamed, deleted).
std::string undo_missing(std::string_view path);
/// No trash takes the file: the undo moves nothing.
std::string undo_no_trash(std::string_view path, std::string_view cause);
/// The undo moved nothing, since no trash takes the files listed before.
std::string_view undo_refused() noexcept;
/// The trash did not take the file after all: it stays.
std::string undo_not_trashed(std::string_view path, std::string_view cause);
/// The output folder the run made, empty now, went to the trash too.
std::string undo_folder_trashed(std::string_view path);
/// The closing line of an undo.
std::string undo_done(std::size_t trashed, std::size_t kept);

} // namespace pelmora::messages
