#include "platform/console.hpp"

#include "platform/fs.hpp"

#include "platform/win32.hpp"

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
