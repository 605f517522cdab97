/*
 * Collects finished copies in `filling_` and takes each batch through flush, check, naming and
 * report. `add` puts items in; the flusher thread, or the calling thread where none could be
 * started, moves the batch out and works on it while callers fill the next. One mutex guards the
 * shared state and one condition variable serves every wait, so each waiter tests its own
 * condition again when woken. An exception thrown while a batch is processed is kept in
 * `failure_`, ends the work and comes out of `finish`. Indexes must start at 0 and rise by one,
 * because `reported_` is taken from an item's index while `added_` is a count.
 */
#include "publish_queue.hpp"

#include <algorithm>
#include <system_error>

namespace pelmora {

PublishQueue::Limits PublishQueue::limits_for(std::optional<std::size_t> free_descriptors)
{
    Limits limits;
    if (free_descriptors) {
        // With 100 descriptors free a batch holds 50 files; with 1 free the half is 0 and is
        // raised to 1; with 10000 it is cut to 256. An unknown number leaves the default limit.
        limits.files = std::clamp<std::size_t>(*free_descriptors / 2, 1, kMaxFiles);
    }
    return limits;
}

PublishQueue::PublishQueue(Limits limits, Steps steps) : limits_(limits), steps_(std::move(steps))
{
    try {
        flusher_ = std::thread([this] { work_through(); });
    } catch (const std::system_error&) {
        // Without a thread of its own the queue works on the callers'
        // threads: a batch is flushed when it is full, asked for, or at the
        // end.
    }
}

PublishQueue::~PublishQueue()
{
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex, so the flusher cannot miss it between its test of the flag and its
        // wait.
        stopping_ = true;
    }
    changed_.notify_all();
    if (flusher_.joinable()) {
        flusher_.join();
    }
}

void PublishQueue::announce(std::size_t index)
{
    const std::lock_guard lock(mutex_);
    announced_ = index + 1;
    put_due_announcement();
}

void PublishQueue::add(std::size_t index, CopyAttempt attempt)
{
    std::unique_lock lock(mutex_);
    // `full_` falls as soon as the batch is taken, not when it is reported. After a failure or a
    // stop the item is dropped without a word here; `finish` tells of the failure.
    changed_.wait(lock, [this] { return !full_ || failure_ || stopping_; });
    if (failure_ || stopping_) {
        return;
    }
    const bool first = filling_.items.empty();
    if (first) {
        filling_.first_added = std::chrono::steady_clock::now();
    }
    if (attempt.copy) {
        ++filling_.copies;
        filling_.bytes += attempt.copy->size();
    }
    filling_.items.push_back({index, std::move(attempt)});
    ++added_;
    // Tested after the item went in, so the last copy may overshoot: 60 MiB and then 10 MiB make
    // one full batch of 70 MiB. Items without a copy count as files but add no bytes.
    full_ = filling_.items.size() >= limits_.files || filling_.bytes >= limits_.bytes;
    if (full_ && !flusher_.joinable()) {
        take_and_process(lock);
    } else if (first || full_) {
        // The flusher waits for a first item, whose age it then watches,
        // or for a full batch; the items between wake no one.
        changed_.notify_all();
    }
}

void PublishQueue::flush_early()
{
    std::unique_lock lock(mutex_);
    // Fixed on entry, so items that other threads add meanwhile do not prolong the wait.
    const std::size_t wanted = added_;
    if (!flusher_.joinable()) {
        while (reported_ < wanted && !failure_) {
            take_and_process(lock);
        }
        return;
    }
    early_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return reported_ >= wanted || failure_ || stopping_; });
}

