#include "platform/console.hpp"

#include "platform/fs.hpp"

#include "platform/win32.hpp"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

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

void use_binary_output(std::FILE* stream)
{
    std::fflush(stream);
    ::_setmode(::_fileno(stream), _O_BINARY);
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
