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

// The run's own records and progress, in the order a run puts them.

/// The first record of a run.
std::string_view search_started() noexcept;

/// The progress text while the images are searched.
std::string_view searching() noexcept;

/// The run was cancelled before its search ended.
std::string_view cancelled_during_search() noexcept;

/// The search as a whole failed; `cause` is its description.
std::string search_failed(std::string_view cause);

/// The search found nothing to copy.
std::string_view no_images() noexcept;

/// The search found `count` images; the copies begin.
std::string images_found(std::size_t count);

/// The output folder could not be created or opened.
std::string output_folder_not_created(std::string_view cause);

/// Another run holds the output folder's lock.
std::string output_folder_in_use(std::string_view path);

/// The output folder's names could not be listed.
std::string output_folder_not_listed(std::string_view cause);

/// The progress text while file `number` of `count` is copied.
std::string copying(std::size_t number, std::size_t count);

/// A file copied, from `source` to `target` (a whole path, or for a
/// renamed copy both names alone).
std::string copied(std::string_view source, std::string_view target);

/// A file not copied: the output folder holds its bytes as `same_as`.
std::string skipped(std::string_view source, std::string_view same_as);

/// A file that could not be copied, and why.
std::string copy_failed(std::string_view source, std::string_view cause);

/// The output folder's names could not be brought to the disk.
std::string names_not_flushed(std::string_view cause);

/// The last record of a run that went its whole way.
std::string_view copy_completed() noexcept;

/// The last record of a run cancelled during its copies.
std::string_view copy_cancelled() noexcept;

/// The run's thread could not be started.
std::string worker_not_started(std::string_view cause);

/// The run broke off on a failure of the program's own (out of memory).
std::string run_broken_off(std::string_view cause);

// The search, for a folder of the input tree it could not read.

/// The folder's listing was refused.
std::string folder_access_denied(std::string_view path, std::string_view cause);

/// The folder's listing failed for another cause.
std::string folder_not_searched(std::string_view path, std::string_view cause);

// A source file, as a copy's failure names it.

/// The source has gone since the search found it.
std::string source_missing(std::string_view path);

/// The source is a pipe, a device or a socket.
std::string_view source_not_regular() noexcept;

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
