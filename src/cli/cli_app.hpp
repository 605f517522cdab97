#pragma once
// The command-line runner: one run without a window, its log and
// events written to standard output.

#include "cli_options.hpp"
#include "console.hpp"
#include "models.hpp"
#include "run_request.hpp"
#include "summary.hpp"

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pelmora::cli {

/// One item as a line of JSON, without the line break: its "kind" and its
/// members, a log record's kind as its `LogType` member's name ("INFO").
/// Text that is not valid UTF-8 shows U+FFFD. The records and the
/// completion of a plan carry `"plan":true` (the completion also the room
/// needed and free), so a script tells them from a run's.
std::string event_json(const TaskEvent& item);

/// One log record as the plain output shows it: "[label] message", with
/// the names in it written as the window shows them (`visible_text`), so a
/// name can neither forge a line nor send the terminal an escape sequence.
std::string log_line(const LogMessage& record);

/// The summary as the plain output ends with it, after `closing`, the last
/// record of the run: without the line that opens the window's dialog
/// where `closing` has just said the same (the run's cancellation, or its
/// completion in the same words).
std::string summary_after_log(const SummaryDialog& summary, const LogMessage& closing);

/// How the run shows itself on the standard streams.
struct Streams {
    /// Where every byte goes: the process's standard output and error. Gives
    /// back why a stream refused the bytes; nothing when it took them.
    std::error_code (*write)(platform::StdStream stream, std::string_view bytes) = platform::write_all;
    /// True when standard output is a pipe whose reader has gone, asked
    /// between writes.
    bool (*output_reader_gone)() = platform::output_reader_gone;
    bool progress_on_err = false; ///< redraw a one-line progress display on standard error
    /// The progress line is erased with an escape sequence; without them
    /// (an old Windows console) by writing spaces over it.
    bool progress_escapes = true;
};

/// Exit statuses.
inline constexpr int kExitOk = 0;
/// A file or folder failed, the run could not go on (its output folder could
/// not be created, or another run holds it) or was stopped by its output
/// drive (full, read-only, gone), or the log could not be written.
inline constexpr int kExitErrors = 1;
/// Wrong arguments, or paths refused before the run, or copies that would
/// not fit on the output drive (unless --no-space-check); a --record FILE
/// that cannot be made, or a record to undo that cannot be read or trusted.
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCancelled = 130;
/// The reader of standard output went away: the shell's status for a
/// process ended by SIGPIPE (128 + 13), which `run` leaves to its caller to
/// raise.
inline constexpr int kExitBrokenPipe = 141;

/// Runs one copy and writes it out. `interrupts` counts the interrupt
/// signals received; the first one cancels the run, and so does a reader of
/// standard output that goes away (then the status is kExitBrokenPipe). A
/// failure to write the log goes to standard error once; the run goes on
/// without it and its status is kExitErrors. Returns the exit status.
int run(const Options& options, const Streams& streams, const std::atomic<int>& interrupts);

/// Undoes the run of the record `options.undo` and lists what it did with
/// each file. kExitOk when every file the run created went to the trash
/// (or nothing of it is left as it was after an earlier undo), kExitErrors
/// when a file was kept (it changed or went since the run, or no trash
/// took it), kExitUsage when the record cannot be read or trusted or the
/// output folder is not the run's, kExitCancelled when an interrupt
/// (counted in `interrupts`) stopped it between two files.
int undo(const Options& options, const Streams& streams, const std::atomic<int>& interrupts);

} // namespace pelmora::cli
