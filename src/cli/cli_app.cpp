#include "cli_app.hpp"

#include "console.hpp"
#include "controller.hpp"
#include "messages.hpp"
#include "paths.hpp"
#include "run_progress.hpp"
#include "run_questions.hpp"
#include "run_record.hpp"
#include "run_session.hpp"
#include "summary.hpp"
#include "text.hpp"
#include "undo.hpp"
#include "utils.hpp"
#include "visible_text.hpp"

#include <chrono>
#include <exception>
#include <fmt/format.h>
#include <mutex>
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
            failed_.note(*record);
            last_record_ = *record;
        } else if (streams_.progress_on_err && !options_.events) {
            show_progress(item);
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
            write_out(summary_after_log(summary_dialog(shown, failed_), last_record_));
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

    /// One line on standard error that the run has for the user, kept
    /// clear of the progress line.
    void note(std::string_view line)
    {
        const std::string progress = progress_line_;
        clear_progress();
        print_error(streams_, line);
        if (!progress.empty()) {
            progress_line_ = progress;
            draw_progress();
        }
    }

    /// One line after the summary, written out at once.
    void last_line(const std::string& line)
    {
        write_out(line);
        flush();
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

    /// The progress line as the window's bar and status line would show
    /// the same item.
    void show_progress(const TaskEvent& item)
    {
        const auto now = RunProgress::Clock::now();
        if (const auto* progress = std::get_if<ProgressEvent>(&item)) {
            announced_ = *progress;
            if (progress->total > 0) {
                run_progress_.copying(*progress, now);
            }
        } else if (const auto* stats = std::get_if<StatsEvent>(&item)) {
            run_progress_.finished(*stats, now);
        } else if (const auto* bytes = std::get_if<BytesEvent>(&item)) {
            run_progress_.in_flight(*bytes, now);
        } else if (const auto* scan = std::get_if<ScanProgressEvent>(&item)) {
            if (run_progress_.is_copying()) {
                return;
            }
            announced_.status_text = messages::scan_progress(scan->folders, scan->images);
        } else {
            return;
        }
        const std::string pace = run_progress_.pace_text(now);
        progress_line_ =
            fmt::format("{} {}/{}{} {}", run_progress_.percent_text(), announced_.current, announced_.total,
                        pace.empty() ? pace : fmt::format(" \u00b7 {}", pace),
                        announced_.current_file.empty() ? announced_.status_text
                                                        : tail_of(visible_text(announced_.current_file), 60));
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
    ProgressEvent announced_;     ///< the last progress event, for the lines between two of them
    RunProgress run_progress_;    ///< the run's bar, speed and time left
    std::size_t drawn_width_ = 0; ///< columns of the progress line now on the terminal
    bool progress_stale_ = false;
    bool any_error_ = false;
    FailedFiles failed_;                        ///< for the summary
    LogMessage last_record_{LogType::INFO, {}}; ///< what the summary follows
};

} // namespace

std::string event_json(const TaskEvent& item)
{
    Json json;
    if (const auto* record = std::get_if<LogMessage>(&item)) {
        json = Json{{"kind", "log"},
                    {"type", wire_name(record->type)},
                    {"label", label(record->type)},
                    {"message", valid(record->message)}};
        // A record of one file says where it came from and where it went,
        // so a reader need not take the message apart.
        if (!record->source.empty()) {
            json["source"] = valid(record->source);
            json["target"] = valid(record->target);
        }
        if (record->plan) {
            json["plan"] = true;
        }
    } else if (const auto* progress = std::get_if<ProgressEvent>(&item)) {
        json = Json{{"kind", "progress"},
                    {"current", progress->current},
                    {"total", progress->total},
                    {"status_text", valid(progress->status_text)},
                    {"current_file", valid(progress->current_file)},
                    {"bytes_done", progress->bytes_done},
                    {"bytes_total", progress->bytes_total}};
    } else if (const auto* stats = std::get_if<StatsEvent>(&item)) {
        json = Json{{"kind", "stats"}, {"stats", stats_json(stats->stats)}, {"bytes_done", stats->bytes_done}};
    } else if (const auto* question = std::get_if<QuestionEvent>(&item)) {
        // pelmora-cli answers its questions itself; no run of its own puts one.
        json = Json{{"kind", "question"},
                    {"question", question->question.kind == QuestionKind::SameFiles ? "same_files" : "space_short"}};
    } else if (const auto* scan = std::get_if<ScanProgressEvent>(&item)) {
        // The kind keeps the name scripts read.
        json = Json{{"kind", "search"}, {"folders", scan->folders}, {"images", scan->images}};
    } else if (const auto* bytes = std::get_if<BytesEvent>(&item)) {
        json = Json{{"kind", "bytes"}, {"bytes_done", bytes->bytes_done}, {"bytes_total", bytes->bytes_total}};
    } else {
        const auto& complete = std::get<CompleteEvent>(item);
        json = Json{{"kind", "complete"},
                    {"is_cancelled", complete.is_cancelled},
                    {"run_error", valid(complete.run_error)},
                    {"folder_error_count", complete.folder_error_count},
                    {"system_folders_left_out", complete.left_out.folders()},
                    {"apple_double_left_out", complete.left_out.apple_double_files},
                    {"stats", stats_json(complete.stats)}};
        if (complete.plan) {
            json["plan"] = true;
            json["needed_space"] = complete.needed_space;
            json["free_space"] = complete.free_space ? Json(*complete.free_space) : Json(nullptr);
        }
    }
    return json.dump();
}

std::string log_line(const LogMessage& record)
{
    return fmt::format("[{}] {}", label(record.type), visible_text(record.message));
}

std::string summary_after_log(const SummaryDialog& summary, const LogMessage& closing)
{
    const bool repeated =
        !summary.lines.empty() && (closing.type == LogType::CANCEL ||
                                   (closing.type == LogType::DONE && summary.lines.front().text == closing.message));
    if (!repeated) {
        return summary.text;
    }
    std::string text;
    for (auto line = summary.lines.begin() + 1; line != summary.lines.end(); ++line) {
        text += line->text;
        if (line + 1 != summary.lines.end()) {
            text += '\n';
        }
    }
    return text;
}

namespace {

/// Where the run's record goes: `--record FILE`, else a new file of the
/// user's folder of records.
RecordPlace record_place(const Options& options)
{
    if (!options.record.empty()) {
        return {.file = path_from_user_text(options.record)};
    }
    return {.folder = platform::run_records_folder()};
}

/// After the run: where its record is, or why it could not be written
/// (then false).
bool show_record(const RecordEnd& record, const Options& options, const Streams& streams, Printer& printer)
{
    if (!record.failure.empty()) {
        print_error(streams, record.failure);
        return false;
    }
    if (!record.file.empty() && !options.events) {
        printer.last_line(visible_text(messages::record_written(display_text(record.file))));
    }
    return true;
}

/// pelmora-cli's answers to a run's questions, with nobody to ask: a hint
/// instead of asking whether to skip identical files (all are copied), and
/// a refusal of copies that would not fit, unless told not to check. The
/// lines wait for the thread that writes, so none lands inside the
/// progress line.
class CliQuestions final : public RunQuestions {
public:
    explicit CliQuestions(bool check_space) : check_space_(check_space) {}

    Answer ask(const Question& question, const CancelFlag&) override
    {
        if (question.kind == QuestionKind::SameFiles) {
            note(messages::same_files_hint(static_cast<std::size_t>(question.same_count)));
            return Answer::No;
        }
        if (!check_space_) {
            return Answer::Yes;
        }
        note(messages::space_short_refused(format_size(static_cast<std::int64_t>(question.needed_bytes)),
                                           format_size(static_cast<std::int64_t>(question.free_bytes))));
        refused_.store(true);
        return Answer::Cancel;
    }

    std::vector<std::string> take_notes()
    {
        const std::lock_guard lock(mutex_);
        return std::exchange(notes_, {});
    }

    /// True once the run was refused for want of space.
    [[nodiscard]] bool refused() const noexcept { return refused_.load(); }

private:
    void note(std::string line)
    {
        const std::lock_guard lock(mutex_);
        notes_.push_back(std::move(line));
    }

    const bool check_space_;
    std::mutex mutex_;
    std::vector<std::string> notes_;
    std::atomic<bool> refused_{false};
};

/// Checks the paths and starts the run's session; the exit status when the
/// run did not start. `no_record` is what the log says first when the run
/// keeps no record.
std::optional<int> start_run(RunSession& session, const Options& options, const Streams& streams,
                             std::string& no_record, const std::shared_ptr<CliQuestions>& questions)
{
    RequestOrMessage request =
        make_run_request(path_from_user_text(options.input), path_from_user_text(options.output), options.run);
    if (const auto* message = std::get_if<std::string>(&request)) {
        print_error(streams, *message);
        return kExitUsage;
    }
    const SessionStart started =
        session.start(std::get<RunRequest>(std::move(request)), record_place(options), questions);
    if (started.state == SessionStart::State::Refused) {
        print_error(streams, started.message);
        return kExitUsage;
    }
    no_record = started.message;
    if (started.state == SessionStart::State::NotStarted) {
        // The worker could not be started: the reason is on the channel.
        while (auto item = session.channel().try_take()) {
            if (const auto* record = std::get_if<LogMessage>(&*item)) {
                print_error(streams, record->message);
            }
        }
        return kExitErrors;
    }
    return std::nullopt;
}

} // namespace

int run(const Options& options, const Streams& streams, const std::atomic<int>& interrupts)
{
    auto channel = std::make_shared<TaskEventChannel>();
    CopyController controller(channel);
    RunSession session(controller);
    std::string no_record;
    auto questions = std::make_shared<CliQuestions>(!options.no_space_check);
    if (const std::optional<int> refused = start_run(session, options, streams, no_record, questions)) {
        return *refused;
    }

    Printer printer(options, streams);
    if (!no_record.empty()) {
        // First: the run that follows cannot be undone.
        printer.handle(LogMessage{LogType::ERROR, no_record});
    }
    bool record_failed = false;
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
            // A note was made before the items that follow it were put.
            for (const std::string& note : questions->take_notes()) {
                printer.note(note);
            }
            printer.handle(*item);
            if (const auto* complete = std::get_if<CompleteEvent>(&*item)) {
                printer.finish(*complete);
                record_failed = !show_record(session.end(), options, streams, printer) || record_failed;
                if (printer.reader_gone()) {
                    return kExitBrokenPipe;
                }
                if (questions->refused()) {
                    return kExitUsage;
                }
                if (complete->is_cancelled || cancel_requested) {
                    return kExitCancelled;
                }
                return printer.any_error() || printer.output_failed() || record_failed ? kExitErrors : kExitOk;
            }
        }
        printer.refresh_progress();
        // A reader that has gone cancels as Ctrl-C does: no new copy
        // starts, those under way land, nothing temporary stays.
        if (!cancel_requested && (interrupts.load() > 0 || printer.look_for_reader())) {
            session.cancel();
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

namespace {

/// Lists what the undo did with each file and how it ended.
void print_undo(const UndoResult& result, Printer& printer)
{
    const auto line = [&printer](LogType type, const std::string& message) {
        printer.handle(LogMessage{type, message});
    };
    for (const std::filesystem::path& path : result.trashed) {
        line(LogType::SUCCESS, messages::undo_trashed(display_text(path)));
    }
    for (const std::filesystem::path& path : result.changed) {
        line(LogType::SKIP, messages::undo_changed(display_text(path)));
    }
    for (const std::filesystem::path& path : result.missing) {
        line(LogType::SKIP, messages::undo_missing(display_text(path)));
    }
    const bool refused = result.state == UndoResult::State::Refused;
    for (const UndoResult::Failure& failure : result.failed) {
        line(LogType::ERROR, refused ? messages::undo_no_trash(display_text(failure.path), failure.cause)
                                     : messages::undo_not_trashed(display_text(failure.path), failure.cause));
    }
    if (result.folder_trashed) {
        line(LogType::SUCCESS, messages::undo_folder_trashed(display_text(result.output)));
    }
    const std::size_t kept = result.changed.size() + result.missing.size() + result.failed.size();
    switch (result.state) {
    case UndoResult::State::Refused: line(LogType::ERROR, std::string(messages::undo_refused())); break;
    case UndoResult::State::Cancelled:
        line(LogType::CANCEL, messages::undo_cancelled(result.trashed.size(), result.left));
        break;
    case UndoResult::State::PartlyUndone:
        line(LogType::ERROR, messages::undo_partly_done(result.trashed.size(), result.failed.size()));
        break;
    case UndoResult::State::Undone:
    case UndoResult::State::AlreadyUndone: line(LogType::DONE, messages::undo_done(result.trashed.size(), kept)); break;
    }
}

/// The undo on a thread of its own, so that an interrupt stops it between
/// two files, as it stops a run.
UndoResult undo_until_interrupted(const std::filesystem::path& file, const std::atomic<int>& interrupts)
{
    UndoResult result;
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    {
        std::jthread worker([&](std::stop_token stop) {
            try {
                result = undo_run(file, CancelFlag(std::move(stop)));
            } catch (...) {
                failure = std::current_exception();
            }
            done.store(true);
        });
        while (!done.load()) {
            if (interrupts.load() > 0) {
                worker.request_stop();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return result;
}

} // namespace

int undo(const Options& options, const Streams& streams, const std::atomic<int>& interrupts)
{
    const std::filesystem::path file = path_from_user_text(options.undo);
    UndoResult result;
    try {
        result = undo_until_interrupted(file, interrupts);
    } catch (const RecordError& e) {
        print_error(streams, e.what());
        return kExitUsage;
    }
    Printer printer(options, streams);
    if (result.state == UndoResult::State::AlreadyUndone) {
        printer.handle(LogMessage{LogType::INFO, messages::already_undone(display_text(file))});
        printer.flush();
        return kExitOk;
    }
    print_undo(result, printer);
    printer.flush();
    if (!result.note_failure.empty()) {
        print_error(streams, messages::record_not_written(display_text(file), result.note_failure));
    }
    if (result.state == UndoResult::State::Cancelled) {
        return kExitCancelled;
    }
    const bool kept = !result.changed.empty() || !result.missing.empty() || !result.failed.empty();
    return kept || !result.note_failure.empty() || printer.output_failed() ? kExitErrors : kExitOk;
}

} // namespace pelmora::cli
