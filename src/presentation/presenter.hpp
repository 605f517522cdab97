#pragma once
// What the window shows of its runs, worked out without a window: each item
// a run posts and each request of the user becomes texts, counters,
// progress, the state of the controls, new log lines and the message box to
// open. The window only draws this state, so everything here is tested
// without a display. The presenter keeps the run's state and wires the
// rest: the run's session (`RunSession`), its log (`RunLog`) and the undo
// of the last run (`UndoAction`).

#include "config.hpp"
#include "controller.hpp"
#include "file_stamp.hpp"
#include "messages.hpp"
#include "models.hpp"
#include "notice.hpp"
#include "run_log.hpp"
#include "run_progress.hpp"
#include "run_session.hpp"
#include "summary.hpp"
#include "typed_path.hpp"
#include "undo_action.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

/// The five counters, in the order of their boxes.
enum class Counter { Search, Success, Rename, Skip, Fail };
inline constexpr std::size_t kCounterCount = 5;

struct WindowState {
    std::string status_text = std::string(messages::status_idle());
    std::string current_file = "-";
    std::string percent_text = "0.0%";
    int progress = 0;      ///< 0 to kProgressSteps
    bool scanning = false; ///< a busy indicator instead of the bar: the count is not known yet
    std::array<std::int64_t, kCounterCount> counters{};
    bool running = false;
    bool cancel_requested = false;
    std::string window_title = std::string(APP_TITLE);
    /// The window's last run kept a record of files it created that no
    /// undo has been noted in.
    bool undo_available = false;
    /// An undo is looked into, asked about or carried out.
    bool undoing = false;

    /// Entries, browse buttons, the start button and the run's options: no
    /// run starts while an undo moves files out of the output folder.
    [[nodiscard]] bool inputs_enabled() const noexcept { return !running && !undoing; }
    [[nodiscard]] bool cancel_enabled() const noexcept { return running && !cancel_requested; }
    /// The undo button (`messages::undo_last_run`).
    [[nodiscard]] bool undo_enabled() const noexcept { return undo_available && !running && !undoing; }

    friend bool operator==(const WindowState&, const WindowState&) = default;
};

/// A question of the run as the window asks it: which one (the window
/// picks the buttons by it), its title, its text and what the answers do.
struct QuestionBox {
    QuestionKind kind = QuestionKind::SameFiles;
    std::string title;
    std::string text;
    std::string detail;

    friend bool operator==(const QuestionBox&, const QuestionBox&) = default;
};

/// What the window asks for a question of the run.
QuestionBox question_box(const Question& question);

/// The folders a start hands to the run, as the fields then show them.
struct FieldTexts {
    std::string input;
    std::string output;

    friend bool operator==(const FieldTexts&, const FieldTexts&) = default;
};

class WindowPresenter {
public:
    using Clock = RunProgress::Clock;

    /// `home` is what "~" at the start of a field stands for; each run's
    /// record goes into `records`, the user's folder of records, as for
    /// pelmora-cli; `clock` tells when an item is shown, which the speed
    /// and the time left are measured by.
    explicit WindowPresenter(std::filesystem::path home = {},
                             std::filesystem::path records = platform::run_records_folder(),
                             std::function<Clock::time_point()> clock = Clock::now)
        : home_(std::move(home)), records_(std::move(records)), clock_(std::move(clock))
    {
    }

    /// What the window shows now: the run's state, with the undo's.
    [[nodiscard]] WindowState state() const;

    /// The start button (`messages::start_copy`): makes the typed paths and
    /// the user's `options` (the check boxes) into a request (an error
    /// notice when they are refused, and nothing changes), clears the
    /// display, locks the inputs and starts the run. A start the controller
    /// refuses unlocks them again.
    std::optional<Notice> start_copy(CopyController& controller, std::string_view input_text,
                                     std::string_view output_text, const RunOptions& options = {});

    /// The plan button (`messages::plan_button`): as `start_copy`, for a plan of
    /// the run (`RunOptions::plan`) that copies nothing. Its folders and
    /// options are kept for `start_planned_run`.
    std::optional<Notice> start_plan(CopyController& controller, std::string_view input_text,
                                     std::string_view output_text, RunOptions options = {});

    /// `messages::start_copy` in a plan's summary: the run of the last plan,
    /// with its folders and options; nothing happens when no plan was
    /// started.
    std::optional<Notice> start_planned_run(CopyController& controller);

    /// The cancel button (`messages::cancel_copy`; also Escape, and the close
    /// question answered yes).
    void cancel_copy();

    /// Shows one item of the channel; its texts are taken over.
    void handle_event(TaskEvent item);

    /// The summary of a run that has just ended, once.
    std::optional<Notice> take_summary();
    /// The folders of a start the run accepted, once: the fields show them.
    std::optional<FieldTexts> take_field_texts();

    /// A question the run waits on, once, as it arrives.
    std::optional<QuestionBox> take_question();
    /// The user's answer to the open question; nothing when none is open.
    void answer_question(Answer answer);
    /// True from a question's arrival to its answer or the run's end.
    [[nodiscard]] bool question_open() const noexcept { return session_ && session_->question_open(); }

    /// The log of the run the window shows.
    [[nodiscard]] RunLog& log() noexcept { return log_; }
    [[nodiscard]] const RunLog& log() const noexcept { return log_; }
    /// The undo of the window's last run, which its runs keep up to date.
    [[nodiscard]] UndoAction& undo() noexcept { return undo_; }

private:
    /// The run of two folders read from the fields (or kept by a plan),
    /// started as `start_copy` says.
    std::optional<Notice> start_run(CopyController& controller, const std::filesystem::path& input_dir,
                                    const std::filesystem::path& output_dir, const RunOptions& options);
    /// The display of a run about to start: counters, progress and log
    /// cleared, the inputs locked.
    void clear_for_run();
    void show_progress(const ProgressEvent& event);
    void show_scan(const ScanProgressEvent& event);
    /// The bar, percentage, title and status line from `progress_` at
    /// `now`; the status line only when `announced` (a file's own progress
    /// event) or while no cancellation is asked for.
    void show_copying(Clock::time_point now, bool announced);
    void finish(const CompleteEvent& event);
    void add_summary_lines(const SummaryDialog& dialog, bool plan);
    /// The `record` of a run that has just ended: offered by its summary,
    /// and to the undo when the run created files.
    void close_record(const RecordEnd& record, Notice& summary);

    std::filesystem::path home_;
    std::filesystem::path records_;
    std::optional<RunSession> session_; ///< of the run going or last ended
    RunLog log_;
    UndoAction undo_;
    std::function<Clock::time_point()> clock_;
    /// Without the undo's part, which `state` adds.
    WindowState state_;
    RunProgress progress_;
    std::string copy_status_; ///< the status text of the file being copied, without the pace
    std::optional<Notice> summary_;
    FailedFiles failed_; ///< the run's, for its summary
    std::optional<FieldTexts> field_texts_;
    /// The folders and options of the last plan started.
    struct PlannedRun {
        std::filesystem::path input_dir;
        std::filesystem::path output_dir;
        RunOptions options;
    };
    std::optional<PlannedRun> planned_;
    std::optional<QuestionBox> new_question_;
};

/// "Pelmora" while idle; "37% — Pelmora" during a run, the percent the bar
/// stands at.
std::string window_title(bool running, int percent);

} // namespace pelmora
