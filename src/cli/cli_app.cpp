#include "cli_app.hpp"

#include "console.hpp"
#include "controller.hpp"
#include "messages.hpp"
#include "summary.hpp"
#include "text.hpp"
#include "utils.hpp"
#include "visible_text.hpp"

#include <charconv>
#include <chrono>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace pelmora::cli {

namespace {

using Json = nlohmann::ordered_json;

/// A log record's kind as the events name it: the member's own name.
std::string_view wire_name(LogType type) noexcept
{
    switch (type) {
    case LogType::INFO: return "INFO";
    case LogType::SUCCESS: return "SUCCESS";
    case LogType::RENAME: return "RENAME";
    case LogType::SKIP: return "SKIP";
    case LogType::ERROR: return "ERROR";
    case LogType::CANCEL: return "CANCEL";
    case LogType::DONE: return "DONE";
    }
    return {};
}

std::string valid(std::string_view text)
{
    return text::to_valid_utf8(text);
}

Json stats_json(const CopyStats& stats)
{
    return Json{{"search_count", stats.search_count}, {"success_count", stats.success_count},
                {"rename_count", stats.rename_count}, {"skip_count", stats.skip_count},
                {"fail_count", stats.fail_count},     {"total_size", stats.total_size},
                {"elapsed_time", stats.elapsed_time}};
}

/// The last `max_chars` characters of `text`, so a long path keeps its
/// file name on one line.
std::string tail_of(const std::string& text, std::size_t max_chars)
{
    std::size_t chars = 0;
    std::size_t start = text.size();
    while (start > 0 && chars < max_chars) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0U) != 0x80U) {
            ++chars;
        }
    }
    return start == 0 ? text : fmt::format("...{}", std::string_view(text).substr(start));
}

/// One line on standard error, after the program's name. It may quote a
/// path, shown as the window shows it.
void print_error(const Streams& streams, std::string_view message)
{
    streams.write(platform::StdStream::Error, fmt::format("pelmora-cli: {}\n", visible_text(message)));
}

/// Writes the run as it comes in: lines gathered in a buffer of its own
/// for standard output, and where asked a progress line on standard error
/// that is cleared before the buffer goes out. The bytes leave through the
/// platform's writer, which stdio's handling of interrupted writes cannot
/// cut short.
class Printer {
public:
    Printer(const Options& options, const Streams& streams) : options_(options), streams_(streams)
    {
        out_.reserve(kOutBufferSize);
    }

    void handle(const TaskEvent& item)
    {
        if (options_.events) {
            write_out(event_json(item));
        } else if (const auto* record = std::get_if<LogMessage>(&item)) {
            write_out(log_line(*record));
        }
        if (const auto* record = std::get_if<LogMessage>(&item)) {
            any_error_ = any_error_ || record->type == LogType::ERROR;
        } else if (const auto* progress = std::get_if<ProgressEvent>(&item)) {
            show_progress(*progress);
        }
    }

    void finish(const CompleteEvent& complete)
    {
        // The last state of the run is shown, if only for a moment, even
        // when the whole run fitted into one batch.
        refresh_progress();
        clear_progress();
        if (!options_.events) {
            // The error that ended the run may name a path.
            CompleteEvent shown = complete;
            shown.run_error = visible_text(complete.run_error);
            write_out(summary_dialog(shown).text);
        }
        flush();
    }

    void flush()
    {
        if (out_.empty()) {
            return;
        }
        // Lines going to the same terminal must not land inside the
        // progress line.
        const std::string progress = progress_line_;
        clear_progress();
        write_buffer();
        if (!progress.empty()) {
            progress_line_ = progress;
            draw_progress();
        }
    }

    /// Draws the newest progress line, once per drained batch rather than
    /// once per file.
    void refresh_progress()
    {
        if (progress_stale_) {
            draw_progress();
        }
    }

    [[nodiscard]] bool any_error() const noexcept { return any_error_; }

    /// True once standard output has refused the log for any reason but
    /// its reader's going.
    [[nodiscard]] bool output_failed() const noexcept { return output_ == Output::Failed; }

    /// True once the reader of standard output has gone, as a write found
    /// or `look_for_reader` saw.
    [[nodiscard]] bool reader_gone() const noexcept { return output_ == Output::ReaderGone; }

    /// Asks the platform, between writes, whether the reader of standard
    /// output has gone; true when it has.
    bool look_for_reader()
    {
        if (output_ == Output::Open && streams_.output_reader_gone != nullptr && streams_.output_reader_gone()) {
            output_ = Output::ReaderGone;
        }
        return reader_gone();
    }

private:
    enum class Output { Open, ReaderGone, Failed };

