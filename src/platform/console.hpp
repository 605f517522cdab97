#pragma once
// What a command-line program needs from the system beyond files: its
// arguments as UTF-8, interrupts, writing to its standard streams, and
// whether a stream is a terminal.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::platform {

/// The program's arguments (without the program's name) as UTF-8. On Windows
/// they are read from the wide command line, so no narrow code page can
/// mangle a Korean path.
std::vector<std::string> utf8_arguments(int argc, char** argv);

/// Makes the console show UTF-8 output as text and, where it can, carry out
/// the escape sequences of a progress line (a no-op where both hold anyway).
void prepare_console();

/// Makes standard output carry its bytes unchanged, so a line ends in "\n"
/// alone and a reader of JSON Lines sees the same bytes on every system (a
/// no-op where no stream translates line ends).
void make_stdout_binary();

enum class StdStream { Output, Error };

/// Writes every byte of `bytes` to `stream`, going on after a partial write
/// and after a call that a signal interrupted: stdio may drop a buffer on
/// either. False when the stream refuses them (a closed pipe, a full disk).
bool write_all(StdStream stream, std::string_view bytes);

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
