#include "console_windows.hpp"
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
#include <string>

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

/// The console that `file` writes to, or null when it writes to a file, a
/// pipe or nowhere.
HANDLE console_of(std::FILE* file)
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

/// `utf8` as UTF-16 for the console, each "\n" that lacks one with a "\r"
/// before it, as the runtime writes a text stream to a file. Bytes that are
/// not UTF-8 show as U+FFFD.
std::wstring console_text(std::string_view utf8)
{
    std::wstring wide;
    if (utf8.empty()) {
        return wide;
    }
    const auto size = static_cast<int>(std::min<std::size_t>(utf8.size(), INT_MAX));
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    wide.resize(static_cast<std::size_t>(length));
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    std::wstring text;
    text.reserve(wide.size() + wide.size() / 16);
    for (const wchar_t c : wide) {
        if (c == L'\n' && (text.empty() || text.back() != L'\r')) {
            text.push_back(L'\r');
        }
        text.push_back(c);
    }
    return text;
}

/// Writes `utf8` to `console` as UTF-16: the console shows every character
/// whatever its code page, which stays as the user set it.
std::error_code write_console(HANDLE console, std::string_view utf8)
{
    // Older consoles refuse a single write beyond about 64 KB.
    constexpr std::size_t kChunk = 8192;
    const std::wstring text = console_text(utf8);
    std::wstring_view rest = text;
    while (!rest.empty()) {
        std::size_t chunk = std::min(rest.size(), kChunk);
        // A surrogate pair stays in one write.
        if (chunk < rest.size() && rest[chunk - 1] >= 0xD800 && rest[chunk - 1] <= 0xDBFF) {
            --chunk;
        }
        DWORD written = 0;
        if (!::WriteConsoleW(console, rest.data(), static_cast<DWORD>(chunk), &written, nullptr)) {
            return {static_cast<int>(::GetLastError()), std::system_category()};
        }
        if (written == 0) {
            return std::make_error_code(std::errc::io_error);
        }
        rest.remove_prefix(std::min<std::size_t>(written, rest.size()));
    }
    return {};
}

/// Writes `bytes` unchanged to the descriptor `fd`: a file or a pipe gets
/// UTF-8.
std::error_code write_descriptor(int fd, std::string_view bytes)
{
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
    // The console's code page stays the user's: text reaches a console as
    // UTF-16 (write_all), so no code page is involved.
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

std::error_code write_to_handle(HANDLE handle, std::string_view utf8)
{
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        return write_console(handle, utf8);
    }
    while (!utf8.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(utf8.size(), INT_MAX));
        if (!::WriteFile(handle, utf8.data(), chunk, &written, nullptr)) {
            return {static_cast<int>(::GetLastError()), std::system_category()};
        }
        utf8.remove_prefix(written);
    }
    return {};
}

std::error_code write_all(StdStream stream, std::string_view bytes)
{
    // Whether a stream is a console is asked once: the handles stay the
    // ones the program started with.
    static const HANDLE output_console = console_of(stdout);
    static const HANDLE error_console = console_of(stderr);
    const HANDLE console = stream == StdStream::Output ? output_console : error_console;
    if (console != nullptr) {
        return write_console(console, bytes);
    }
    return write_descriptor(::_fileno(stream == StdStream::Output ? stdout : stderr), bytes);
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