    static constexpr std::size_t kOutBufferSize = std::size_t{1} << 16;

    void write_out(const std::string& line)
    {
        out_ += line;
        out_ += '\n';
        if (out_.size() >= kOutBufferSize) {
            flush();
        }
    }

    void write_buffer()
    {
        // A stream that refuses bytes (a full disk, a reader gone) is given
        // no more: a log with a hole in it would read as whole. The run
        // still ends in order.
        if (output_ == Output::Open) {
            const std::error_code ec = streams_.write(platform::StdStream::Output, out_);
            if (ec == std::errc::broken_pipe) {
                output_ = Output::ReaderGone;
            } else if (ec) {
                output_ = Output::Failed;
                print_error(streams_, messages::log_not_written(messages::failure_cause(ec)));
            }
        }
        out_.clear();
    }

    void show_progress(const ProgressEvent& progress)
    {
        if (!streams_.progress_on_err || options_.events) {
            return;
        }
        progress_line_ = fmt::format(
            "{} {}/{} {}", format_percent(progress.current, progress.total), progress.current, progress.total,
            progress.current_file.empty() ? progress.status_text : tail_of(visible_text(progress.current_file), 60));
        progress_stale_ = true;
    }

    void draw_progress()
    {
        progress_stale_ = false;
        streams_.write(platform::StdStream::Error, erase_line() + progress_line_);
        drawn_width_ = text::display_width(progress_line_);
    }

    void clear_progress()
    {
        if (!progress_line_.empty()) {
            streams_.write(platform::StdStream::Error, erase_line());
            progress_line_.clear();
            progress_stale_ = false;
            drawn_width_ = 0;
        }
    }

    /// Back to the start of the line with the line drawn last erased.
    [[nodiscard]] std::string erase_line() const
    {
        if (streams_.progress_escapes) {
            return "\r\x1b[K";
        }
        std::string erase(drawn_width_ + 2, ' ');
        erase.front() = '\r';
        erase.back() = '\r';
        return drawn_width_ == 0 ? std::string("\r") : erase;
    }

    const Options& options_;
    const Streams& streams_;
    std::string out_;
    Output output_ = Output::Open;
    std::string progress_line_;
    std::size_t drawn_width_ = 0; ///< columns of the progress line now on the terminal
    bool progress_stale_ = false;
    bool any_error_ = false;
};

} // namespace

namespace {

/// The number N of "--jobs N": whole, and as many copies at once as a run
/// takes; nothing otherwise.
std::optional<std::size_t> jobs_from(std::string_view text)
{
    std::size_t jobs = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
    if (error != std::errc{} || end != text.data() + text.size() || !RunOptions::jobs_allowed(jobs)) {
        return std::nullopt;
    }
    return jobs;
}

} // namespace

ParsedArguments parse_arguments(const std::vector<std::string>& args)
{
    ParsedArguments parsed;
    std::vector<std::string> positional;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!options_ended && (arg == "--jobs" || arg.starts_with("--jobs="))) {
            const bool joined = arg.size() > 6;
            if (!joined && ++i == args.size()) {
                return {Action::Usage, {}};
            }
            const std::optional<std::size_t> jobs = jobs_from(joined ? std::string_view(arg).substr(7) : args[i]);
            if (!jobs) {
                return {Action::Usage, {}};
            }
            parsed.options.run.jobs = *jobs;
        } else if (!options_ended && arg == "--") {
            options_ended = true;
        } else if (!options_ended && arg == "--help") {
            return {Action::Help, {}};
        } else if (!options_ended && arg == "--version") {
            return {Action::Version, {}};
        } else if (!options_ended && arg == "--events") {
            parsed.options.events = true;
        } else if (!options_ended && arg == "--skip-identical") {
            parsed.options.run.skip_identical = true;
        } else if (!options_ended && arg.size() > 1 && arg[0] == '-') {
            return {Action::Usage, {}};
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) {
        return {Action::Usage, {}};
    }
    parsed.action = Action::Run;
    parsed.options.input = positional[0];
    parsed.options.output = positional[1];
    return parsed;
}

