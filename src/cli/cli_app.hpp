#pragma once
// The command-line runner: one copy run without a window, its log and
// events written to standard output.

#include "models.hpp"
#include "platform/console.hpp"

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::cli {

struct Options {
    bool events = false;         ///< JSON Lines instead of log lines and a summary
    std::size_t jobs = 0;        ///< copies at once; 0: the controller's default
    bool skip_identical = false; ///< files the output folder already holds are not copied again
    std::string input;
    std::string output;
};

enum class Action { Run, Help, Version, Usage };

struct ParsedArguments {
    Action action = Action::Usage;
    Options options;
};

/// Reads the arguments after the program name.
ParsedArguments parse_arguments(const std::vector<std::string>& args);

inline constexpr const char* USAGE = "usage: pelmora-cli [--events] [--jobs N] [--skip-identical] INPUT OUTPUT";

/// The most copies at once that --jobs accepts.
inline constexpr std::size_t MAX_JOBS = 64;

/// The help text for --help.
std::string help_text();

/// One item as a line of JSON, without the line break; nothing for an item
/// of no known kind. Text that is not valid UTF-8 shows U+FFFD.
std::optional<std::string> event_json(const TaskEvent& item);

/// One log record as the plain output shows it: "[label] message".
std::string log_line(const LogMessage& record);

/// How the run shows itself on the standard streams.
struct Streams {
    /// Where every byte goes: the process's standard output and error.
    bool (*write)(platform::StdStream stream, std::string_view bytes) = platform::write_all;
    bool progress_on_err = false; ///< redraw a one-line progress display on standard error
    /// The progress line is erased with an escape sequence; without them
    /// (an old Windows console) by writing spaces over it.
    bool progress_escapes = true;
};

/// Exit statuses.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_ERRORS = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_CANCELLED = 130;

/// Runs one copy and writes it out. `interrupts` counts the interrupt
/// signals received; the first one cancels the run. Returns the exit status.
int run(const Options& options, const Streams& streams, const std::atomic<int>& interrupts);

} // namespace pelmora::cli
