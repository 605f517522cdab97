#pragma once
// How often an item that samples a long step (the scan, the copy of a
// large file) may be put on the task event channel.

#include <atomic>
#include <chrono>

namespace pelmora {

/// Says when the next sample is due: at most once per interval, to
/// whichever thread asks first, so the channel carries a few samples a
/// second whatever the pace of the work and however many threads do it.
class SamplePace {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kInterval = std::chrono::milliseconds(250);

    /// The first sample is due one interval after `start`: a step shorter
    /// than that puts none.
    explicit SamplePace(Clock::time_point start = Clock::now(), Clock::duration interval = kInterval) noexcept
        : interval_(interval), next_((start + interval).time_since_epoch().count())
    {
    }

    /// True when a sample is due at `now`; the next is then due one
    /// interval later.
    bool due(Clock::time_point now = Clock::now()) noexcept
    {
        const Clock::rep at = now.time_since_epoch().count();
        Clock::rep next = next_.load(std::memory_order_relaxed);
        while (at >= next) {
            if (next_.compare_exchange_weak(next, at + interval_.count(), std::memory_order_relaxed)) {
                return true;
            }
        }
        return false;
    }

private:
    const Clock::duration interval_;
    std::atomic<Clock::rep> next_;
};

} // namespace pelmora