void PublishQueue::finish()
{
    std::unique_lock lock(mutex_);
    finishing_ = true;
    if (flusher_.joinable()) {
        changed_.notify_all();
        // An empty `filling_` only says that the last batch was taken; `processing_` covers its
        // reports. `stopping_` must wait for both, since `process` leaves its report loop on it.
        changed_.wait(lock, [this] { return (filling_.items.empty() && !processing_) || failure_; });
        stopping_ = true;
        // The flusher needs the mutex to see `stopping_` and return, so joining with the lock held
        // would never end.
        lock.unlock();
        changed_.notify_all();
        flusher_.join();
        lock.lock();
    } else {
        while (!filling_.items.empty() && !failure_) {
            take_and_process(lock);
        }
    }
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

bool PublishQueue::due(std::chrono::steady_clock::time_point now) const
{
    // An empty batch is never due, or the flusher would spin once `finishing_` is set.
    return !filling_.items.empty() && (full_ || early_ || finishing_ || now - filling_.first_added >= limits_.age);
}

void PublishQueue::work_through()
{
    std::unique_lock lock(mutex_);
    while (!stopping_ && !failure_) {
        if (due(std::chrono::steady_clock::now())) {
            take_and_process(lock);
        } else if (filling_.items.empty()) {
            changed_.wait(lock);
        } else {
            changed_.wait_until(lock, filling_.first_added + limits_.age);
        }
    }
}

void PublishQueue::take_and_process(std::unique_lock<std::mutex>& lock)
{
    // Batches are processed one after another, in the order they filled.
    changed_.wait(lock, [this] { return !processing_; });
    // The wait above gave up the mutex: another thread may have taken this batch, or a step may
    // have failed.
    if (filling_.items.empty() || failure_) {
        return;
    }
    Batch batch = std::move(filling_);
    // Moving a batch leaves its counters as they were; a fresh one sets them back to zero.
    filling_ = Batch{};
    full_ = false;
    early_ = false;
    processing_ = true;
    changed_.notify_all();
    process(batch, lock);
    processing_ = false;
    changed_.notify_all();
}

void PublishQueue::process(Batch& batch, std::unique_lock<std::mutex>& lock)
{
    lock.unlock();
    try {
        std::vector<PendingCopy*> copies;
        copies.reserve(batch.copies);
        for (Item& item : batch.items) {
            if (item.attempt.copy) {
                copies.push_back(&*item.attempt.copy);
            }
        }
        const std::vector<std::error_code> failures =
            copies.empty() ? std::vector<std::error_code>{} : steps_.flush(copies);
        std::size_t copy = 0;
        for (Item& item : batch.items) {
            if (!item.attempt.copy) {
                continue;
            }
            // `failures` has entries for copies only: with copies in items 0 and 2, item 2 reads
            // entry 1. Too short a list makes `at` throw, which ends the queue as a failed step
            // does.
            if (const std::error_code& failed = failures.at(copy++)) {
                // Its data may not be on the disk: it gets no name.
                const FileError failure = flush_failure(*item.attempt.copy, failed);
                item.attempt.copy.reset();
                item.attempt.failure = failure.what();
                item.attempt.stop = failure.stop();
            }
        }
        check(batch);
        tell_naming(batch);
        for (Item& item : batch.items) {
            steps_.report(item.index, std::move(item.attempt));
            lock.lock();
            reported_ = item.index + 1;
            put_due_announcement();
            const bool stop = stopping_;
            lock.unlock();
            if (stop) {
                break;
            }
        }
    } catch (...) {
        lock.lock();
        fail(std::current_exception());
        return;
    }
    lock.lock();
}

void PublishQueue::check(Batch& batch) const
{
    if (!steps_.check) {
        return;
    }
    std::vector<CopyAttempt*> waiting;
    for (Item& item : batch.items) {
        if (item.attempt.copy && item.attempt.copy->needs_check()) {
            waiting.push_back(&item.attempt);
        }
    }
    if (!waiting.empty()) {
        steps_.check(waiting);
    }
}

void PublishQueue::tell_naming(const Batch& batch) const
{
    if (!steps_.naming) {
        return;
    }
    std::vector<Waiting> waiting;
    for (const Item& item : batch.items) {
        if (item.attempt.copy) {
            waiting.push_back({item.index, &*item.attempt.copy});
        }
    }
    if (!waiting.empty()) {
        steps_.naming(waiting);
    }
}

void PublishQueue::put_due_announcement()
{
    // An item shows as under way once every item before it is reported: the
    // items of a run come out in one order, however the batches fall.
    if (announcements_put_ < announced_ && announcements_put_ == reported_) {
        // With items 0 and 1 announced and neither reported, item 1 waits until `process` sets
        // `reported_` to 1. One announcement per call is enough, as `reported_` grows by one at a
        // time. The step runs under the mutex, so it must not call back into the queue.
        steps_.announce(announcements_put_);
        ++announcements_put_;
    }
}

void PublishQueue::fail(std::exception_ptr failure)
{
    if (!failure_) {
        failure_ = std::move(failure);
    }
    filling_ = Batch{};
    changed_.notify_all();
}

} // namespace pelmora
