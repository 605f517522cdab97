#pragma once
// The task event channel: the only road from a run to the window.

#include "models.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace pelmora {

/// An unbounded FIFO safe for any number of producers and consumers.
/// `put` never waits for a consumer and `try_take` never waits for a
/// producer; the lock is held only for the push or pop itself.
class TaskEventChannel {
public:
    void put(TaskEvent item)
    {
        {
            const std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        item_put_.notify_one();
    }

    /// The oldest item, or nothing when the channel is empty.
    std::optional<TaskEvent> try_take()
    {
        const std::lock_guard lock(mutex_);
        if (items_.empty()) {
            return std::nullopt;
        }
        std::optional<TaskEvent> item{std::move(items_.front())};
        items_.pop_front();
        return item;
    }

    /// Every item waiting, oldest first, in one hold of the lock: a consumer
    /// that takes tens of thousands at a time (the window's pump) does not
    /// meet the producer at the lock for each of them.
    std::deque<TaskEvent> take_all()
    {
        std::deque<TaskEvent> items;
        {
            const std::lock_guard lock(mutex_);
            items.swap(items_);
        }
        return items;
    }

    /// The oldest item, waiting up to `timeout` for one to arrive; nothing
    /// when none came. For consumers without an event loop of their own.
    template <typename Rep, typename Period>
    std::optional<TaskEvent> take_for(std::chrono::duration<Rep, Period> timeout)
    {
        std::unique_lock lock(mutex_);
        if (!item_put_.wait_for(lock, timeout, [this] { return !items_.empty(); })) {
            return std::nullopt;
        }
        std::optional<TaskEvent> item{std::move(items_.front())};
        items_.pop_front();
        return item;
    }

    [[nodiscard]] bool empty() const
    {
        const std::lock_guard lock(mutex_);
        return items_.empty();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable item_put_;
    std::deque<TaskEvent> items_;
};

} // namespace pelmora
