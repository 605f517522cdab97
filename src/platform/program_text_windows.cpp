#include "program_text.hpp"

#include "console_windows.hpp"
#include "fs.hpp"

#include "win32.hpp"

#include <string>

namespace pelmora::platform {

namespace {

/// `text` with the line ends of Windows' text files and consoles.
std::string with_crlf(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (const char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

std::error_code last_error()
{
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

std::wstring wide(std::string_view utf8)
{
    return path_from_utf8(utf8).native();
}

} // namespace

std::error_code show_program_text(std::string_view utf8, std::string_view title)
{
    const std::string text = with_crlf(utf8);
    // Redirected ("pelmora --help > help.txt", a pipe): the handle came
    // with the start.
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE && ::GetFileType(out) != FILE_TYPE_UNKNOWN) {
        return write_to_handle(out, text);
    }
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        std::error_code ec = last_error();
        if (console != INVALID_HANDLE_VALUE) {
            // The shell does not wait for a window program: its prompt is
            // on the screen already, and the text starts below it.
            ec = write_to_handle(console, "\r\n" + text);
            ::CloseHandle(console);
        }
        ::FreeConsole();
        return ec;
    }
    // Started from Explorer or a shortcut: nobody reads a console.
    ::MessageBoxW(nullptr, wide(utf8).c_str(), wide(title).c_str(), MB_OK | MB_ICONINFORMATION);
    return {};
}

} // namespace pelmora::platform
