#pragma once
// The bytes a run's copying has done, for its progress: counted in the
// sizes read after the scan, so that the figure never passes the total
// and never goes back, whatever a file turns out to hold when it is copied.

#include "fs.hpp"
#include "sample_pace.hpp"
#include "task_channel.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace pelmora {

/// A file finished (copied, skipped or failed) counts its whole size; a
/// file being copied what it has copied so far, up to its size. Both go
/// into one counter, so that every thread reads a figure that was true at
/// some moment. The figures of the run's ordered events count finished
/// files only, the same for every number of copies at once; while a large
/// file is copied, `BytesEvent`s with the counter put a few times a second.
class ByteProgress {
public:
    /// Samples are put at most once per `interval`.
    ByteProgress(TaskEventChannel& channel, std::uint64_t total,
                 SamplePace::Clock::duration interval = SamplePace::kInterval) noexcept
        : channel_(channel), total_(total), pace_(SamplePace::Clock::now(), interval)
    {
    }

    [[nodiscard]] std::int64_t total() const noexcept { return static_cast<std::int64_t>(total_); }
    /// The sizes of the files finished. Read and changed on the thread that
    /// reports the files, in their order.
    [[nodiscard]] std::int64_t finished() const noexcept { return static_cast<std::int64_t>(finished_); }

    /// Counts a file of `size` finished, of which `counted` bytes were
    /// counted while it was being copied.
    void finish(std::uint64_t size, std::uint64_t counted) noexcept
    {
        finished_ += size;
        done_.fetch_add(size - std::min(counted, size), std::memory_order_relaxed);
    }

    /// What one copy tells the run's progress: its bytes as they are
    /// written, never more than the size read for it.
    class FileMeter final : public platform::CopyMeter {
    public:
        FileMeter(ByteProgress& progress, std::uint64_t size) noexcept : progress_(progress), size_(size) {}
        bool copied(std::uint64_t bytes) noexcept override;
        [[nodiscard]] std::uint64_t counted() const noexcept { return counted_; }

    private:
        ByteProgress& progress_;
        const std::uint64_t size_;
        std::uint64_t counted_ = 0;
    };

private:
    /// Adds `bytes` of a file still being copied, and puts a sample when due.
    void add_in_flight(std::uint64_t bytes, bool file_unfinished) noexcept;

    TaskEventChannel& channel_;
    const std::uint64_t total_;
    std::uint64_t finished_ = 0;
    std::atomic<std::uint64_t> done_{0};
    SamplePace pace_;
};

} // namespace pelmora
