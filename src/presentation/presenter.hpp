#pragma once
// What the window shows, worked out without a window: each item a run posts
// and each request of the user becomes texts, counters, progress, the state
// of the controls, new log lines and the message box to open. The window
// only draws this state, so everything here is tested without a display.

#include "config.hpp"
#include "controller.hpp"
#include "file_stamp.hpp"
#include "messages.hpp"
#include "models.hpp"
#include "notice.hpp"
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

/// One line of the log: its kind (the coloured "[label] " prefix) and the
/// message as shown, one line whatever the name held.
struct LogLine {
    LogType type = LogType::INFO;
    std::string text;
    /// The file the line is about (UTF-8): its copy (or the identical
    /// file), the source where there is no copy; empty for a line of no
    /// single file.
    std::string file{};
    /// A line of the closing summary, kept as the log's last lines: it has
    /// no "[label] " prefix, and is no failure of its own.
    bool summary = false;
    /// A line of a plan: what a run would do; drawn in a colour of its own.
    bool plan = false;

    /// The folder `file` is in; empty for a line of no single file.
    [[nodiscard]] std::filesystem::path folder() const;

    friend bool operator==(const LogLine&, const LogLine&) = default;
};

/// Rows of the log's view (see `WindowPresenter::shown_line`): [first, last).
struct RowRange {
    std::size_t first = 0;
    std::size_t last = 0;

    friend bool operator==(const RowRange&, const RowRange&) = default;
};

/// The five counters, in the order of their boxes.
enum class Counter { Search, Success, Rename, Skip, Fail };
inline constexpr std::size_t kCounterCount = 5;

struct WindowState {
    std::string status_text = std::string(messages::status_idle());
    std::string current_file = "-";
    std::string percent_text = "0.0%";
    int progress = 0;       ///< 0 to kProgressSteps
    bool searching = false; ///< a busy indicator instead of the bar: the count is not known yet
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

    [[nodiscard]] const WindowState& state() const noexcept { return state_; }

    /// The start button (`messages::start_copy`): makes the typed paths and
    /// the user's `options` (the check boxes) into a request (an error notice when they are
    /// refused, and nothing changes), clears the display, locks the inputs
    /// and starts the run. A start the controller refuses unlocks them again.
    std::optional<Notice> start_copy(CopyController& controller, std::string_view input_text,
                                     std::string_view output_text, const RunOptions& options = {});

    /// The plan button (`messages::preview`): as `start_copy`, for a plan of the run (`RunOptions::plan`)
    /// that copies nothing. Its folders and options are kept for
    /// `start_planned_copy`.
    std::optional<Notice> start_preview(CopyController& controller, std::string_view input_text,
                                        std::string_view output_text, RunOptions options = {});

    /// `messages::start_copy` in a plan's summary: the run of the last plan, with its
    /// folders and options; nothing happens when no plan was started.
    std::optional<Notice> start_planned_copy(CopyController& controller);

    /// The cancel button (`messages::cancel_copy`; also Escape, and the close question answered yes).
    void cancel_copy();

    /// Shows one item of the channel; its texts are taken over.
    void handle_event(TaskEvent item);

    /// The rows the view has gained since the last call, oldest first,
    /// counted from 0 again after the view was cleared. Nothing is copied:
    /// the view reads them with `shown_line`.
    RowRange take_new_rows() noexcept;
    /// True once after the view was cleared: by a start, or by the filter.
    bool take_log_cleared() noexcept;
    /// The summary of a run that has just ended, once.
    std::optional<Notice> take_summary();
    /// The folders of a start the run accepted, once: the fields show them.
    std::optional<FieldTexts> take_field_texts();

    /// The undo button: looks, off the GUI thread, at what undoing the
    /// window's last run would do; `poll_undo` then brings the question
    /// with its counts, or a notice where there is nothing to ask.
    void request_undo();
    /// The answer to the question: yes undoes the run off the GUI thread,
    /// and `poll_undo` then brings what it did.
    void answer_undo(bool yes);
    /// Takes the end of the look or of the undo once it has come; true
    /// when the state changed. Called by each pass of the pump.
    bool poll_undo();
    std::optional<YesNoQuestion> take_undo_question() { return undo_.take_question(); }
    std::optional<Notice> take_undo_notice() { return undo_.take_notice(); }
    /// A question the run waits on, once, as it arrives.
    std::optional<QuestionBox> take_question();
    /// The user's answer to the open question; nothing when none is open.
    void answer_question(Answer answer);
    /// True from a question's arrival to its answer or the run's end.
    [[nodiscard]] bool question_open() const noexcept { return session_ && session_->question_open(); }

