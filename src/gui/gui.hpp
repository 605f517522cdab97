#pragma once
// The main window: its widgets, the actions behind its buttons and the pump
// that shows what a run posts on the task event channel. What it shows
// is worked out by the presenter; the window only draws that state.

#include "controller.hpp"
#include "models.hpp"
#include "open_directory.hpp"
#include "presenter.hpp"
#include "task_channel.hpp"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

class QApplication;
class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScreen;
class QToolButton;

namespace pelmora {

class ElidedLabel;

inline constexpr int DEFAULT_WINDOW_WIDTH = 700;
inline constexpr int DEFAULT_WINDOW_HEIGHT = 550;
inline constexpr int MIN_WINDOW_WIDTH = 600;
inline constexpr int MIN_WINDOW_HEIGHT = 450;

/// The pump waits this long after the end of one pass before the next.
inline constexpr int kPumpIntervalMs = 50;
/// How long closing mid-run waits for the cancelled run to end.
inline constexpr int kCloseWaitMs = 10'000;

/// The application's id: its icon name and desktop file (set by the build).
inline constexpr const char* kAppId = PELMORA_APP_ID;

/// Names, Korean translations of Qt's own texts and the icon: everything the
/// program sets up before it builds its window.
void prepare_application(QApplication& app);

class AppGUI : public QMainWindow {
    Q_OBJECT

public:
    /// `clock` tells when the window shows an item, which the speed and the
    /// time left of a run are measured by (a test's own clock).
    explicit AppGUI(QWidget* parent = nullptr,
                    std::function<WindowPresenter::Clock::time_point()> clock = WindowPresenter::Clock::now);
    ~AppGUI() override;
    AppGUI(const AppGUI&) = delete;
    AppGUI& operator=(const AppGUI&) = delete;

    /// Where a run's items arrive; a benchmark feeds it directly.
    [[nodiscard]] TaskEventChannel& channel() const noexcept { return *channel_; }
    [[nodiscard]] bool is_running() const noexcept { return controller_->is_running(); }

public slots:
    /// One pass: every item now in the channel, then the display once.
    void pump_events();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void browse_input();
    void browse_output();
    void start_copy();
    void start_plan();
    /// A run, or with `plan` its plan, of the two fields.
    void start(bool plan);
    /// What the check boxes ask of a run.
    RunOptions run_options();
    void cancel_copy();
    void open_output_folder();
    void save_log();
    void show_failures_only(bool on);
    void undo_last_run();

private:
    void create_widgets();
    QGroupBox* create_path_frame();
    QWidget* create_control_frame();
    QGroupBox* create_progress_frame();
    QWidget* create_stats_frame();
    QGroupBox* create_log_frame();
    QHBoxLayout* create_log_tools(QGroupBox* log_frame);
    void create_shortcuts();
    void size_to_screen(const QScreen* screen);

    void browse(QLineEdit* entry, const QString& title);
    /// What follows a start the presenter accepted: the fields show the
    /// folders the run was given, and the focus goes to the cancel button.
    void after_start();
    /// Draws what the presenter's state holds that differs from what the
    /// last call drew, and the log's new lines.
    void render();
    void render_log();
    /// Opens a window-modal message box and returns at once.
    QMessageBox* show_notice(const Notice& notice);
    /// The box of a notice, not opened yet: its text plain, deleted once closed.
    QMessageBox* notice_box(const Notice& notice, QMessageBox::StandardButtons buttons);
    /// Opens a window-modal yes/no question named `name`, whose default and
    /// Escape answer is no.
    QMessageBox* ask_yes_no(const QString& title, const QString& text, const QString& name);
    /// The summary of a run, at once while the user is at the window;
    /// otherwise the taskbar asks for attention and the summary waits for
    /// the user to come back.
    void present_summary(const Notice& summary);
    void show_summary(const Notice& summary);
    /// A plan's summary, with its buttons `messages::start_copy` and
    /// `messages::close_button`.
    void show_plan_summary(const Notice& summary);
    [[nodiscard]] bool user_is_away() const;
    /// Shows the folder of the log's line at `row`.
    void open_folder_of_line(int row);
    /// A question of the run, in a window-modal box; the run waits for
    /// its answer.
    void ask_run_question(const QuestionBox& question);
    void answer_run_question(Answer answer);
    void ask_before_closing();
    /// The undo's question, window-modal; the answer goes to the presenter.
    void ask_before_undo(const YesNoQuestion& question);
    /// What the undo's look or the undo itself came to, once it has come.
    void show_undo_progress();
    /// Opens the record of a run with the desktop's default program.
    void open_record(const std::filesystem::path& record);
    using DesktopOpener = bool (*)(const std::filesystem::path&, const OpenFailed&);
    using NotOpened = Notice (*)(const std::filesystem::path&, std::string_view reason);
    /// Asks the desktop to `open` the `target` (show a folder, open a
    /// file); when it will not, now or once its opener has ended, the
    /// notice `not_opened` makes says why.
    void open_on_desktop(DesktopOpener open, const std::filesystem::path& target, NotOpened not_opened);
    /// Cancels the run and closes once it has ended, or after kCloseWaitMs.
    void wind_down_and_close();
    void close_now();
    void remember_folders() const;
    void restore_folders();

    std::shared_ptr<TaskEventChannel> channel_;
    std::unique_ptr<CopyController> controller_;
    WindowPresenter presenter_;
    /// What the widgets show: `render` sets only what differs from it.
    /// None before the first call.
    std::optional<WindowState> drawn_;

    QLineEdit* entry_input = nullptr;
    QPushButton* btn_browse_input = nullptr;
    QLineEdit* entry_output = nullptr;
    QPushButton* btn_browse_output = nullptr;
    QPushButton* btn_start = nullptr;
    QCheckBox* chk_skip_identical = nullptr;
    QCheckBox* chk_verify = nullptr;
    QCheckBox* chk_system_folders = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_open_output = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* lbl_percent = nullptr;
    ElidedLabel* lbl_current_val = nullptr;
    std::array<QLabel*, kCounterCount> counter_labels_{};
    QCheckBox* chk_failures_only = nullptr;
    QToolButton* btn_save_log = nullptr;
    QToolButton* btn_plan = nullptr; ///< a plan of the run, into the log
    QToolButton* btn_undo = nullptr;
    QPlainTextEdit* log_text = nullptr;
    QLabel* status_bar = nullptr;

    std::array<QTextCharFormat, std::size(kAllLogTypes)> log_tags_; ///< each kind's prefix colour
    std::array<QString, std::size(kAllLogTypes)> log_prefixes_;     ///< "[label] " of each kind
    QTextCharFormat plain_format_;                                  ///< the view's own colour
    QTextCharFormat plan_format_;                                   ///< the text of a plan's lines
    QTextCursor log_cursor_;

    QTimer pump_timer_;
    QTimer close_deadline_;
    std::optional<Notice> pending_summary_; ///< waits for the user to come back
    QPointer<QMessageBox> question_box_;    ///< the run's question, while open
    bool close_question_open_ = false;
    bool closing_after_run_ = false; ///< the user chose to cancel and close
    bool close_allowed_ = false;
};

/// What `main` does once the event loop has returned: a run still going
/// (the close wait ran out) is not awaited, so the program ends at once,
/// before any static destructor can pull something from under the worker.
int finish_after_event_loop(const AppGUI& gui, int exit_code);

} // namespace pelmora
