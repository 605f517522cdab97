#pragma once
// The closing summary of a run, as the window's dialog and the command-line
// runner show it.

#include "models.hpp"

#include <string>
#include <string_view>

namespace pelmora {

enum class DialogKind { Information, Warning, Error };

struct SummaryDialog {
    DialogKind kind = DialogKind::Information;
    std::string title;
    std::string text;
};

/// The seven lines of statistics, joined by line breaks, with none at the end.
std::string summary_lines(const CopyStats& stats);

/// The dialog that ends a run: its kind, title and full text.
SummaryDialog summary_dialog(const CopyStats& stats, bool is_cancelled);

} // namespace pelmora