    /// `messages::failures_only`: the log shows the lines of failures only, or all again.
    /// The view is cleared and given the lines it shows now.
    void set_failures_only(bool on);
    [[nodiscard]] bool failures_only() const noexcept { return failures_only_; }
    /// The line at `row` of the view, as the filter shows it; null past its end.
    [[nodiscard]] const LogLine* shown_line(std::size_t row) const noexcept;
    /// `messages::save_log`: every line of the run, whatever the view shows, as
    /// UTF-8 text in `file` (the system's own line ends); a notice when
    /// it could not be written.
    [[nodiscard]] std::optional<Notice> save_log(const std::filesystem::path& file) const;

private:
    /// The run of two folders read from the fields (or kept by a plan),
    /// started as `start_copy` says.
    std::optional<Notice> start_run(CopyController& controller, const std::filesystem::path& input_dir,
                                    const std::filesystem::path& output_dir, const RunOptions& options);
    /// The display of a run about to start: counters, progress and log
    /// cleared, the inputs locked.
    void clear_for_run();
    void show_progress(const ProgressEvent& event);
    void show_search(const SearchProgressEvent& event);
    /// The bar, percentage, title and status line from `progress_` at
    /// `now`; the status line only when `announced` (a file's own progress
    /// event) or while no cancellation is asked for.
    void show_copying(Clock::time_point now, bool announced);
    void finish(const CompleteEvent& event);
    void add_line(LogLine line);
    [[nodiscard]] std::size_t shown_count() const noexcept;
    void add_summary_lines(const SummaryDialog& dialog, bool plan);
    /// The `record` of a run that has just ended: offered by its summary,
    /// and to the undo when the run created files.
    void close_record(const RecordEnd& record, Notice& summary);
    void sync_undo_state();

    std::filesystem::path home_;
    std::filesystem::path records_;
    std::optional<RunSession> session_; ///< of the run going or last ended
    UndoAction undo_;
    std::string status_before_undo_;
    std::function<Clock::time_point()> clock_;
    WindowState state_;
    RunProgress progress_;
    std::string copy_status_;             ///< the status text of the file being copied, without the pace
    std::vector<LogLine> run_log_;        ///< every line of the run
    std::vector<std::size_t> shown_rows_; ///< the lines of `run_log_` in the view, when filtered
    std::size_t taken_rows_ = 0;          ///< the view's rows `take_new_rows` has handed out
    bool log_cleared_ = false;
    bool failures_only_ = false;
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

/// Whether the log shows a line with only the failures shown
/// (`messages::failures_only`).
[[nodiscard]] bool is_failure(const LogLine& line) noexcept;

/// "Pelmora" while idle; "37% — Pelmora" during a run, the percent the bar
/// stands at.
std::string window_title(bool running, int percent);

/// What the button `messages::open_output_folder` comes to: a notice, or the folder to show.
struct OutputFolderRequest {
    std::optional<Notice> notice;
    std::filesystem::path folder;
};
OutputFolderRequest output_folder_request(std::string_view output_text);

/// Said when the desktop would not show the output `folder`: `reason` as
/// the opener gave it, or a guess (no file manager, or the shell refused)
/// when it gave none.
Notice output_folder_not_opened(const std::filesystem::path& folder, std::string_view reason = {});

/// What the summary's `messages::open_record` comes to: a notice when the record is
/// gone, else nothing and the record is opened.
std::optional<Notice> record_request(const std::filesystem::path& record);

/// Said when the desktop would not open the `record`: `reason` as the
/// opener gave it, or a guess when it gave none.
Notice record_not_opened(const std::filesystem::path& record, std::string_view reason = {});

/// What double-clicking a line of the log comes to: a notice, or the
/// folder to show.
OutputFolderRequest line_folder_request(const LogLine* line);

/// Said when the desktop would not show the `folder` of a log's line;
/// `reason` as for `output_folder_not_opened`.
Notice folder_not_opened(const std::filesystem::path& folder, std::string_view reason = {});

} // namespace pelmora
