#include "platform/console.hpp"

#include <csignal>
#include <unistd.h>

namespace pelmora::platform {

namespace {
void (*interrupt_handler)() = nullptr;

extern "C" void on_signal(int /*signal*/)
{
    if (interrupt_handler != nullptr) {
        interrupt_handler();
    }
}
} // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void prepare_console() {}

bool stderr_understands_escapes()
{
    return true;
}

void use_binary_output(std::FILE* /*stream*/) {}

void install_interrupt_handler(void (*handler)())
{
    interrupt_handler = handler;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool stderr_is_terminal()
{
    return ::isatty(STDERR_FILENO) != 0;
}

void exit_now(int status)
{
    ::_exit(status);
}

} // namespace pelmora::platform
