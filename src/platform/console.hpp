#pragma once
// What a command-line program needs from the system beyond files: its
// arguments as UTF-8, interrupts, and whether a stream is a terminal.

#include <cstdio>
#include <string>
#include <vector>

namespace pelmora::platform {

/// The program's arguments (without the program's name) as UTF-8. On Windows
/// they are read from the wide command line, so no narrow code page can
/// mangle a Korean path.
std::vector<std::string> utf8_arguments(int argc, char** argv);

/// Makes the console show UTF-8 output as text and, where it can, carry out
/// the escape sequences of a progress line (a no-op where both hold anyway).
void prepare_console();

/// True when standard error carries out escape sequences such as "erase to
/// the end of the line" rather than printing them. Asked after
/// `prepare_console`; an old Windows console cannot.
bool stderr_understands_escapes();

/// Makes `stream` write its bytes as they are: on Windows no "\n" becomes
/// "\r\n", as it does in the text mode streams start in.
void use_binary_output(std::FILE* stream);

/// Calls `handler` on Ctrl-C and on a request to terminate. The handler runs
/// in a signal or console-control context: it may only touch lock-free
/// atomics and end the process with `exit_now`.
void install_interrupt_handler(void (*handler)());

/// True when standard error is a terminal (where a progress line is welcome).
bool stderr_is_terminal();

/// Ends the process at once, running no destructors and flushing nothing.
[[noreturn]] void exit_now(int status);

} // namespace pelmora::platform
