#pragma once
// A loop whose items are worked on several threads at once while their
// results are taken strictly one after another, in the items' order.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace pelmora {

/// What an ordered loop does with item i, on whichever of its threads is
/// free. `may_start` runs for one item at a time, in the items' order, and
/// so do `announce` and `report` (the two sets may overlap); `work` runs on
/// several threads at once. The loop's lock orders every step of an item
/// after the steps before it, so what one step writes the next one reads.
template <typename Result>
struct OrderedSteps {
    /// Asked once per item, in order, before the item is handed out; false
    /// stops the handing out for good, and the loop then ends once every
    /// item already handed out has been reported.
    std::function<bool(std::size_t)> may_start;
    std::function<Result(std::size_t)> work;
    /// Runs once per item handed out, before its `report`, as soon as the
    /// item is handed out and every item before it has been reported.
    std::function<void(std::size_t)> announce;
    std::function<void(std::size_t, Result)> report;
};

/// Runs items 0 to `count` - 1 through `steps` on the calling thread and up
/// to `jobs` - 1 threads of its own, which end with the loop. At most
/// `bound` items are handed out and not yet reported at any moment. A
/// result is taken by the thread that finds it next in line, so threads
/// wait for one another only when the bound is reached: one slow item holds
/// back the reporting, never the work on the items behind it within the
/// bound. With `jobs` 1 everything runs on the calling thread: hand out,
/// announce, work, report, item after item. Returns the number of items
/// handed out. An exception thrown by a step stops the loop: no step starts
/// after it, the results not yet reported are dropped, the steps under way
/// on other threads end, and it is thrown here once every thread has ended.
template <typename Result>
std::size_t run_ordered(std::size_t count, std::size_t jobs, std::size_t bound, const OrderedSteps<Result>& steps);

/// The number of items an ordered loop works on at once, which a step (or
/// any thread) may change while the loop runs. A larger number takes effect
/// at the loop's next report, which starts or wakes the threads it needs; a
/// smaller one as the work under way ends.
class LoopWidth {
public:
    explicit LoopWidth(std::size_t jobs) noexcept : jobs_(std::max<std::size_t>(jobs, 1)) {}
    void set(std::size_t jobs) noexcept { jobs_.store(std::max<std::size_t>(jobs, 1), std::memory_order_relaxed); }
    [[nodiscard]] std::size_t get() const noexcept { return jobs_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::size_t> jobs_;
};

/// As `run_ordered` above, with `width.get()` items worked on at once at
/// any moment and at most `bound_per_job` times that many handed out and
/// not yet reported. Threads are started as the width first needs them and
/// end with the loop.
template <typename Result>
std::size_t run_ordered(std::size_t count, const LoopWidth& width, std::size_t bound_per_job,
                        const OrderedSteps<Result>& steps);

namespace ordered_loop_detail {

template <typename Result>
class Loop {
public:
    Loop(std::size_t count, std::size_t bound, const OrderedSteps<Result>& steps, const LoopWidth* width = nullptr)
        : count_(count), bound_(bound < 1 ? 1 : bound), steps_(steps), width_(width)
    {
    }

    /// Starts the threads the width asks for beyond those running.
    void grow()
    {
        const std::lock_guard lock(mutex_);
        grow_locked();
    }

    /// Waits for the threads `grow` started; once the loop has ended.
    void join_helpers()
    {
        std::vector<std::thread> helpers;
        {
            const std::lock_guard lock(mutex_);
            helpers = std::move(helpers_);
        }
        for (std::thread& helper : helpers) {
            helper.join();
        }
    }

    /// One thread's part: hands out, works and reports until nothing is left.
    void take_part()
    {
        std::unique_lock lock(mutex_);
        try {
            for (;;) {
                if (!taking_in_) {
                    take_in(lock);
                }
                if (may_hand_out()) {
                    ++working_;
                    hand_out_and_work(lock);
                    --working_;
                    continue;
                }
                if (finished()) {
                    all_changes_.notify_all();
                    return;
                }
                ++waiting_;
                all_changes_.wait(lock);
                --waiting_;
            }
        } catch (...) {
            // Only the loop's own bookkeeping (memory for a result) throws
            // here, with the lock held; it ends the loop like a failing step.
            if (!lock.owns_lock()) {
                lock.lock();
            }
            fail(std::current_exception());
        }
    }

    [[nodiscard]] std::size_t handed_out() const
    {
        const std::lock_guard lock(mutex_);
        return handed_out_;
    }

