#pragma once
// The closing summary of a run, as the window's dialog and the command-line
// runner show it.

#include "models.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelmora {

/// How a run ended, as the dialog's icon tells it: information for a clean
/// run, warning when something was left undone or cancelled, error when the
/// run could not go its way.
enum class DialogKind { Information, Warning, Error };

/// One line of a summary's text, and the failed file it names (a whole
/// path in UTF-8, as its record gave it; empty on every other line).
struct SummaryLine {
    std::string text;
    std::string file{};

    friend bool operator==(const SummaryLine&, const SummaryLine&) = default;
};

struct SummaryDialog {
    DialogKind kind = DialogKind::Information;
    std::string title;
    std::string text;
    /// `text` line by line: a log keeps the summary as its last lines.
    std::vector<SummaryLine> lines{};
};

/// How many failed files a summary names; the rest it counts.
inline constexpr std::size_t kFailedFilesListed = 10;

/// The files of a run that failed, gathered from its records as they come:
/// the sources of the first kFailedFilesListed, and how many in all. A run
/// of many failures keeps no more than these.
struct FailedFiles {
    std::vector<std::string> listed; ///< whole paths in UTF-8, in the log's order
    std::int64_t count = 0;

    /// Takes note of `record` when it is a file's failure (an `ERROR` that
    /// names its source).
    void note(const LogMessage& record);
};

/// The seven lines of statistics, joined by line breaks, with none at the end.
std::string summary_lines(const CopyStats& stats);

/// The dialog that ends a run: its kind, title and full text. The text
/// opens with what happened, failures and cancellations included, and for
/// a run that ended early how many images it did not copy, then the seven
/// lines of statistics under their heading (`messages::summary_text`);
/// where files failed, an empty line, `messages::failed_files_heading`, the
/// files `failed` lists (shown as `visible_text` shows names) and
/// `messages::more_failed_files` for those beyond them. A
/// plan's summary (`complete.plan`) says what a run would do, the room its
/// copies need on the output drive and the room there is (a warning when
/// they do not fit), and that a plan cannot foresee failures while reading
/// or writing; it lists the files that would fail the same way.
SummaryDialog summary_dialog(const CompleteEvent& complete, const FailedFiles& failed = {});

} // namespace pelmora
