#include "event_batch.hpp"

#include <cstddef>
#include <variant>

namespace pelmora {

std::vector<TaskEvent> without_replaced_snapshots(std::deque<TaskEvent> batch)
{
    // From the back: an event is replaced when one of its kind was met
    // after it and no completion lies between.
    std::vector<bool> replaced(batch.size(), false);
    bool progress_after = false;
    bool stats_after = false;
    for (std::size_t i = batch.size(); i-- > 0;) {
        const TaskEvent& item = batch[i];
        if (std::holds_alternative<CompleteEvent>(item)) {
            progress_after = false;
            stats_after = false;
        } else if (std::holds_alternative<ProgressEvent>(item)) {
            replaced[i] = progress_after;
            progress_after = true;
        } else if (std::holds_alternative<StatsEvent>(item)) {
            replaced[i] = stats_after;
            stats_after = true;
        }
    }
    std::vector<TaskEvent> kept;
    kept.reserve(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (!replaced[i]) {
            kept.push_back(std::move(batch[i]));
        }
    }
    return kept;
}

} // namespace pelmora