std::string help_text()
{
    return fmt::format("{}\n\n"
                       "Copies every image file under INPUT, flat, into OUTPUT. Files of the same\n"
                       "name get numbered names; nothing is ever overwritten.\n\n"
                       "  --events          write JSON Lines, one object per event, instead of the log\n"
                       "  --jobs N          copy N files at once (1 to {}); without it the number\n"
                       "                    follows the source; the names, the log and its order\n"
                       "                    are the same for every N\n"
                       "  --skip-identical  copy no file whose bytes OUTPUT already holds under any\n"
                       "                    name (a [건너뜀] line instead)\n"
                       "  --help            show this text\n"
                       "  --version         show the version\n\n"
                       "Exit status:\n"
                       "  0    done, without an error line\n"
                       "  1    some file or folder failed; the run could not go on (OUTPUT could\n"
                       "       not be created, or another run holds it) or stopped (the output\n"
                       "       drive full, read-only or gone); or the log could not be written\n"
                       "  2    wrong arguments, or paths refused before the run (a missing INPUT,\n"
                       "       an OUTPUT that is a file, the same folder twice)\n"
                       "  130  cancelled (Ctrl-C or SIGTERM; a second Ctrl-C ends at once)\n"
                       "  141  the reader of the output went away (SIGPIPE): the run stopped\n"
                       "       as on Ctrl-C\n",
                       USAGE, RunOptions::MAX_JOBS);
}

std::string event_json(const TaskEvent& item)
{
    Json json;
    if (const auto* record = std::get_if<LogMessage>(&item)) {
        json = Json{{"kind", "log"},
                    {"type", wire_name(record->type)},
                    {"label", label(record->type)},
                    {"message", valid(record->message)}};
    } else if (const auto* progress = std::get_if<ProgressEvent>(&item)) {
        json = Json{{"kind", "progress"},
                    {"current", progress->current},
                    {"total", progress->total},
                    {"status_text", valid(progress->status_text)},
                    {"current_file", valid(progress->current_file)}};
    } else if (const auto* stats = std::get_if<StatsEvent>(&item)) {
        json = Json{{"kind", "stats"}, {"stats", stats_json(stats->stats)}};
    } else {
        const auto& complete = std::get<CompleteEvent>(item);
        json = Json{{"kind", "complete"},
                    {"is_cancelled", complete.is_cancelled},
                    {"run_error", valid(complete.run_error)},
                    {"folder_error_count", complete.folder_error_count},
                    {"stats", stats_json(complete.stats)}};
    }
    return json.dump();
}

std::string log_line(const LogMessage& record)
{
    return fmt::format("[{}] {}", label(record.type), visible_text(record.message));
}

int run(const Options& options, const Streams& streams, const std::atomic<int>& interrupts)
{
    RequestOrMessage request = make_run_request(options.input, options.output, options.run);
    if (const auto* message = std::get_if<std::string>(&request)) {
        print_error(streams, *message);
        return EXIT_USAGE;
    }
    auto channel = std::make_shared<TaskEventChannel>();
    CopyController controller(channel);
    if (!controller.start(std::get<RunRequest>(std::move(request)))) {
        // The worker could not be started: the reason is on the channel.
        while (auto item = channel->try_take()) {
            if (const auto* record = std::get_if<LogMessage>(&*item)) {
                print_error(streams, record->message);
            }
        }
        return EXIT_ERRORS;
    }

    Printer printer(options, streams);
    bool cancel_requested = false;
    // Drained like the window's pump: everything waiting, then a short
    // sleep. Waiting on the channel instead would wake this thread for
    // every item the worker puts, three per file, and each wake costs the
    // worker a system call.
    constexpr auto kIdleSleep = std::chrono::milliseconds(20);
    constexpr auto kFlushInterval = std::chrono::milliseconds(200);
    auto last_flush = std::chrono::steady_clock::now();
    for (;;) {
        while (std::optional<TaskEvent> item = channel->try_take()) {
            printer.handle(*item);
            if (const auto* complete = std::get_if<CompleteEvent>(&*item)) {
                printer.finish(*complete);
                if (printer.reader_gone()) {
                    return EXIT_BROKEN_PIPE;
                }
                if (complete->is_cancelled || cancel_requested) {
                    return EXIT_CANCELLED;
                }
                return printer.any_error() || printer.output_failed() ? EXIT_ERRORS : EXIT_OK;
            }
        }
        printer.refresh_progress();
        // A reader that has gone cancels as Ctrl-C does: no new copy
        // starts, those under way land, nothing temporary stays.
        if (!cancel_requested && (interrupts.load() > 0 || printer.look_for_reader())) {
            controller.cancel();
            cancel_requested = true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - last_flush >= kFlushInterval) {
            printer.flush();
            last_flush = now;
        }
        std::this_thread::sleep_for(kIdleSleep);
    }
}

} // namespace pelmora::cli
