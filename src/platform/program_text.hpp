#pragma once
// What a window program prints when it is asked on its command line
// (--help, --version): the one text it writes for a console.

#include <string_view>
#include <system_error>

namespace pelmora::platform {

/// Shows `utf8` to whoever started the program, on its standard output. On
/// Windows a window program has none unless it was redirected to a file or
/// a pipe: the text then goes to the console of the program that started
/// it (a Command Prompt, PowerShell), and without one into a message box
/// titled `title`. Gives back why the text could not be written; nothing
/// when it was shown.
std::error_code show_program_text(std::string_view utf8, std::string_view title);

} // namespace pelmora::platform
