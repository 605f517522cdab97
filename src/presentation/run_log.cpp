/*
 * Stores a run's lines once and serves a view over them, either directly or through indexes of the
 * failures. New lines reach a reader as row ranges from `take_new_rows`, which it resolves with
 * `shown_line`. Clearing or switching the filter restarts the row count at 0, so `take_cleared`
 * has to be asked before the next range is used.
 */
#include "run_log.hpp"

#include "fs.hpp"
#include "messages.hpp"
#include "paths.hpp"
#include "visible_text.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>
#include <utility>

namespace pelmora {

namespace fs = std::filesystem;

fs::path LogLine::folder() const
{
    return file.empty() ? fs::path() : platform::path_from_utf8(file).parent_path();
}

bool is_failure(const LogLine& line) noexcept
{
    return line.type == LogType::ERROR;
}

void RunLog::clear()
{
    // `failures_only_` is left alone, so the filter carries over to the next run.
    lines_.clear();
    shown_rows_.clear();
    taken_rows_ = 0;
    cleared_ = true;
}

void RunLog::add(LogLine line)
{
    lines_.push_back(std::move(line));
    // Unfiltered, `shown_rows_` stays empty; `set_failures_only` builds it when needed.
    if (failures_only_ && is_failure(lines_.back())) {
        shown_rows_.push_back(lines_.size() - 1);
    }
}

RowRange RunLog::take_new_rows() noexcept
{
    // With 3 rows taken and 5 shown this gives [3, 5); an immediate second call gives the empty
    // [5, 5).
    const std::size_t first = std::exchange(taken_rows_, shown_count());
    return {first, taken_rows_};
}

std::size_t RunLog::shown_count() const noexcept
{
    return failures_only_ ? shown_rows_.size() : lines_.size();
}

bool RunLog::take_cleared() noexcept
{
    return std::exchange(cleared_, false);
}

void RunLog::set_failures_only(bool on)
{
    if (on == failures_only_) {
        return;
    }
    failures_only_ = on;
    shown_rows_.clear();
    taken_rows_ = 0;
    cleared_ = true;
    if (on) {
        for (std::size_t row = 0; row < lines_.size(); ++row) {
            if (is_failure(lines_[row])) {
                shown_rows_.push_back(row);
            }
        }
    }
}

const LogLine* RunLog::shown_line(std::size_t row) const noexcept
{
    if (failures_only_) {
        // The pointer leads into `lines_`, so a later `add` or `clear` can invalidate it.
        return row < shown_rows_.size() ? &lines_[shown_rows_[row]] : nullptr;
    }
    return row < lines_.size() ? &lines_[row] : nullptr;
}

std::optional<Notice> RunLog::save(const fs::path& file) const
{
    // Text mode: the system's own line ends, as the runner's log has them.
    std::ofstream out(file, std::ios::out | std::ios::trunc);
    for (const LogLine& line : lines_) {
        if (!line.summary) {
            out << '[' << label(line.type) << "] ";
        }
        out << line.text << '\n';
    }
    // Closing flushes buffered text, so a late write failure still shows in the stream's state.
    out.close();
    if (out) {
        return std::nullopt;
    }
    const int error = errno != 0 ? errno : static_cast<int>(std::errc::io_error);
    return Notice{DialogKind::Error, std::string(messages::error_title()),
                  visible_text(messages::log_not_saved(
                      display_text(file), messages::failure_cause(std::error_code(error, std::generic_category()))))};
}

} // namespace pelmora
