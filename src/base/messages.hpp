#pragma once
// The program's texts for the user, in one catalogue: what the log, the
// message boxes and pelmora-cli say, Korean as the whole interface is.
// Each text is a function of what it names, grouped by where it is shown.

#include "own_file.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pelmora {
enum class LogType;
struct LeftOut;
} // namespace pelmora

namespace pelmora::messages {

/// The label of a log line of the kind `type`, shown in brackets before it.
std::string_view log_label(LogType type) noexcept;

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
std::string_view scan_started() noexcept;

/// The progress text while the images are scanned.
std::string_view scanning() noexcept;

/// The progress text while the images are scanned, once folders have
/// been listed: how many, and how many images they held.
std::string scan_progress(std::int64_t folders, std::int64_t images);

/// The run was cancelled before its scan ended.
std::string_view cancelled_during_scan() noexcept;

/// The scan as a whole failed; `cause` is its description.
std::string scan_failed(std::string_view cause);

/// The scan found nothing to copy.
std::string_view no_images() noexcept;

/// The scan found `count` images; the copies begin.
std::string images_found(std::size_t count);

/// The output folder could not be created or opened.
std::string output_folder_not_created(std::string_view cause);

/// Another run holds the output folder's lock.
std::string output_folder_in_use(std::string_view path);

/// The output folder's names could not be listed.
std::string output_folder_not_listed(std::string_view cause);

/// `count` temporary files that runs killed before left in the output
/// folder were removed.
std::string temporaries_removed(std::size_t count);

/// The progress text while file `number` of `count` is copied.
std::string copying(std::size_t number, std::size_t count);

/// How long the copying should still take, said roughly: "약 40초 남음",
/// "약 2분 남음", "약 1시간 5분 남음".
std::string time_left(std::int64_t seconds);

/// A file copied, from `source` (a whole path) to `target` (a whole path,
/// or for a renamed copy its new name alone).
std::string copied(std::string_view source, std::string_view target);

/// A file copied under `name` since Windows cannot hold its own name (a
/// device name, a character Windows refuses).
std::string copied_for_windows(std::string_view source, std::string_view name);

/// A file not copied: the output folder holds its bytes as `same_as`.
std::string skipped(std::string_view source, std::string_view same_as);

/// A file that could not be copied, and why.
std::string copy_failed(std::string_view source, std::string_view cause);

/// A copy read back from the disk did not hold its source's bytes, or
/// could not be read back: `cause` says which.
std::string check_failed(std::string_view source, std::string_view cause);

/// The cause of a copy read back with bytes other than its source's.
std::string_view copy_differs() noexcept;

/// The output folder's names could not be brought to the disk.
std::string names_not_flushed(std::string_view cause);

/// The last record of a run that went its whole way.
std::string_view run_done() noexcept;

/// The last record of a run cancelled during its copies, which cut `cut`
/// copies short.
std::string run_cancelled(std::size_t cut);

/// The run's thread could not be started.
std::string worker_not_started(std::string_view cause);

/// The run broke off on a failure of the program's own (out of memory).
std::string run_broken_off(std::string_view cause);

// The scan, for a folder of the input tree it could not read.

/// The folder's listing was refused.
std::string folder_access_denied(std::string_view path, std::string_view cause);

/// The folder's listing failed for another cause.
std::string folder_not_scanned(std::string_view path, std::string_view cause);

/// An entry of a folder whose kind (file, folder, link) could not be told.
std::string entry_not_examined(std::string_view path, std::string_view cause);

/// What the scan left out on purpose: folders the system keeps for itself
/// (by their kinds) and macOS metadata files; nothing when it left out
/// nothing.
std::optional<std::string> left_out(const LeftOut& left_out);

// A source file, as a copy's failure names it.

/// The source has gone since the scan found it.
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

// The closing summary of a run.

/// How many images found the run did not copy.
std::string images_not_copied(std::int64_t count);

/// A run cancelled during its scan.
std::string_view cancelled_before_any_copy() noexcept;

/// A run cancelled once every image had been handled.
std::string_view cancelled_after_every_image() noexcept;

/// The scan found nothing, and `folder_count` folders could not be read.
std::string no_images_with_unread_folders(std::int64_t folder_count);

/// The run ended; `file_count` files failed and `folder_count` folders
/// could not be read.
std::string ended_with_failed_files_and_folders(std::int64_t file_count, std::int64_t folder_count);

/// The run ended; `file_count` files failed.
std::string ended_with_failed_files(std::int64_t file_count);

/// The run ended; `folder_count` folders could not be read.
std::string ended_with_unread_folders(std::int64_t folder_count);

/// The counts of a run, one line each; `total_size` as shown.
std::string summary_lines(std::int64_t search_count, std::int64_t success_count, std::int64_t rename_count,
                          std::int64_t skip_count, std::int64_t fail_count, std::string_view total_size,
                          double elapsed_time);

/// The titles of the summary: a run that failed, was cancelled, ended.
std::string_view summary_title_failed() noexcept;
std::string_view summary_title_cancelled() noexcept;
std::string_view summary_title_done() noexcept;

/// The opening of the summary of a run an error ended early.
std::string run_not_finished(std::string_view run_error);

/// The opening of the summary of a cancelled run, before what it left
/// undone.
std::string cancelled(std::string_view left_undone);

/// The whole summary: its opening, then the counts.
std::string summary_text(std::string_view opening, std::string_view lines);

/// The heading of the summary's list of the files that failed.
std::string_view failed_files_heading() noexcept;

/// The list's last line, after the files it names: `count` more failed.
std::string more_failed_files(std::int64_t count);

// The window's own notices and status.

/// The titles of the window's message boxes.
std::string_view error_title() noexcept;
std::string_view warning_title() noexcept;
std::string_view notice_title() noexcept;

/// The question before the window closes during a run, and its title.
std::string_view close_question_title() noexcept;
std::string_view close_question() noexcept;

/// The status line: idle, a cancellation asked for, a run cancelled or
/// done.
std::string_view status_idle() noexcept;
std::string_view status_cancelling() noexcept;
std::string_view status_cancelled() noexcept;
std::string_view status_done() noexcept;

/// "출력 폴더 열기" with no output folder typed.
std::string_view output_folder_not_given() noexcept;

/// "출력 폴더 열기" before the output folder exists.
std::string_view output_folder_not_there_yet() noexcept;

/// "출력 폴더 열기" on a path that is no folder.
std::string output_folder_not_a_folder(std::string_view path);

// The window's frames, fields, buttons and counters, top to bottom.

/// The titles of the frame of the two folders, of the progress and of the
/// log, a space at each end as the frame's border leaves room for it.
std::string_view folders_frame_title() noexcept;
std::string_view progress_frame_title() noexcept;
std::string_view log_frame_title() noexcept;

/// The labels of the two fields.
std::string_view input_label() noexcept;
std::string_view output_label() noexcept;

/// The button beside each field that opens a folder picker, and what a
/// screen reader calls each.
std::string_view browse_button() noexcept;
std::string_view browse_input_name() noexcept;
std::string_view browse_output_name() noexcept;
/// The titles of the two folder pickers.
std::string_view browse_input_title() noexcept;
std::string_view browse_output_title() noexcept;

/// A field holds a path that is not a whole one ("사진", "val/out").
std::string relative_path_refused(std::string_view typed);

/// The button that cancels the run.
std::string_view cancel_copy() noexcept;

/// The run's three options beside the start button, and their tooltips:
/// skip identical files, check each copy, scan the folders the system
/// keeps for itself too.
std::string_view skip_identical_option() noexcept;
std::string_view skip_identical_hint() noexcept;
std::string_view verify_option() noexcept;
std::string_view verify_hint() noexcept;
std::string_view system_folders_option() noexcept;
std::string_view system_folders_hint() noexcept;

/// The label above the name of the file being copied.
std::string_view current_file_label() noexcept;

/// The titles of the five counters, named by the statistics they show.
std::string_view search_count_title() noexcept;
std::string_view success_count_title() noexcept;
std::string_view rename_count_title() noexcept;
std::string_view skip_count_title() noexcept;
std::string_view fail_count_title() noexcept;

// The window's log.

/// The check box that shows only the lines of failures.
std::string_view failures_only() noexcept;
/// The button that writes the whole log of the run to a text file, and the
/// title of the dialog it opens.
std::string_view save_log() noexcept;
std::string_view save_log_title() noexcept;
/// The kind of file that dialog offers.
std::string_view log_file_filter() noexcept;
/// The log could not be written to `path`; `cause` as `failure_cause` gives it.
std::string log_not_saved(std::string_view path, std::string_view cause);
/// The tooltip of the log: a line of a file opens its folder.
std::string_view log_hint() noexcept;
/// The folder of a line is not there any more.
std::string folder_of_line_missing(std::string_view path);

// The summary dialog and the output folder.

/// The window's button that shows the output folder, and the summary's.
std::string_view open_output_folder() noexcept;
/// The desktop did not show the output folder `path`, or the folder of a
/// line; `reason` says why, as the system or the opener gave it.
std::string output_folder_not_opened(std::string_view path, std::string_view reason);
std::string folder_not_opened(std::string_view path, std::string_view reason);
/// Why, when the desktop gave no reason of its own.
std::string_view no_folder_opener() noexcept;
/// Why, when the desktop's opener (xdg-open) ended with `exit_code` (-1:
/// it crashed) and last said `said` on its standard error (may be empty);
/// `file`: it was asked to open a file rather than show a folder.
std::string opener_failed(int exit_code, std::string_view said, bool file = false);
/// Why, when the opener `program` could not be started.
std::string opener_not_started(std::string_view program, std::string_view cause, bool file = false);

// The window's record of its last run, and its undo.

/// The summary's button that opens the run's record.
std::string_view open_record() noexcept;
/// The desktop did not open the record `path`; `reason` says why.
std::string record_not_opened(std::string_view path, std::string_view reason);
/// The record `path` is not there any more.
std::string record_missing(std::string_view path);
/// Why, when the desktop gave no reason of its own.
std::string_view no_file_opener() noexcept;
/// The window's button that undoes its last run, and its tooltip.
std::string_view undo_last_run() noexcept;
std::string_view undo_hint() noexcept;
/// The question before the undo, with what it would do: `to_trash` files
/// to the trash, `kept` changed or gone since that stay; `folder_made`: the
/// run made the output folder, which goes too once empty.
std::string_view undo_question_title() noexcept;
std::string undo_question(std::size_t to_trash, std::size_t kept, bool folder_made);
/// The titles of what an undo came to: done, or nothing moved.
std::string_view undo_done_title() noexcept;
std::string_view undo_not_done_title() noexcept;
/// The heading of the files an undo left where they are.
std::string_view undo_kept_heading() noexcept;
/// The end of a list cut short: `count` more lines not shown.
std::string more_lines(std::size_t count);
/// The status line while an undo looks at the files or moves them, and
/// after it.
std::string_view status_undoing() noexcept;
std::string_view status_undone() noexcept;

// pelmora-cli, on standard error.

/// Standard output refused the log; `cause` as `failure_cause` gives it.
std::string log_not_written(std::string_view cause);

/// Standard output refused the text of --help or --version.
std::string output_not_written(std::string_view cause);

// The command line of both programs: --help and --version.

/// What --version prints, as GNU programs print it: `program` (its own
/// name) and the version, the copyright, the licence and that there is no
/// warranty.
std::string version_text(std::string_view program);

/// pelmora's --help: it opens the window and takes no operands.
std::string window_help();

/// pelmora found no display to open its window on: what to do instead.
std::string_view no_display() noexcept;

/// One row of a table of --help: a term ("0", "--verify") and what it says.
struct HelpRow {
    std::string_view term;
    std::string text;
};

/// The usage lines of pelmora-cli's --help, shaped as GNU programs shape
/// them, and the paragraph of what it does.
std::string_view cli_usage() noexcept;
std::string_view cli_description() noexcept;
/// The line before the options: a long option's value is a short one's too.
std::string_view cli_values_note() noexcept;
/// What the options of pelmora-cli do, for --help (`max_jobs`: the most
/// copies at once; `kept_records`: how many records the folder keeps).
std::string help_events();
std::string help_jobs(std::size_t max_jobs);
std::string help_skip_identical();
std::string help_verify();
std::string help_include_system_folders();
std::string help_no_space_check();
std::string help_dry_run();
std::string help_record(std::size_t kept_records);
std::string help_undo();
std::string help_help();
std::string help_version();
std::string help_end_of_options();
/// What the values of options are called in --help: a file, a record.
std::string_view value_file() noexcept;
std::string_view value_record() noexcept;
/// The heading of the exit statuses and what each says.
std::string_view exit_status_heading() noexcept;
std::vector<HelpRow> cli_exit_statuses();
/// The last line of --help: where bugs go.
std::string help_footer();

// pelmora-cli's errors in its arguments, each after "pelmora-cli: ".

/// An option that is none of pelmora-cli's, as typed.
std::string unknown_option(std::string_view given);
/// The option meant, where the one typed comes near it.
std::string did_you_mean(std::string_view option);
/// A prefix of several long options, and those it could be.
std::string ambiguous_option(std::string_view given, const std::vector<std::string>& options);
/// An option that takes a value was given none.
std::string option_needs_value(std::string_view option);
/// An option that takes no value was given one, as in `given`.
std::string option_takes_no_value(std::string_view option, std::string_view given);
/// An option's value is empty.
std::string option_value_empty(std::string_view option);
/// `--jobs` was given `given`, no number from 1 to `max_jobs`.
std::string jobs_out_of_range(std::string_view option, std::size_t max_jobs, std::string_view given);
/// Neither folder was given; the output folder was not given after `input`.
std::string_view folders_not_given() noexcept;
std::string output_folder_not_named(std::string_view input);
/// An operand after the two folders.
std::string too_many_arguments(std::string_view extra);
/// `--undo` was given with another option or a folder, `given`.
std::string undo_takes_no_other(std::string_view given);
/// The line after every error in the arguments.
std::string_view see_help() noexcept;

// The record of a run and its undo (pelmora-cli).

/// The record of the run could not be written; `cause` as `failure_cause`
/// gives it.
std::string record_not_written(std::string_view path, std::string_view cause);

/// `--record FILE` could not be made, as `ec` says: a name taken (by a
/// file, a link, a pipe), which is never replaced, or a folder missing or
/// not writable.
std::string record_not_created(std::string_view path, std::error_code ec);

/// The run's own record in the user's folder `path` could not be made; the
/// run goes on without one and cannot be undone.
std::string no_record_kept(std::string_view path, std::string_view cause);

/// Where the run's record is, after the summary.
std::string record_written(std::string_view path);

/// The file given to `--undo` is not a record that can be read.
std::string record_unreadable(std::string_view path, std::string_view cause);

/// The file given to the undo is not a record to be trusted: `reason`
/// says why.
std::string record_refused(std::string_view path, std::string_view reason);

/// Why a file is not taken as a record of this user's own.
std::string_view record_distrust(platform::Distrust distrust) noexcept;

/// Causes of a record that cannot be read or trusted, by its line `line`
/// (the first is 1).
std::string record_bad_name(std::size_t line, std::string_view name);
std::string record_line_too_long(std::size_t line);
std::string record_bad_line(std::size_t line);
std::string_view record_without_header() noexcept;
std::string_view record_of_another_format() noexcept;

/// The folder under the run's output path is not the one the run wrote
/// into (another folder, a copy, another drive, a link): nothing moves.
std::string output_folder_not_the_runs(std::string_view path);

/// The run's output folder is there but cannot be opened.
std::string output_folder_not_opened_for_undo(std::string_view path, std::string_view cause);

/// Nothing of the run is left as it was: the record's undo is done.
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
/// The closing line of an undo that could not move `left` of the files:
/// the next undo tries them again.
std::string undo_partly_done(std::size_t trashed, std::size_t left);
/// The closing line of an undo stopped (Ctrl-C, SIGTERM) with `left` files
/// not yet moved: the next undo moves them.
std::string undo_cancelled(std::size_t trashed, std::size_t left);

// A plan ("미리 보기", `--dry-run`): what a run would do, nothing written.

/// The window's button that starts a plan, and the summary's that closes it.
std::string_view plan_button() noexcept;
std::string_view close_button() noexcept;
/// The tooltip of the window's button.
std::string_view plan_hint() noexcept;
/// The window's start button, and the button of a plan's summary that
/// starts the run the plan showed.
std::string_view start_copy() noexcept;

/// The scan of a plan found `count` images.
std::string images_found_for_plan(std::size_t count);

/// The first record of a plan.
std::string_view plan_started() noexcept;

/// The output folder is not there yet: a run would make it.
std::string output_folder_would_be_made(std::string_view path);

/// The progress text while file `number` of `count` is looked at.
std::string planning(std::size_t number, std::size_t count);

/// The last record of a plan that went its whole way, and of one cancelled.
std::string_view plan_done() noexcept;
std::string_view plan_cancelled() noexcept;

/// The title of a plan's summary, and of one cancelled.
std::string_view plan_title() noexcept;
std::string_view plan_title_cancelled() noexcept;

/// The opening of a plan's summary: what a run would do, and whether it
/// would fail on some files.
std::string plan_opening(std::int64_t fail_count);

/// The counts of a plan, one line each, sizes as shown; `free_space`
/// empty when the drive cannot tell.
std::string plan_lines(std::int64_t search_count, std::int64_t copy_count, std::int64_t rename_count,
                       std::int64_t skip_count, std::int64_t fail_count, std::string_view total_size,
                       std::string_view needed_space, std::string_view free_space);

/// The copies would not fit on the output drive: `missing` more is needed.
std::string plan_space_short(std::string_view missing);

/// What a plan cannot foresee, since it copies nothing.
std::string_view plan_limits() noexcept;

/// The status line after a plan.
std::string_view status_plan_done() noexcept;
// Before the copies: what a run asks, and how it ends when told to stop.

/// The output folder holds `count` files of the names and sizes of images
/// found: skip identical files? Its title, and what each answer does.
std::string_view same_files_title() noexcept;
std::string same_files_question(std::size_t count);
std::string_view same_files_answers() noexcept;
/// pelmora-cli's one line instead of the question: the run copies all.
std::string same_files_hint(std::size_t count);

/// The images found take more than the output drive has free (both as
/// size texts): go on? Its title, what going on means, and its two buttons.
std::string space_short(std::string_view needed, std::string_view free);
std::string_view space_short_title() noexcept;
std::string_view space_short_answers() noexcept;
std::string_view go_on() noexcept;
std::string_view stop() noexcept;
/// pelmora-cli refuses a run short of space unless told not to check.
std::string space_short_refused(std::string_view needed, std::string_view free);

/// The status line while the run waits for the answer to its question.
std::string_view status_asking() noexcept;

/// The drive of the output folder does not tell its free space: no
/// question was asked.
std::string_view space_unknown() noexcept;

/// The run ended before it wrote anything: stopped for want of space, or
/// cancelled at a question.
std::string_view stopped_before_copy_for_space() noexcept;
std::string_view cancelled_before_copy() noexcept;

} // namespace pelmora::messages
