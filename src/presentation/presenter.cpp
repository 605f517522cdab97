#include "presenter.hpp"

#include "config.hpp"
#include "fs.hpp"
#include "paths.hpp"
#include "text.hpp"
#include "utils.hpp"
#include "visible_text.hpp"

#include <cmath>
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
                                                  std::string_view output_text, RunOptions options)
{
    const std::string_view input = text::trim(input_text);
    const std::string_view output = text::trim(output_text);
    if (auto message = controller.validate_paths(input, output)) {
        // The message quotes the typed paths, which may hold anything.
        return Notice{DialogKind::Error, "오류", visible_text(*message)};
    }
    const std::string status = std::move(state_.status_text);
    state_ = WindowState{};
    // The status keeps what it said until the run's first progress event.
    state_.status_text = status;
    state_.running = true;
    state_.window_title = window_title(true, 0, 0);
    new_lines_.clear();
    log_cleared_ = true;
    summary_.reset();
    if (!controller.start(input, output, std::move(options))) {
        state_.running = false;
        state_.window_title = window_title(false, 0, 0);
    }
    return std::nullopt;
}

void WindowPresenter::cancel_copy(CopyController& controller)
{
    if (!state_.cancel_enabled()) {
        return;
    }
    state_.cancel_requested = true;
    state_.status_text = "취소 요청 중...";
    controller.cancel();
}

void WindowPresenter::handle_event(const TaskEvent& item)
{
    std::visit(
        [this](const auto& event) {
            using Event = std::decay_t<decltype(event)>;
            if constexpr (std::is_same_v<Event, LogMessage>) {
                new_lines_.push_back(LogLine{event.type, visible_text(event.message)});
            } else if constexpr (std::is_same_v<Event, ProgressEvent>) {
                show_progress(event);
            } else if constexpr (std::is_same_v<Event, StatsEvent>) {
                const CopyStats& stats = event.stats;
                state_.counters = {stats.search_count, stats.success_count, stats.rename_count, stats.skip_count,
                                   stats.fail_count};
            } else if constexpr (std::is_same_v<Event, CompleteEvent>) {
                finish(event);
            }
            // An item of no known kind is ignored.
        },
        item);
}

void WindowPresenter::show_progress(const ProgressEvent& event)
{
    state_.status_text = event.status_text;
    state_.current_file = event.current_file.empty() ? std::string("-") : visible_text(event.current_file);
    if (event.total > 0) {
        const double percent = static_cast<double>(event.current) / static_cast<double>(event.total) * 100.0;
        state_.percent_text = format_percent(event.current, event.total);
        state_.progress = static_cast<int>(std::lround(percent * PROGRESS_STEPS / 100.0));
    } else {
        state_.percent_text = "0.0%";
        state_.progress = 0;
    }
    // Until a run knows how many files it will copy it is searching; a
    // progress event outside a run (none is posted) draws no busy bar.
    state_.searching = state_.running && event.total <= 0;
    state_.window_title = window_title(state_.running, event.current, event.total);
}

void WindowPresenter::finish(const CompleteEvent& event)
{
    state_.running = false;
    state_.cancel_requested = false;
    state_.searching = false;
    state_.status_text = event.is_cancelled ? "취소됨" : "완료";
    state_.current_file = "-";
    state_.window_title = window_title(false, 0, 0);
    // The error that ended the run may name a path: it is shown as every
    // other name is, on one line and in its own order.
    CompleteEvent shown = event;
    shown.run_error = visible_text(event.run_error);
    summary_ = notice_of(summary_dialog(shown));
}

std::vector<LogLine> WindowPresenter::take_log_lines()
{
    std::vector<LogLine> lines;
    lines.swap(new_lines_);
    return lines;
}

bool WindowPresenter::take_log_cleared() noexcept
{
    return std::exchange(log_cleared_, false);
}

std::optional<Notice> WindowPresenter::take_summary()
{
    return std::exchange(summary_, std::nullopt);
}

std::string window_title(bool running, std::int64_t current, std::int64_t total)
{
    if (!running) {
        return std::string(APP_TITLE);
    }
    const std::int64_t percent = total > 0 ? current * 100 / total : 0;
    return fmt::format("{}% \u2014 {}", percent, APP_TITLE);
}

OutputFolderRequest output_folder_request(std::string_view output_text)
{
    const std::string_view typed = text::trim(output_text);
    if (typed.empty()) {
        return {Notice{DialogKind::Warning, "경고", "출력 폴더 경로가 입력되지 않았습니다."}, {}};
    }
    std::error_code ec;
    fs::path folder = absolute_normalized(path_from_user_text(typed), ec);
    if (ec) {
        folder = path_from_user_text(typed);
    }
    if (!platform::exists(folder)) {
        return {Notice{DialogKind::Information, "안내", "출력 폴더가 존재하지 않습니다. 먼저 복사를 진행해 주세요."},
                {}};
    }
    if (!fs::is_directory(folder, ec)) {
        return {Notice{DialogKind::Warning, "경고",
                       fmt::format("출력 폴더 경로가 폴더가 아닙니다: {}", visible_text(display_text(folder)))},
                {}};
    }
    return {std::nullopt, folder};
}

Notice folder_not_opened(const fs::path& folder)
{
    return Notice{DialogKind::Warning, "경고",
                  fmt::format("출력 폴더를 열지 못했습니다: {}\n"
                              "폴더를 보여 줄 파일 관리자가 없거나, 시스템이 요청을 거절했습니다.",
                              visible_text(display_text(folder)))};
}

fs::path picker_start_folder(std::string_view typed_text)
{
    const std::string_view typed = text::trim(typed_text);
    if (typed.empty()) {
        return {};
    }
    std::error_code ec;
    fs::path folder = absolute_normalized(path_from_user_text(typed), ec);
    if (ec) {
        return {};
    }
    while (!fs::is_directory(folder, ec)) {
        const fs::path parent = folder.parent_path();
        if (parent == folder || parent.empty()) {
            return {};
        }
        folder = parent;
    }
    return folder;
}

} // namespace pelmora
