#include "copy_phase.hpp"

#include "jobs_tuner.hpp"
#include "messages.hpp"
#include "ordered_loop.hpp"
#include "output_folder.hpp"
#include "paths.hpp"
#include "run_request.hpp"

#include <algorithm>
#include <ctime>
#include <system_error>
#include <thread>
#include <utility>

namespace pelmora {

namespace fs = std::filesystem;

CopyPhase::CopyPhase(const CopyPlace& place, TaskEventChannel& channel, CopyStats& stats, const CancelFlag& cancel_flag,
                     RunObserver& observer, std::function<void()> before_hand_out)
    : place_(place), channel_(channel), stats_(stats), cancel_flag_(cancel_flag), observer_(observer),
      before_hand_out_(std::move(before_hand_out))
{
}

void CopyPhase::list_existing_names(std::size_t file_count, bool skip_identical)
{
    std::error_code ec;
    // Without the option nothing is read that is not copied.
    if (skip_identical) {
        identical_.emplace(place_.folder, &place_.tree);
    }
    existing_names_ = names_in_output(place_.folder, identical_ ? &*identical_ : nullptr, ec);
    existing_names_.reserve(existing_names_.size() + file_count);
    if (ec) {
        ++folder_error_count_;
        log(LogType::ERROR, messages::output_folder_not_listed(messages::failure_cause(ec)));
    }
}

std::size_t CopyPhase::copy_each(const ImageList& images, std::size_t jobs)
{
    images_ = &images;
    const std::size_t file_count = images.size();
    PublishQueue queue(
        PublishQueue::limits_for(platform::free_descriptors()),
        {.announce =
             [this, file_count](std::size_t index) {
                 channel_.put(ProgressEvent{static_cast<std::int64_t>(index + 1), static_cast<std::int64_t>(file_count),
                                            messages::copying(index + 1, file_count),
                                            display_text(fs::path(images_->path(index)))});
             },
         .flush = flush_copies,
         .report = [this](std::size_t index, CopyAttempt attempt) { name_and_report(index, std::move(attempt)); }});
    OrderedSteps<CopyAttempt> steps;
    steps.may_start = [this](std::size_t) {
        before_hand_out_();
        return !cancel_flag_.is_set() && !stopping_.load(std::memory_order_relaxed);
    };
    steps.work = [this, &queue](std::size_t index) { return copy(index, queue); };
    steps.announce = [&queue](std::size_t index) { queue.announce(index); };
    const bool follow_source = jobs == RunOptions::FOLLOW_SOURCE;
    // std::clock is the process's processor time on Linux; where it is the
    // wall time instead (Windows), every step up looks as if it paid and
    // the throughput alone decides.
    JobsTuner tuner({.start = std::max(1U, std::thread::hardware_concurrency()),
                     .processor_seconds = [] { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }});
    LoopWidth width(follow_source ? tuner.jobs() : jobs);
    steps.report = [&](std::size_t index, CopyAttempt attempt) {
        if (follow_source) {
            width.set(tuner.add(JobsTuner::Clock::now(), attempt.copy ? attempt.copy->size() : 0, 1));
        }
        queue.add(index, std::move(attempt));
    };
    // Files handed out and not yet in the queue: the copies in flight
    // and the finished ones waiting for their turn, twice the width.
    run_ordered(file_count, width, 2, steps);
    queue.finish();
    flush_names();
    images_ = nullptr;
    return width.get();
}

/// Brings the names given to the disk; a failure is the output folder's,
/// reported as such.
void CopyPhase::flush_names()
{
    if (place_.flush == CopyFlush::None) {
        return;
    }
    std::error_code ec;
    place_.folder.flush_names(ec);
    if (ec) {
        ++folder_error_count_;
        log(LogType::ERROR, messages::names_not_flushed(messages::failure_cause(ec)));
    }
}

/// The data of file `index` copied into the output folder, without a
/// name; nothing copied when a file the folder held at the start has the
/// same bytes. Only those files are asked here: they are the same for
/// every number of jobs, and the copies of this run are asked in turn.
CopyAttempt CopyPhase::copy(std::size_t index, PublishQueue& queue)
{
    try {
        const fs::path source_path(images_->path(index));
        if (identical_) {
            if (std::optional<PathString> same = identical_->find(source_path, IdenticalFiles::Among::Listed)) {
                return {std::nullopt, std::move(same), {}};
            }
        }
        return {copy_data(source_path, queue), std::nullopt, {}};
    } catch (const FileError& e) {
        if (e.stop() != OutputStop::None) {
            // No copy is handed out after this one, even before its
            // turn to be reported comes.
            stopping_.store(true, std::memory_order_relaxed);
        }
        return {std::nullopt, std::nullopt, e.what(), e.stop()};
    } catch (const std::exception& e) {
        return {std::nullopt, std::nullopt, e.what()};
    }
}

PendingCopy CopyPhase::copy_data(const fs::path& source_path, PublishQueue& queue)
{
    const PathString name = source_path.filename().native();
    try {
        return prepare_copy(source_path, place_.folder, name, place_.flush, &place_.tree);
    } catch (const FileError& e) {
        if (e.code() != std::errc::too_many_files_open) {
            throw;
        }
        // The copies waiting for their flush hold the descriptors: flushed
        // and named now, they give them back.
        queue.flush_early();
        return prepare_copy(source_path, place_.folder, name, place_.flush, &place_.tree);
    }
}

/// A copy of this run with the bytes of file `index`. Every file before
/// it has been reported, so the answer is the one a run of one job at a
/// time gives. A skipped source takes no name, so the numbering of the
/// files copied is that of a run without it.
void CopyPhase::find_among_copies(const fs::path& source_path, CopyAttempt& attempt)
{
    // Most copies have no earlier copy of their size: then the source is
    // not opened again on this thread, which every file passes through.
    if (identical_ && attempt.copy && identical_->has_size(attempt.copy->size(), IdenticalFiles::Among::Copied)) {
        if (std::optional<PathString> same = identical_->find(source_path, IdenticalFiles::Among::Copied)) {
            attempt.copy.reset();
            attempt.same_as = std::move(same);
        }
    }
}

/// Gives file `index` its name, counts it and puts its result record and
/// the statistics.
void CopyPhase::name_and_report(std::size_t index, CopyAttempt attempt)
{
    const fs::path source_path(images_->path(index));
    find_among_copies(source_path, attempt);
    if (attempt.same_as) {
        ++stats_.skip_count;
        observer_.skipped(source_path, *attempt.same_as);
        log_file(LogType::SKIP, messages::skipped(display_text(source_path), display_text(*attempt.same_as)),
                 display_text(source_path), display_text(place_.folder.path() / *attempt.same_as));
        channel_.put(StatsEvent{stats_});
        return;
    }
    std::string failure = std::move(attempt.failure);
    OutputStop stop = attempt.stop;
    if (attempt.copy) {
        try {
            const TargetChoice choice =
                publish_copy(*attempt.copy, place_.folder, source_path.filename().native(), existing_names_);
            report_named(source_path, choice, attempt.copy->size());
            return;
        } catch (const FileError& e) {
            failure = e.what();
            stop = e.stop();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    report_failure(source_path, attempt.copy.has_value(), failure, stop);
}

void CopyPhase::report_named(const fs::path& source_path, const TargetChoice& choice, std::uint64_t size)
{
    if (identical_) {
        // Only now that it has landed may a later source be found
        // identical to it.
        identical_->add_copied(choice.target_path.filename().native(), size);
    }
    ++stats_.success_count;
    observer_.copied(source_path, choice, size);
    stats_.total_size += static_cast<std::int64_t>(size);
    if (choice.is_renamed) {
        ++stats_.rename_count;
        log_file(LogType::RENAME,
                 messages::copied(display_text(source_path.filename()), display_text(choice.target_path.filename())),
                 display_text(source_path), display_text(choice.target_path));
    } else {
        log_file(LogType::SUCCESS, messages::copied(display_text(source_path), display_text(choice.target_path)),
                 display_text(source_path), display_text(choice.target_path));
    }
    channel_.put(StatsEvent{stats_});
}

/// Counts and reports a file that was not copied; `named` when its copy was
/// there and its naming failed.
void CopyPhase::report_failure(const fs::path& source_path, bool named, const std::string& failure, OutputStop stop)
{
    if (stop != OutputStop::None) {
        if (stop_ != OutputStop::None) {
            // The run has stopped for the drive already: a copy under way
            // that met the same end is one of those not copied, not a
            // failure of its own.
            return;
        }
        stop_ = stop;
        stopping_.store(true, std::memory_order_relaxed);
    }
    if (!named) {
        // The name this file would have had stays taken, as it does for a
        // copy that fails once named.
        get_unique_target_path(place_.folder, source_path.filename().native(), existing_names_);
    }
    ++stats_.fail_count;
    observer_.failed(source_path, failure);
    log_file(LogType::ERROR, messages::copy_failed(display_text(source_path), failure), display_text(source_path));
    channel_.put(StatsEvent{stats_});
}

} // namespace pelmora
