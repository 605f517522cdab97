#pragma once
// What a command-line program needs from the system beyond files: its
// arguments as UTF-8, interrupts, writing to its standard streams, and
// whether a stream is a terminal.

#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pelmora::platform {

/// The program's arguments (without the program's name) as UTF-8. On Windows
/// they are read from the wide command line, so no narrow code page can
/// mangle a Korean path.
std::vector<std::string> utf8_arguments(int argc, char** argv);

/// Makes the console carry out the escape sequences of a progress line
/// where it can (a no-op where it does anyway). The console's code page is
/// left as it is.
void prepare_console();

/// Makes standard output carry its bytes unchanged, so a line ends in "\n"
/// alone and a reader of JSON Lines sees the same bytes on every system (a
/// no-op where no stream translates line ends).
void make_stdout_binary();

enum class StdStream { Output, Error };

/// Writes every byte of `bytes` to `stream`, going on after a partial write
/// and after a call that a signal interrupted: stdio may drop a buffer on
/// either. Everything the program prints goes through here. A file or a
/// pipe gets the bytes, UTF-8; a Windows console gets them as UTF-16 text
/// (so each call's bytes are whole UTF-8 text), which it shows whatever its
/// code page. Gives back why the stream refused them, nothing when it took
/// them all: `std::errc::broken_pipe` when the stream is a pipe whose reader
/// has gone (EPIPE; on Windows ERROR_NO_DATA), else the system's failure (a
/// full disk, say).
std::error_code write_all(StdStream stream, std::string_view bytes);

/// Makes a write to a pipe whose reader has gone fail with EPIPE instead of
/// ending the process by SIGPIPE, so that the run can stop in order first.
/// Nothing to do on Windows, which has no such signal.
void ignore_broken_pipe_signal();

/// True when standard output is a pipe or socket whose reader has gone,
/// found without writing to it, so that a run waiting on a slow source stops
/// at once. Always false on Windows, where the next write tells.
bool output_reader_gone();

/// Ends the process as a write to a closed pipe would have: by SIGPIPE with
/// its default action, which a shell reports as exit status 141. Windows
/// has no such signal: the process exits with 141 itself.
[[noreturn]] void end_by_broken_pipe();

/// True when standard error carries out escape sequences such as "erase to
/// the end of the line" rather than printing them. Asked after
/// `prepare_console`; an old Windows console cannot.
bool stderr_understands_escapes();

/// Calls `handler` on Ctrl-C and on a request to terminate. The handler runs
/// in a signal or console-control context: it may only touch lock-free
/// atomics and end the process with `exit_now`.
void install_interrupt_handler(void (*handler)());

/// True when standard error is a terminal (where a progress line is welcome).
bool stderr_is_terminal();

/// Ends the process at once, running no destructors and flushing nothing.
[[noreturn]] void exit_now(int status);

} // namespace pelmora::platform
