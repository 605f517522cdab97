#include "presenter.hpp"

#include "answer_slot.hpp"
#include "config.hpp"
#include "messages.hpp"
#include "paths.hpp"
#include "run_questions.hpp"
#include "utils.hpp"
#include "visible_text.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace pelmora {

namespace fs = std::filesystem;

namespace {

Notice notice_of(SummaryDialog dialog)
{
    return Notice{dialog.kind, std::move(dialog.title), std::move(dialog.text)};
}

} // namespace

std::optional<Notice> WindowPresenter::start_copy(CopyController& controller, std::string_view input_text,
                                                  std::string_view output_text, const RunOptions& options)
{
    // One run at a time, and none while an undo moves files out of the
    // output folder; the window's inputs are locked then as well.
    if (!state().inputs_enabled()) {
        return std::nullopt;
    }
    const TypedPath input_path = interpret_typed_path(input_text, home_);
    const TypedPath output_path = interpret_typed_path(output_text, home_);
    for (const TypedPath* path : {&input_path, &output_path}) {
        if (!path->whole) {
            return Notice{DialogKind::Error, std::string(messages::error_title()),
                          visible_text(messages::relative_path_refused(display_text(path->path)))};
        }
    }
    return start_run(controller, input_path.path, output_path.path, options);
}

std::optional<Notice> WindowPresenter::start_run(CopyController& controller, const fs::path& input_dir,
                                                 const fs::path& output_dir, const RunOptions& options)
{
    if (!state().inputs_enabled()) {
        return std::nullopt;
    }
    RequestOrMessage request = make_run_request(input_dir, output_dir, options);
    if (const auto* message = std::get_if<std::string>(&request)) {
        // The message quotes the typed paths, which may hold anything.
        return Notice{DialogKind::Error, std::string(messages::error_title()), visible_text(*message)};
    }
    clear_for_run();
    RunRequest& accepted = std::get<RunRequest>(request);
    const FieldTexts used{display_text(accepted.input_dir), display_text(accepted.output_dir)};
    PlannedRun planned{accepted.input_dir, accepted.output_dir, options};
    planned.options.plan = false;
    // The window asks its questions through the channel, and the pump
    // brings them.
    const SessionStart started = session_.emplace(controller)
                                     .start(std::move(accepted), RecordPlace{.folder = records_},
                                            std::make_shared<ChannelQuestions>(controller.channel()));
    if (!started.message.empty()) {
        // The run goes on without its record, as pelmora-cli's does, and
        // the log says first that it cannot be undone.
        log_.add(LogLine{LogType::ERROR, visible_text(started.message)});
    }
    if (started.state == SessionStart::State::Started) {
        field_texts_ = used;
        planned_.reset();
        if (options.plan) {
            planned_ = std::move(planned);
        }
    } else {
        session_.reset();
        undo_.run_ended();
        state_.running = false;
        state_.window_title = window_title(false, 0);
    }
    return std::nullopt;
}

void WindowPresenter::clear_for_run()
{
    // The status keeps what it said, the undo's as well, until the run's
    // first progress event.
    std::string status = state().status_text;
    undo_.run_started();
    state_ = WindowState{};
    state_.status_text = std::move(status);
    state_.running = true;
    state_.window_title = window_title(true, 0);
    progress_.reset();
    copy_status_.clear();
    log_.clear();
    summary_.reset();
    failed_ = {};
}

WindowState WindowPresenter::state() const
{
    WindowState shown = state_;
    shown.undo_available = undo_.available();
    shown.undoing = undo_.busy();
    if (const std::optional<std::string_view> status = undo_.status()) {
        shown.status_text = *status;
    }
    return shown;
}

std::optional<Notice> WindowPresenter::start_plan(CopyController& controller, std::string_view input_text,
                                                  std::string_view output_text, RunOptions options)
{
    options.plan = true;
    return start_copy(controller, input_text, output_text, options);
}

std::optional<Notice> WindowPresenter::start_planned_run(CopyController& controller)
{
    if (!planned_) {
        return std::nullopt;
    }
    const PlannedRun planned = *planned_;
    return start_run(controller, planned.input_dir, planned.output_dir, planned.options);
}

void WindowPresenter::close_record(const RecordEnd& record, Notice& summary)
{
    if (!record.failure.empty()) {
        log_.add(LogLine{LogType::ERROR, visible_text(record.failure)});
    }
    summary.record = record.file;
    undo_.set_record(record.undoable ? record.file : fs::path());
}

void WindowPresenter::cancel_copy()
{
    if (!state_.cancel_enabled() || !session_) {
        return;
    }
    state_.cancel_requested = true;
    state_.status_text = messages::status_cancelling();
    new_question_.reset();
    session_->cancel();
}

std::optional<QuestionBox> WindowPresenter::take_question()
{
    return std::exchange(new_question_, std::nullopt);
}

void WindowPresenter::answer_question(Answer answer)
{
    if (session_) {
        session_->answer(answer);
    }
    new_question_.reset();
}

QuestionBox question_box(const Question& question)
{
    if (question.kind == QuestionKind::SpaceShort) {
        return {question.kind, std::string(messages::space_short_title()),
                messages::space_short(format_size(static_cast<std::int64_t>(question.needed_bytes)),
                                      format_size(static_cast<std::int64_t>(question.free_bytes))),
                std::string(messages::space_short_answers())};
    }
    return {question.kind, std::string(messages::same_files_title()),
            messages::same_files_question(static_cast<std::size_t>(question.same_count)),
            std::string(messages::same_files_answers())};
}

