#pragma once
// The items one pass of the window's pump takes from the channel, made
// lighter before the presenter sees them. A progress event and a statistics
// event each carry the whole state they show (the snapshot rule), so of
// several of one kind in a pass only the last is ever drawn: the earlier
// ones are left out. The end of a run is where the summary is drawn from
// the state as it then stands, so nothing is left out across it.

#include "models.hpp"

#include <deque>
#include <vector>

namespace pelmora {

/// `batch` in its order, without the progress and statistics events that a
/// later one of the same kind replaces before the next completion event.
[[nodiscard]] std::vector<TaskEvent> without_replaced_snapshots(std::deque<TaskEvent> batch);

} // namespace pelmora
