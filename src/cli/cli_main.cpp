// pelmora-cli: a copy run without a window.

#include "cli/cli_app.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_interrupt(int /*signal*/)
{
    // Only a lock-free store here; the main loop cancels the run. A second
    // interrupt means "stop now".
    if (interrupts.fetch_add(1) > 0) {
        ::_exit(pelmora::cli::EXIT_CANCELLED);
    }
}

void install_interrupt_handlers()
{
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace pelmora::cli;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ParsedArguments parsed = parse_arguments(args);
    switch (parsed.action) {
    case Action::Help: std::fputs(help_text().c_str(), stdout); return EXIT_OK;
    case Action::Version: std::puts("pelmora-cli 0.1.0"); return EXIT_OK;
    case Action::Usage: std::fprintf(stderr, "%s\n", USAGE); return EXIT_USAGE;
    case Action::Run: break;
    }

    static char out_buffer[1 << 16];
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    install_interrupt_handlers();
    Streams streams;
    streams.progress_on_err = ::isatty(STDERR_FILENO) != 0;
    return run(parsed.options, streams, interrupts);
}