void WindowPresenter::handle_event(TaskEvent item)
{
    std::visit(
        [this](auto& event) {
            using Event = std::decay_t<decltype(event)>;
            if constexpr (std::is_same_v<Event, LogMessage>) {
                failed_.note(event);
                // The record's texts are moved into its line: a large run
                // shows one per file.
                std::string& file = event.target.empty() ? event.source : event.target;
                log_.add(LogLine{.type = event.type,
                                 .text = visible_text(std::move(event.message)),
                                 .file = std::move(file),
                                 .plan = event.plan});
            } else if constexpr (std::is_same_v<Event, ProgressEvent>) {
                show_progress(event);
            } else if constexpr (std::is_same_v<Event, StatsEvent>) {
                const CopyStats& stats = event.stats;
                state_.counters = {stats.search_count, stats.success_count, stats.rename_count, stats.skip_count,
                                   stats.fail_count};
                if (progress_.is_copying()) {
                    const Clock::time_point now = clock_();
                    progress_.finished(event, now);
                    show_copying(now, false);
                }
            } else if constexpr (std::is_same_v<Event, CompleteEvent>) {
                finish(event);
            } else if constexpr (std::is_same_v<Event, QuestionEvent>) {
                if (state_.running && session_ && event.reply) {
                    session_->asked(event.reply);
                    new_question_ = question_box(event.question);
                    // The scan is over; the run waits for the user.
                    state_.scanning = false;
                    state_.status_text = messages::status_asking();
                } else if (event.reply) {
                    event.reply->give(Answer::Cancel); // no run of this window asks
                }
            } else if constexpr (std::is_same_v<Event, ScanProgressEvent>) {
                show_scan(event);
            } else if constexpr (std::is_same_v<Event, BytesEvent>) {
                if (progress_.is_copying()) {
                    const Clock::time_point now = clock_();
                    progress_.in_flight(event, now);
                    show_copying(now, false);
                }
            }
        },
        item);
}

void WindowPresenter::show_progress(const ProgressEvent& event)
{
    state_.current_file = event.current_file.empty() ? std::string("-") : visible_text(event.current_file);
    // Until a run knows how many files it will copy it is scanning; a
    // progress event outside a run (none is posted) draws no busy bar.
    state_.scanning = state_.running && event.total <= 0;
    if (event.total > 0) {
        copy_status_ = event.status_text;
        const Clock::time_point now = clock_();
        progress_.copying(event, now);
        show_copying(now, true);
        return;
    }
    state_.status_text = event.status_text;
    state_.percent_text = "0.0%";
    state_.progress = 0;
    state_.window_title = window_title(state_.running, 0);
}

void WindowPresenter::show_scan(const ScanProgressEvent& event)
{
    // A sample that comes after the scan has ended tells nothing new.
    if (state_.scanning) {
        state_.status_text = messages::scan_progress(event.folders, event.images);
    }
}

void WindowPresenter::show_copying(Clock::time_point now, bool announced)
{
    state_.progress = progress_.steps();
    state_.percent_text = progress_.percent_text();
    state_.window_title = window_title(state_.running, progress_.whole_percent());
    if (state_.cancel_requested && !announced) {
        // `messages::status_cancelling` stays until a file's own progress
        // replaces it.
        return;
    }
    const std::string pace = progress_.pace_text(now);
    state_.status_text = pace.empty() ? copy_status_ : fmt::format("{} \u00b7 {}", copy_status_, pace);
}

void WindowPresenter::finish(const CompleteEvent& event)
{
    // A question still open has no run left to answer.
    answer_question(Answer::Cancel);
    state_.running = false;
    state_.cancel_requested = false;
    state_.scanning = false;
    state_.status_text = event.is_cancelled ? messages::status_cancelled()
                         : event.plan       ? messages::status_plan_done()
                                            : messages::status_done();
    state_.current_file = "-";
    state_.window_title = window_title(false, 0);
    // The error that ended the run may name a path: it is shown as every
    // other name is, on one line and in its own order.
    CompleteEvent shown = event;
    shown.run_error = visible_text(event.run_error);
    SummaryDialog dialog = summary_dialog(shown, failed_);
    add_summary_lines(dialog, event.plan);
    summary_ = notice_of(std::move(dialog));
    summary_->offers_copy = event.plan && !event.is_cancelled && event.run_error.empty() && planned_.has_value();
    const RecordEnd record = session_ ? session_->end() : RecordEnd{};
    undo_.run_ended();
    // A plan keeps no record: the last run stays the one to undo.
    if (!event.plan) {
        close_record(record, *summary_);
    }
}

/// The summary stays in the log as its last lines once its dialog is
/// closed; a failed file's line there opens its folder like its record.
void WindowPresenter::add_summary_lines(const SummaryDialog& dialog, bool plan)
{
    for (const SummaryLine& line : dialog.lines) {
        log_.add(LogLine{.type = LogType::INFO, .text = line.text, .file = line.file, .summary = true, .plan = plan});
    }
}

std::optional<Notice> WindowPresenter::take_summary()
{
    return std::exchange(summary_, std::nullopt);
}

std::optional<FieldTexts> WindowPresenter::take_field_texts()
{
    return std::exchange(field_texts_, std::nullopt);
}

std::string window_title(bool running, int percent)
{
    if (!running) {
        return std::string(APP_TITLE);
    }
    return fmt::format("{}% \u2014 {}", percent, APP_TITLE);
}

} // namespace pelmora
