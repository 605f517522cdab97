#include "console.hpp"

#include "fs.hpp"

#include "win32.hpp"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace pelmora::platform {

namespace {
void (*interrupt_handler)() = nullptr;

BOOL WINAPI on_console_control(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (interrupt_handler != nullptr) {
            interrupt_handler();
        }
        return TRUE;
    default: return FALSE;
    }
}
} // namespace

std::vector<std::string> utf8_arguments(int /*argc*/, char** /*argv*/)
{
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        return arguments;
    }
    for (int i = 1; i < count; ++i) {
        arguments.push_back(to_utf8(PathView(wide[i], std::wcslen(wide[i]))));
    }
    ::LocalFree(wide);
    return arguments;
}

void prepare_console()
{
    ::SetConsoleOutputCP(CP_UTF8);
    // Windows 10 and later carry out escape sequences once asked; older
    // consoles refuse, and the progress line then does without them.
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(err, &mode)) {
        ::SetConsoleMode(err, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

bool stderr_understands_escapes()
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) &&
           (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void make_stdout_binary()
{
    // In text mode the C runtime writes every "\n" as "\r\n".
    ::_setmode(::_fileno(stdout), _O_BINARY);
}

std::error_code write_all(StdStream stream, std::string_view bytes)
{
    const int fd = ::_fileno(stream == StdStream::Output ? stdout : stderr);
    while (!bytes.empty()) {
        const auto chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), INT_MAX));
        const int written = ::_write(fd, bytes.data(), chunk);
        if (written < 0) {
            const int error = errno;
            // The system's own error where the runtime had one: its text is
            // in the user's language.
            const auto system_error = static_cast<DWORD>(_doserrno);
            if (error == EINTR) {
                continue;
            }
            // A pipe whose reader has gone: "the pipe is being closed".
            if (error == EPIPE || system_error == ERROR_NO_DATA || system_error == ERROR_BROKEN_PIPE) {
                return std::make_error_code(std::errc::broken_pipe);
            }
            if (system_error != ERROR_SUCCESS) {
                return {static_cast<int>(system_error), std::system_category()};
            }
            return {error, std::generic_category()};
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

void ignore_broken_pipe_signal() {}

bool output_reader_gone()
{
    return false;
}

void end_by_broken_pipe()
{
    // The status a POSIX shell reports for a process that SIGPIPE ended
    // (128 + 13), so a script reads the same number on every system.
    constexpr int kEndedByBrokenPipe = 141;
    ::_exit(kEndedByBrokenPipe);
}

void install_interrupt_handler(void (*handler)())
{
    interrupt_handler = handler;
    ::SetConsoleCtrlHandler(on_console_control, TRUE);
}

bool stderr_is_terminal()
{
    return ::_isatty(::_fileno(stderr)) != 0;
}

void exit_now(int status)
{
    ::_exit(status);
}

} // namespace pelmora::platform
