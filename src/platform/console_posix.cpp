#include "platform/console.hpp"

#include <cerrno>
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

void make_stdout_binary() {}

bool write_all(StdStream stream, std::string_view bytes)
{
    const int fd = stream == StdStream::Output ? STDOUT_FILENO : STDERR_FILENO;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool stderr_understands_escapes()
{
    return true;
}

void install_interrupt_handler(void (*handler)())
{
    interrupt_handler = handler;
    struct sigaction action {};
    action.sa_handler = on_signal;
    // A signal must not fail the write or read that it happens to land in:
    // the run goes on after the first interrupt and finishes its output.
    action.sa_flags = SA_RESTART;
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
