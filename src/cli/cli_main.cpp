// pelmora-cli: a run without a window.

#include "cli_app.hpp"

#include "console.hpp"
#include "messages.hpp"
#include "running_mark.hpp"
#include "std_streams.hpp"

#include <atomic>
#include <string>
#include <system_error>
#include <vector>

namespace {

std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);

void on_interrupt()
{
    // Only a lock-free store here; the main loop cancels the run. A second
    // interrupt means "stop now".
    if (interrupts.fetch_add(1) > 0) {
        pelmora::platform::exit_now(pelmora::cli::kExitCancelled);
    }
}

/// The text of --help or --version on standard output; the exit status.
int answer(const pelmora::cli::Streams& streams, const std::string& text)
{
    using namespace pelmora;
    if (const std::error_code ec = streams.write(platform::StdStream::Output, text)) {
        streams.write(platform::StdStream::Error,
                      "pelmora-cli: " + messages::output_not_written(messages::failure_cause(ec)) + "\n");
        return cli::kExitErrors;
    }
    return cli::kExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any file is opened: a closed standard output would hand its
    // number to a copy, and the log would be written into it.
    pelmora::platform::open_missing_standard_streams();
    // Held until the program ends: the installer and uninstaller wait for it.
    pelmora::platform::mark_running();
    using namespace pelmora::cli;
    const std::vector<std::string> args = pelmora::platform::utf8_arguments(argc, argv);
    const ParsedArguments parsed = parse_arguments(args);
    pelmora::platform::prepare_console();
    Streams streams;
    switch (parsed.action) {
    case Action::Help: return answer(streams, help_text());
    case Action::Version: return answer(streams, pelmora::messages::version_text("pelmora-cli"));
    case Action::Usage: streams.write(pelmora::platform::StdStream::Error, usage_error_text(parsed)); return kExitUsage;
    case Action::Run:
    case Action::Undo: break;
    }

    if (parsed.options.events) {
        // JSON Lines end in "\n" alone. The log for a person keeps the
        // platform's own line ends: "\r\n" on Windows, as its text tools
        // expect of a saved log.
        pelmora::platform::make_stdout_binary();
    }
    pelmora::platform::install_interrupt_handler(on_interrupt);
    // A reader of the output that goes away must not end the program in
    // the middle of a copy: the run stops in order first.
    pelmora::platform::ignore_broken_pipe_signal();
    if (parsed.action == Action::Undo) {
        return undo(parsed.options, streams, interrupts);
    }
    streams.progress_on_err = pelmora::platform::stderr_is_terminal();
    streams.progress_escapes = pelmora::platform::stderr_understands_escapes();
    const int status = run(parsed.options, streams, interrupts);
    if (status == kExitBrokenPipe) {
        pelmora::platform::end_by_broken_pipe();
    }
    return status;
}
