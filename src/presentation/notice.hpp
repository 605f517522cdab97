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
    /// The record of the run a summary offers to open ("작업 기록 열기");
    /// empty when the run kept none.
    std::filesystem::path record{};
    /// The summary of a plan: its buttons are "복사 시작" (the run it
    /// showed, `start_planned_copy`) and "닫기".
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
