#pragma once
// What the window shows, worked out without a window: each item a run posts
// and each request of the user becomes texts, counters, progress, the state
// of the controls, new log lines and the message box to open. The window
// only draws this state, so everything here is tested without a display.

#include "controller.hpp"
#include "messages.hpp"
#include "models.hpp"
#include "summary.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

/// The progress bar counts tenths of a percent, so that 1 of 3 is not drawn as 33.
inline constexpr int PROGRESS_STEPS = 1000;

/// A message box: its icon, title and plain text.
struct Notice {
    DialogKind kind = DialogKind::Information;
    std::string title;
    std::string text;

    friend bool operator==(const Notice&, const Notice&) = default;
};

/// One line of the log: its kind (the coloured "[label] " prefix) and the
/// message as shown, one line whatever the name held.
struct LogLine {
    LogType type = LogType::INFO;
    std::string text;

    friend bool operator==(const LogLine&, const LogLine&) = default;
};

/// The five counters, in the order of their boxes.
enum class Counter { Search, Success, Rename, Skip, Fail };
inline constexpr std::size_t COUNTER_COUNT = 5;

struct WindowState {
    std::string status_text = std::string(messages::status_idle());
    std::string current_file = "-";
    std::string percent_text = "0.0%";
    int progress = 0;       ///< 0 to PROGRESS_STEPS
    bool searching = false; ///< a busy indicator instead of the bar: the count is not known yet
    std::array<std::int64_t, COUNTER_COUNT> counters{};
    bool running = false;
    bool cancel_requested = false;
    std::string window_title = "Pelmora";

    /// Entries, browse buttons, the start button and the run's options.
    [[nodiscard]] bool inputs_enabled() const noexcept { return !running; }
    [[nodiscard]] bool cancel_enabled() const noexcept { return running && !cancel_requested; }

    friend bool operator==(const WindowState&, const WindowState&) = default;
};

class WindowPresenter {
public:
    [[nodiscard]] const WindowState& state() const noexcept { return state_; }

    /// "복사 시작": makes the typed paths and the user's `options` ("같은
    /// 파일은 건너뛰기") into a request (an error notice when they are
    /// refused, and nothing changes), clears the display, locks the inputs
    /// and starts the run. A start the controller refuses unlocks them again.
    std::optional<Notice> start_copy(CopyController& controller, std::string_view input_text,
                                     std::string_view output_text, const RunOptions& options = {});

    /// "작업 취소" (also Escape, and the close question answered yes).
    void cancel_copy(CopyController& controller);

    /// Shows one item of the channel.
    void handle_event(const TaskEvent& item);

    /// Lines added since the last call, oldest first.
    std::vector<LogLine> take_log_lines();
    /// True once after a start has cleared the log.
    bool take_log_cleared() noexcept;
    /// The summary of a run that has just ended, once.
    std::optional<Notice> take_summary();

private:
    void show_progress(const ProgressEvent& event);
    void finish(const CompleteEvent& event);

    WindowState state_;
    std::vector<LogLine> new_lines_;
    bool log_cleared_ = false;
    std::optional<Notice> summary_;
};

/// "Pelmora" while idle; "37% — Pelmora" during a run.
std::string window_title(bool running, std::int64_t current, std::int64_t total);

/// What "출력 폴더 열기" comes to: a notice, or the folder to show.
struct OutputFolderRequest {
    std::optional<Notice> notice;
    std::filesystem::path folder;
};
OutputFolderRequest output_folder_request(std::string_view output_text);

/// Said when the desktop would not show `folder` (no file manager, or the
/// shell refused).
Notice folder_not_opened(const std::filesystem::path& folder);

/// Where a folder picker opens: the folder typed in its field, or the
/// nearest folder above it that exists; empty when nothing usable is typed.
std::filesystem::path picker_start_folder(std::string_view typed_text);

} // namespace pelmora
