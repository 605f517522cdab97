#pragma once
// The lines a window's log view would draw next, for the tests of the
// presenter, which link it.

#include "presenter.hpp"

#include <vector>

namespace pelmora::testing {

/// The lines the view has gained since the last call, copied as the window
/// draws them: row by row through `shown_line`.
inline std::vector<LogLine> new_log_lines(WindowPresenter& presenter)
{
    const RowRange rows = presenter.log().take_new_rows();
    std::vector<LogLine> lines;
    for (std::size_t row = rows.first; row < rows.last; ++row) {
        lines.push_back(*presenter.log().shown_line(row));
    }
    return lines;
}

} // namespace pelmora::testing
