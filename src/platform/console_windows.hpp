#pragma once
// The one writer of text for a Windows console, shared by the runner's
// streams (console_windows.cpp) and the window program's answers on its
// command line (program_text_windows.cpp).

#include "win32.hpp"

#include <string_view>
#include <system_error>

namespace pelmora::platform {

/// Writes `utf8` to `handle`: a console gets it as UTF-16 through
/// WriteConsoleW, each "\n" that lacks one with a "\r" before it, and shows
/// it whatever its code page; a file or a pipe gets the bytes unchanged.
std::error_code write_to_handle(HANDLE handle, std::string_view utf8);

} // namespace pelmora::platform
