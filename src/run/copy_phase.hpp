#pragma once
// The ordered copy phase of a run: every file found copied into the output
// folder, several at once, yet named, counted and reported one after
// another in the scan's order.

#include "byte_progress.hpp"
#include "cancel_flag.hpp"
#include "copier.hpp"
#include "errors.hpp"
#include "fs.hpp"
#include "identical.hpp"
#include "image_list.hpp"
#include "models.hpp"
#include "ordered_loop.hpp"
#include "publish_queue.hpp"
#include "run_record.hpp"
#include "source_tree.hpp"
#include "task_channel.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace pelmora {

/// Where the copies of a run go and come from, held by the run for longer
/// than its copy phase.
struct CopyPlace {
    const platform::OutputFolder& folder; ///< held open and locked
    const SourceTree& tree;               ///< every source is opened through it
    CopyFlush flush;
    CopyCheck check = CopyCheck::None; ///< each copy read back before its name
};

/// The copy phase owns the names taken in the output folder, the index of
/// its files by content (with "skip identical") and why the folder took
/// no more copies; it counts into the run's statistics and puts every
/// record of a file, its progress and the statistics on the channel.
class CopyPhase {
public:
    /// `before_hand_out` is called on the run's thread before each file is
    /// handed to a copy, in order.
    CopyPhase(const CopyPlace& place, TaskEventChannel& channel, CopyStats& stats, const CancelFlag& cancel_flag,
              RunObserver& observer, std::function<void()> before_hand_out);
    CopyPhase(const CopyPhase&) = delete;
    CopyPhase& operator=(const CopyPhase&) = delete;

    /// Takes the names already in the output folder, and with
    /// `skip_identical` its files into the index, with room for
    /// `file_count` more names; the temporary files that killed runs left
    /// there are removed and counted in an `INFO` record. A listing that
    /// fails is reported and counted as a folder error; what it read is
    /// kept.
    void list_existing_names(std::size_t file_count, bool skip_identical);

    /// Copies the files, `jobs` at once (or as many as `JobsTuner` finds
    /// best, for `RunOptions::kFollowSource`). The data is copied side by side;
    /// the copies wait in the queue until their batch is on the disk, and
    /// names, counts and every item are settled one file after another in
    /// the scan's order, so a run puts the same items whatever the number of
    /// jobs and however the batches fall, but for the `BytesEvent`s that a
    /// large copy puts as time passes. A cancellation stops the handing
    /// out, and cuts the copies whose data is still being copied or read
    /// back at their next piece (`cut_count`): nothing of them stays, and
    /// they are neither counted nor reported. The copies already whole are
    /// flushed, get their names and are reported. The names reach the disk
    /// before this returns.
    /// Answers the number of copies at once the copying ended with.
    std::size_t copy_each(const ImageList& images, std::size_t jobs);

    /// Why the output folder took no more copies; `None` when it took all.
    [[nodiscard]] OutputStop stop() const noexcept { return stop_; }
    /// Errors of the output folder as a whole: its listing, the flush of its
    /// names.
    [[nodiscard]] std::int64_t folder_error_count() const noexcept { return folder_error_count_; }
    /// The copies the run's cancellation cut short.
    [[nodiscard]] std::size_t cut_count() const noexcept { return cut_count_; }

private:
    void log(LogType type, std::string message) { channel_.put(LogMessage{type, std::move(message)}); }
    void flush_names();
    CopyAttempt copy(std::size_t index, PublishQueue& queue);
    CopyAttempt copy(std::size_t index, PublishQueue& queue, platform::CopyMeter& meter);
    PendingCopy copy_data(const std::filesystem::path& source_path, PublishQueue& queue, platform::CopyMeter& meter);
    void check_batch(const std::vector<CopyAttempt*>& attempts, ReadBackPool& pool) const;
    void find_among_copies(const std::filesystem::path& source_path, CopyAttempt& attempt);
    void tell_naming(const std::vector<PublishQueue::Waiting>& waiting) const;
    void name_and_report(std::size_t index, CopyAttempt attempt);
    void report_named(const std::filesystem::path& source_path, const TargetChoice& choice, std::uint64_t size);
    void report_failure(const std::filesystem::path& source_path, bool named, const std::string& failure,
                        OutputStop stop, bool check_failed = false);

    const CopyPlace place_;
    TaskEventChannel& channel_;
    CopyStats& stats_;
    const CancelFlag& cancel_flag_;
    RunObserver& observer_; ///< told of each file's end, for the run's record
    const std::function<void()> before_hand_out_;
    const ImageList* images_ = nullptr; ///< during `copy_each`
    ByteProgress* bytes_ = nullptr;     ///< during `copy_each`
    const LoopWidth* width_ = nullptr;  ///< during `copy_each`: how many files are copied at once
    ExistingNames existing_names_;
    std::optional<IdenticalFiles> identical_; ///< with the option only
    std::int64_t folder_error_count_ = 0;
    std::size_t cut_count_ = 0;
    /// Why the output folder took no more copies: set by the first file, in
    /// the scan's order, whose failure says so.
    OutputStop stop_ = OutputStop::None;
    /// Set as soon as any copy meets such a failure, on whichever thread:
    /// no copy is handed out after it.
    std::atomic<bool> stopping_{false};
};

} // namespace pelmora
