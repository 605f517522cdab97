#pragma once
// What the window asks and tells in its message boxes, as plain data.

#include "summary.hpp"

#include <filesystem>
#include <string>

namespace pelmora {

/// A message box: its icon, title and plain text.
struct Notice {
    DialogKind kind = DialogKind::Information;
    std::string title;
    std::string text;
    /// The record of the run a summary offers to open
    /// (`messages::open_record`); empty when the run kept none.
    std::filesystem::path record{};
    /// The summary of a plan: its buttons are `messages::start_copy` (the
    /// run it showed, `start_planned_run`) and `messages::close_button`.
    bool offers_copy = false;

    friend bool operator==(const Notice&, const Notice&) = default;
};

/// A question answered yes or no, no being the safe answer.
struct YesNoQuestion {
    std::string title;
    std::string text;

    friend bool operator==(const YesNoQuestion&, const YesNoQuestion&) = default;
};

} // namespace pelmora
