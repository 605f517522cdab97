#pragma once
// The finished copies of a run, held back until their data is on the disk.
// They gather in batches in the scan's order; each batch is flushed at once
// and then handed back item by item, in that order, to be named and
// reported. A flush per batch costs about what a flush of one file does.

#include "copier.hpp"
#include "paths.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace pelmora {

/// What the copy of one file hands to the run: the copy waiting for its
/// name, the file of the output folder that already holds its bytes, or the
/// failure that stopped it.
struct CopyAttempt {
    std::optional<PendingCopy> copy;
    std::optional<PathString> same_as;
    std::string failure;
    OutputStop stop = OutputStop::None; ///< what the failure says about the output folder
    /// The failure is the copy's check: read back from the disk, it did not
    /// hold the source's bytes, or could not be read.
    bool check_failed = false;
    /// The run's cancellation cut the copy short while its data was being
    /// copied or read back: nothing of it is left, and it is not counted.
    bool cut = false;
    /// The bytes of the file the run's progress counted while it was being
    /// copied; the rest of its size is counted when it is reported.
    std::uint64_t bytes_counted = 0;
};

class PublishQueue {
public:
    /// How much a batch holds at most before it is flushed.
    struct Limits {
        std::size_t files = kMaxFiles;
        std::uint64_t bytes = kMaxBytes;
        /// How long its first item waits, even while the next item in line
        /// is still being copied (a large file, a stalled source).
        std::chrono::milliseconds age = kMaxAge;
    };
    static constexpr std::size_t kMaxFiles = 256;
    static constexpr std::uint64_t kMaxBytes = std::uint64_t{64} << 20;
    static constexpr std::chrono::milliseconds kMaxAge{1000};

    /// The limits for a process that may open `free_descriptors` more files:
    /// each copy waiting holds one open, and a batch may fill while the one
    /// before it is flushed.
    static Limits limits_for(std::optional<std::size_t> free_descriptors);

    /// A copy of item `index` about to be named.
    struct Waiting {
        std::size_t index = 0;
        const PendingCopy* copy = nullptr;
    };

    struct Steps {
        /// Shows that item i is under way. Runs once per item, after every
        /// item before it has been reported and before its own report.
        std::function<void(std::size_t)> announce;
        /// Brings the copies of a batch to the disk; gives back, in their
        /// order, each one's failure (empty when it is on the disk).
        std::function<std::vector<std::error_code>(const std::vector<PendingCopy*>&)> flush;
        /// Checks the copies of a batch once it is flushed: those that still
        /// wait for their check (`PendingCopy::needs_check`). Each that
        /// fails loses its copy and carries its failure. None: no copy is
        /// read back.
        std::function<void(const std::vector<CopyAttempt*>&)> check;
        /// Told of the copies of a batch that are about to be named, in
        /// order, once they are on the disk and checked, before the first
        /// of them is named. None: nobody is told.
        std::function<void(const std::vector<Waiting>&)> naming;
        /// Names and reports item i, whose copy (if any) is on the disk.
        std::function<void(std::size_t, CopyAttempt)> report;
    };

    /// Steps run one at a time and in the items' order, on a thread of the
    /// queue's own (or, when the system refuses one, on the threads that
    /// call in, without the age limit while no item comes in).
    PublishQueue(Limits limits, Steps steps);
    /// Drops whatever still waits, without naming it.
    ~PublishQueue();
    PublishQueue(const PublishQueue&) = delete;
    PublishQueue& operator=(const PublishQueue&) = delete;

    /// Item `index` is under way; items come in order.
    void announce(std::size_t index);
    /// Item `index` is done; items come in order, each after its `announce`.
    /// Waits while a full batch waits for the flush of the one before it.
    void add(std::size_t index, CopyAttempt attempt);
    /// Flushes and reports every item added so far, now: the files they
    /// hold open are wanted (the process ran out of descriptors). Returns
    /// once they are reported.
    void flush_early();
    /// Flushes and reports every item added, then stops. Throws what a step
    /// threw; the items after it were dropped.
    void finish();

private:
    struct Item {
        std::size_t index = 0;
        CopyAttempt attempt;
    };
    struct Batch {
        std::vector<Item> items;
        std::size_t copies = 0;
        std::uint64_t bytes = 0;
        std::chrono::steady_clock::time_point first_added;
    };

    void work_through();
    [[nodiscard]] bool due(std::chrono::steady_clock::time_point now) const;
    void take_and_process(std::unique_lock<std::mutex>& lock);
    void process(Batch& batch, std::unique_lock<std::mutex>& lock);
    void check(Batch& batch) const;
    void tell_naming(const Batch& batch) const;
    void put_due_announcement();
    void fail(std::exception_ptr failure);

    const Limits limits_;
    const Steps steps_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Batch filling_;
    bool full_ = false;       ///< `filling_` takes no more items until it is taken
    bool processing_ = false; ///< a batch is being flushed and reported
    bool early_ = false;      ///< `flush_early` waits
    bool finishing_ = false;
    bool stopping_ = false;
    std::size_t added_ = 0;
    std::size_t announced_ = 0;
    std::size_t announcements_put_ = 0;
    std::size_t reported_ = 0;
    std::exception_ptr failure_;
    std::thread flusher_; ///< last: it starts once everything above is in place
};

} // namespace pelmora