    void rethrow_failure() const
    {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

private:
    [[nodiscard]] bool may_hand_out() const
    {
        if (width_ == nullptr) {
            return !stopped_ && !handing_out_ && handed_out_ < count_ && handed_out_ - reported_ < bound_;
        }
        const std::size_t width = width_->get();
        return !stopped_ && !handing_out_ && handed_out_ < count_ && working_ < width &&
               handed_out_ - reported_ < bound_ * width;
    }

    /// With a width: starts threads up to it, and wakes those waiting when
    /// it has grown. Nothing once the handing out is over, so that no
    /// thread starts after `join_helpers` took them.
    void grow_locked()
    {
        if (width_ == nullptr || stopped_ || handed_out_ == count_) {
            return;
        }
        const std::size_t width = width_->get();
        if (width > last_width_) {
            all_changes_.notify_all();
        }
        last_width_ = width;
        while (threads_ < width) {
            try {
                helpers_.emplace_back([this] { take_part(); });
            } catch (const std::exception&) {
                return; // the threads that did start carry the work
            }
            ++threads_;
        }
    }

    /// After a failure a thread leaves as soon as it is out of its step:
    /// the items not yet reported are dropped, not waited for.
    [[nodiscard]] bool finished() const
    {
        return failure_ || ((stopped_ || handed_out_ == count_) && reported_ == handed_out_);
    }

    /// Stops the loop for every thread. The counters stay as they are: a
    /// thread still in a step comes back to them, and what it finds must be
    /// true. Only the results waiting for their report are dropped at once.
    void fail(std::exception_ptr failure)
    {
        if (!failure_) {
            failure_ = std::move(failure);
        }
        stopped_ = true;
        results_.clear();
        all_changes_.notify_all();
    }

    /// Runs `step` without the lock; false when it failed, which `fail`s the
    /// loop.
    template <typename Step>
    bool outside_lock(std::unique_lock<std::mutex>& lock, Step step)
    {
        lock.unlock();
        std::exception_ptr failure;
        try {
            step();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (!failure) {
            return true;
        }
        fail(std::move(failure));
        return false;
    }

    void hand_out_and_work(std::unique_lock<std::mutex>& lock)
    {
        const std::size_t index = handed_out_;
        bool may_start = false;
        handing_out_ = true;
        const bool asked = outside_lock(lock, [&] { may_start = steps_.may_start(index); });
        handing_out_ = false;
        // A failing step elsewhere may have ended the loop meanwhile.
        if (!asked || stopped_) {
            return;
        }
        if (!may_start) {
            stopped_ = true;
            all_changes_.notify_all();
            return;
        }
        ++handed_out_;
        results_.emplace_back();
        // Waiting threads all wait for the same thing, a next item to hand
        // out or the end: one woken per freed place keeps them from waking
        // each other for nothing, and the end wakes them all.
        if (waiting_ > 0 && may_hand_out()) {
            all_changes_.notify_one();
        }
        if (!taking_in_) {
            take_in(lock); // announces the item when it is next in line
        }
        if (failure_) {
            return;
        }
        std::optional<Result> result;
        if (!outside_lock(lock, [&] { result.emplace(steps_.work(index)); })) {
            return;
        }
        // After a failure elsewhere the item is no longer waited for: its
        // result goes with this frame.
        if (!failure_) {
            results_[index - taken_] = std::move(result);
        }
    }

    /// Announces and reports the items next in line for as long as there
    /// are any; the other threads go on working meanwhile. Called only
    /// while no other thread does so.
    void take_in(std::unique_lock<std::mutex>& lock)
    {
        taking_in_ = true;
        for (;;) {
            const std::size_t next = reported_;
            if (failure_ || next == handed_out_) {
                break;
            }
            if (announced_ == next) {
                if (!outside_lock(lock, [&] { steps_.announce(next); })) {
                    break;
                }
                announced_ = next + 1;
                continue;
            }
            if (!results_.front().has_value()) {
                break;
            }
            // The item leaves the buffer before its report runs, so that a
            // result stored meanwhile finds its place by `taken_`; it counts
            // against the bound until its report has run.
            Result result = std::move(*results_.front());
            results_.pop_front();
            ++taken_;
            if (!outside_lock(lock, [&] { steps_.report(next, std::move(result)); })) {
                break;
            }
            ++reported_;
            if (waiting_ > 0) {
                all_changes_.notify_one();
            }
            grow_locked();
        }
        taking_in_ = false;
    }

    const std::size_t count_;
    const std::size_t bound_;
    const OrderedSteps<Result>& steps_;
    mutable std::mutex mutex_;
    std::condition_variable all_changes_;
    std::size_t handed_out_ = 0;
    std::size_t announced_ = 0;
    std::size_t taken_ = 0; ///< items taken out of `results_` for their report
    std::size_t reported_ = 0;
    std::deque<std::optional<Result>> results_; ///< of the items from `taken_` to `handed_out_`
    bool handing_out_ = false;                  ///< a thread is in `may_start`
    bool taking_in_ = false;                    ///< a thread is in `announce` or `report`
    bool stopped_ = false;
    std::size_t waiting_ = 0;
    std::exception_ptr failure_;
    const LoopWidth* width_;     ///< none: `bound_` and the caller's threads fix the loop
    std::size_t working_ = 0;    ///< threads handing out or working on an item
    std::size_t threads_ = 1;    ///< the caller's and those in `helpers_`
    std::size_t last_width_ = 0; ///< the width the last `grow_locked` saw
    std::vector<std::thread> helpers_;
};

} // namespace ordered_loop_detail

template <typename Result>
std::size_t run_ordered(std::size_t count, std::size_t jobs, std::size_t bound, const OrderedSteps<Result>& steps)
{
    ordered_loop_detail::Loop<Result> loop(count, bound, steps);
    std::vector<std::thread> helpers;
    const std::size_t helper_count = jobs > 1 ? jobs - 1 : 0;
    helpers.reserve(helper_count);
    for (std::size_t i = 0; i < helper_count; ++i) {
        try {
            helpers.emplace_back([&loop] { loop.take_part(); });
        } catch (const std::exception&) {
            break; // the threads that did start carry the work
        }
    }
    loop.take_part();
    for (std::thread& helper : helpers) {
        helper.join();
    }
    loop.rethrow_failure();
    return loop.handed_out();
}

template <typename Result>
std::size_t run_ordered(std::size_t count, const LoopWidth& width, std::size_t bound_per_job,
                        const OrderedSteps<Result>& steps)
{
    ordered_loop_detail::Loop<Result> loop(count, bound_per_job, steps, &width);
    loop.grow();
    loop.take_part();
    loop.join_helpers();
    loop.rethrow_failure();
    return loop.handed_out();
}

} // namespace pelmora
