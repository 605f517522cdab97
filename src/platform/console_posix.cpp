#include "console.hpp"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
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

std::error_code write_all(StdStream stream, std::string_view bytes)
{
    const int fd = stream == StdStream::Output ? STDOUT_FILENO : STDERR_FILENO;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {errno, std::generic_category()};
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

void ignore_broken_pipe_signal()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

bool output_reader_gone()
{
    // Asked only of a pipe or socket: a terminal that hangs up reports an
    // error here too, and has SIGHUP of its own.
    static const bool is_pipe = [] {
        struct stat st {};
        return ::fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    }();
    if (!is_pipe) {
        return false;
    }
    // The write end of a pipe without readers polls as an error; a socket
    // that its peer closed, as hung up.
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    return ::poll(&output, 1, 0) > 0 && (output.revents & (POLLERR | POLLHUP)) != 0;
}

void end_by_broken_pipe()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ::pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
    ::raise(SIGPIPE);
    ::_exit(128 + SIGPIPE); // only if the signal could not end the process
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
