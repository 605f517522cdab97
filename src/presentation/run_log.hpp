#pragma once
// The window's log of a run: every line of it, the rows its view shows (all
// of them, or the failures only), the rows the view has not drawn yet, and
// the log saved to a file.

#include "models.hpp"
#include "notice.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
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

/// Whether the log shows a line while it shows the failures only.
[[nodiscard]] bool is_failure(const LogLine& line) noexcept;

/// Rows of the log's view (see `RunLog::shown_line`): [first, last).
struct RowRange {
    std::size_t first = 0;
    std::size_t last = 0;

    friend bool operator==(const RowRange&, const RowRange&) = default;
};

class RunLog {
public:
    /// Empties the log for a new run; the view is cleared.
    void clear();
    void add(LogLine line);

    /// The rows the view has gained since the last call, oldest first,
    /// counted from 0 again after the view was cleared. Nothing is copied:
    /// the view reads them with `shown_line`.
    RowRange take_new_rows() noexcept;
    /// True once after the view was cleared: by a new run, or by the filter.
    bool take_cleared() noexcept;

    /// `messages::failures_only`: the view shows the lines of failures only,
    /// or all again. It is cleared and given the lines it shows now.
    void set_failures_only(bool on);
    [[nodiscard]] bool failures_only() const noexcept { return failures_only_; }
    /// The line at `row` of the view, as the filter shows it; null past its end.
    [[nodiscard]] const LogLine* shown_line(std::size_t row) const noexcept;

    /// `messages::save_log`: every line of the run, whatever the view shows,
    /// as UTF-8 text in `file` (the system's own line ends); a notice when
    /// it could not be written.
    [[nodiscard]] std::optional<Notice> save(const std::filesystem::path& file) const;

private:
    [[nodiscard]] std::size_t shown_count() const noexcept;

    std::vector<LogLine> lines_;          ///< every line of the run
    std::vector<std::size_t> shown_rows_; ///< the lines in the view, when filtered
    std::size_t taken_rows_ = 0;          ///< the view's rows `take_new_rows` has handed out
    bool cleared_ = false;
    bool failures_only_ = false;
};

} // namespace pelmora
