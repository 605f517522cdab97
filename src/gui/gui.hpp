#pragma once
// The main window: its widgets, the actions behind its buttons and the pump
// that shows what a copy run posts on the task event channel.

#include "controller.hpp"
#include "dialogs.hpp"
#include "models.hpp"
#include "task_channel.hpp"
#include "text_variable.hpp"

#include <QFont>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>

#include <array>
#include <memory>
#include <string>

class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollBar;
class QWidget;

namespace pelmora {

inline constexpr int DEFAULT_WINDOW_WIDTH = 700;
inline constexpr int DEFAULT_WINDOW_HEIGHT = 550;
inline constexpr int MIN_WINDOW_WIDTH = 600;
inline constexpr int MIN_WINDOW_HEIGHT = 450;

/// The pump waits this long after the end of one pass before the next.
inline constexpr int PUMP_INTERVAL_MS = 50;
/// The progress bar counts tenths of a percent, so 1 of 3 is not shown as 33.
inline constexpr int PROGRESS_BAR_STEPS_PER_PERCENT = 10;

/// Not a widget itself: it holds the root window and builds into it. The
/// fields are public so that the display can be read back the way the user
/// sees it.
class AppGUI {
public:
    explicit AppGUI(QWidget* root, std::shared_ptr<Dialogs> dialogs = std::make_shared<QtDialogs>());
    virtual ~AppGUI();
    AppGUI(const AppGUI&) = delete;
    AppGUI& operator=(const AppGUI&) = delete;

    void setup_styles();
    void create_widgets();
    void browse_input();
    void browse_output();
    void start_copy();
    void cancel_copy();
    void open_output_folder();
    void restore_buttons();
    void append_log(LogType log_type, const std::string& message);
    void pump_events();
    /// Virtual so that a test can make handling one item fail.
    virtual void handle_event(const TaskEvent& item);
    void on_task_complete(const CompleteEvent& complete);

    QWidget* root;
    std::shared_ptr<TaskEventChannel> channel;
    std::unique_ptr<CopyController> controller;

    TextVariable input_path_var;
    TextVariable output_path_var;
    TextVariable search_count_var;
    TextVariable success_count_var;
    TextVariable rename_count_var;
    TextVariable skip_count_var;
    TextVariable fail_count_var;
    TextVariable progress_percent_var;
    TextVariable current_file_var;
    TextVariable status_var;

    QFont lbl_font;
    QFont lbl_bold_font;
    QFont stat_value_font;
    QFont log_font;

    QFrame* main_container = nullptr;
    QGroupBox* path_frame = nullptr;
    QLabel* lbl_input = nullptr;
    QLineEdit* entry_input = nullptr;
    QPushButton* btn_browse_input = nullptr;
    QLabel* lbl_output = nullptr;
    QLineEdit* entry_output = nullptr;
    QPushButton* btn_browse_output = nullptr;
    QFrame* control_frame = nullptr;
    QPushButton* btn_start = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_open_output = nullptr;
    QGroupBox* progress_frame = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* lbl_percent = nullptr;
    QLabel* lbl_current_title = nullptr;
    QLabel* lbl_current_val = nullptr;
    QFrame* stats_frame = nullptr;
    QGroupBox* log_frame = nullptr;
    QPlainTextEdit* log_text = nullptr;
    QScrollBar* scrollbar = nullptr;
    QLabel* status_bar = nullptr;

    /// The colour of each kind's bracketed prefix, indexed by `LogType`.
    std::array<QTextCharFormat, std::size(ALL_LOG_TYPES)> log_tags;

private:
    // The sections of `create_widgets`, top to bottom.
    void create_path_frame();
    void create_control_frame();
    void create_progress_frame();
    void create_stats_frame();
    void create_log_frame();
    void create_status_bar();
    QFrame* create_stat_box(QFrame* parent, const QString& title, TextVariable& variable, int column);
    void set_progress(double percent);
    /// Ends the pass's batch of log lines: one layout, then the view's end.
    void flush_log();

    std::shared_ptr<Dialogs> dialogs_;
    QTimer pump_timer_;
    QTextCursor log_cursor_;
    std::array<QString, std::size(ALL_LOG_TYPES)> log_prefixes_; ///< "[label] " of each kind
    QTextCharFormat plain_format_;                               ///< the view's own colour
    bool log_batch_open_ = false;
    bool in_pump_pass_ = false;
};

/// What `main` does once the event loop has returned: a run still going is
/// neither cancelled nor awaited, so the program ends at once, before any
/// static destructor can pull something from under the worker.
int finish_after_event_loop(const AppGUI& gui, int exit_code);

} // namespace pelmora
