#pragma once
// The closing summary of a run, as the window's dialog and the command-line
// runner show it.

#include "models.hpp"

#include <string>

namespace pelmora {

/// How a run ended, as the dialog's icon tells it: information for a clean
/// run, warning when something was left undone or cancelled, error when the
/// run could not go its way.
enum class DialogKind { Information, Warning, Error };

struct SummaryDialog {
    DialogKind kind = DialogKind::Information;
    std::string title;
    std::string text;
};

/// The seven lines of statistics, joined by line breaks, with none at the end.
std::string summary_lines(const CopyStats& stats);

/// The dialog that ends a run: its kind, title and full text. The text
/// opens with what happened, failures and cancellations included, and for
/// a run that ended early how many images it did not copy, then an empty
/// line, "[결과 통계]" and the seven lines of statistics. A plan's summary
/// (`complete.plan`) says what a run would do, the room its copies need on
/// the output drive and the room there is (a warning when they do not
/// fit), and that a plan cannot foresee failures while reading or writing.
SummaryDialog summary_dialog(const CompleteEvent& complete);

} // namespace pelmora
