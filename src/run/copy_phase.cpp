#include "copy_phase.hpp"

#include "file_records.hpp"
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
    std::size_t removed_temporaries = 0;
    existing_names_ = names_in_output(place_.folder, identical_ ? &*identical_ : nullptr, ec, &removed_temporaries);
    existing_names_.reserve(existing_names_.size() + file_count);
    if (removed_temporaries > 0) {
        log(LogType::INFO, messages::temporaries_removed(removed_temporaries));
    }
    if (ec) {
        ++folder_error_count_;
        log(LogType::ERROR, messages::output_folder_not_listed(messages::failure_cause(ec)));
    }
}

std::size_t CopyPhase::copy_each(const ImageList& images, std::size_t jobs)
{
    images_ = &images;
    const std::size_t file_count = images.size();
    ByteProgress bytes(channel_, images.total_file_size());
    bytes_ = &bytes;
    ReadBackPool buffers;
    PublishQueue queue(
        PublishQueue::limits_for(platform::free_descriptors()),
        {.announce =
             [this, file_count](std::size_t index) {
                 channel_.put(ProgressEvent{static_cast<std::int64_t>(index + 1), static_cast<std::int64_t>(file_count),
                                            messages::copying(index + 1, file_count),
                                            display_text(fs::path(images_->path(index))), bytes_->finished(),
                                            bytes_->total()});
             },
         .flush = flush_copies,
         .check =
             place_.check == CopyCheck::ReadBack
                 ? std::function<void(const std::vector<CopyAttempt*>&)>(
                       [this, &buffers](const std::vector<CopyAttempt*>& attempts) { check_batch(attempts, buffers); })
                 : nullptr,
         .naming = [this](const std::vector<PublishQueue::Waiting>& waiting) { tell_naming(waiting); },
         .report = [this](std::size_t index, CopyAttempt attempt) { name_and_report(index, std::move(attempt)); }});
    OrderedSteps<CopyAttempt> steps;
    steps.may_start = [this](std::size_t) {
        before_hand_out_();
        return !cancel_flag_.is_set() && !stopping_.load(std::memory_order_relaxed);
    };
    steps.work = [this, &queue](std::size_t index) { return copy(index, queue); };
    steps.announce = [&queue](std::size_t index) { queue.announce(index); };
    const bool follow_source = jobs == RunOptions::kFollowSource;
    // std::clock is the process's processor time on Linux; where it is the
    // wall time instead (Windows), every step up looks as if it paid and
    // the throughput alone decides.
    JobsTuner tuner({.start = std::max(1U, std::thread::hardware_concurrency()),
                     .processor_seconds = [] { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }});
    LoopWidth width(follow_source ? tuner.jobs() : jobs);
    width_ = &width;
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
    bytes_ = nullptr;
    width_ = nullptr;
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
    ByteProgress::FileMeter meter(*bytes_, images_->size_of(index));
    CopyAttempt attempt = copy(index, queue, meter);
    attempt.bytes_counted = meter.counted();
    return attempt;
}

CopyAttempt CopyPhase::copy(std::size_t index, PublishQueue& queue, platform::CopyMeter& meter)
{
    try {
        const fs::path source_path(images_->path(index));
        if (identical_) {
            if (std::optional<PathString> same = identical_->find(source_path, IdenticalFiles::Among::Listed)) {
                return {std::nullopt, std::move(same), {}};
            }
        }
        return {copy_data(source_path, queue, meter), std::nullopt, {}};
    } catch (const CopyCancelled&) {
        CopyAttempt cut;
        cut.cut = true;
        return cut;
    } catch (const CopyCheckError& e) {
        return {std::nullopt, std::nullopt, e.what(), e.stop(), true};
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

PendingCopy CopyPhase::copy_data(const fs::path& source_path, PublishQueue& queue, platform::CopyMeter& meter)
{
    const PathString name = source_path.filename().native();
    try {
        return prepare_copy(source_path, place_.folder, name, place_.flush, &place_.tree, place_.check, &meter,
                            &cancel_flag_);
    } catch (const FileError& e) {
        if (e.code() != std::errc::too_many_files_open) {
            throw;
        }
        // The copies waiting for their flush hold the descriptors: flushed
        // and named now, they give them back.
        queue.flush_early();
        return prepare_copy(source_path, place_.folder, name, place_.flush, &place_.tree, place_.check, &meter,
                            &cancel_flag_);
    }
}

/// Reads back the copies of a batch on its disk, as many at once as files
/// are copied: the copying of the files after them goes on meanwhile, and
/// only their naming waits.
void CopyPhase::check_batch(const std::vector<CopyAttempt*>& attempts, ReadBackPool& pool) const
{
    /// What the check of one copy came to: nothing when it held its
    /// source's bytes, else its failure, or its cut by a cancellation.
    struct Checked {
        std::optional<std::string> failure;
        bool cut = false;
    };
    OrderedSteps<Checked> steps;
    steps.may_start = [](std::size_t) { return true; };
    steps.work = [this, &attempts, &pool](std::size_t index) {
        std::unique_ptr<ReadBackBuffers> buffers = pool.take();
        Checked checked;
        try {
            check_copy(*attempts[index]->copy, *buffers, &cancel_flag_);
        } catch (const CopyCancelled&) {
            checked.cut = true;
        } catch (const std::exception& e) {
            checked.failure = e.what();
        }
        pool.give_back(std::move(buffers));
        return checked;
    };
    steps.announce = [](std::size_t) {};
    steps.report = [&attempts](std::size_t index, Checked checked) {
        CopyAttempt& attempt = *attempts[index];
        if (checked.cut) {
            attempt.copy.reset();
            attempt.cut = true;
        } else if (checked.failure) {
            attempt.copy.reset();
            attempt.failure = std::move(*checked.failure);
            attempt.check_failed = true;
        }
    };
    const std::size_t jobs = std::min(width_ != nullptr ? width_->get() : 1, attempts.size());
    run_ordered(attempts.size(), jobs, attempts.size(), steps);
}

/// The record hears of a batch's copies before the first is named: a run
/// killed while it names them leaves each listed.
void CopyPhase::tell_naming(const std::vector<PublishQueue::Waiting>& waiting) const
{
    std::vector<fs::path> sources;
    std::vector<platform::FileStamp> stamps;
    for (const PublishQueue::Waiting& item : waiting) {
        if (const std::optional<platform::FileStamp> stamp = item.copy->stamp()) {
            sources.emplace_back(images_->path(item.index));
            stamps.push_back(*stamp);
        }
    }
    std::vector<RunObserver::Waiting> copies;
    copies.reserve(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        copies.push_back({sources[i], stamps[i]});
    }
    observer_.naming(copies);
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
    // Finished, whatever comes of it: the bar counts the work done.
    bytes_->finish(images_->size_of(index), attempt.bytes_counted);
    if (attempt.cut) {
        // Neither copied nor failed: one of those the cancellation left.
        ++cut_count_;
        return;
    }
    find_among_copies(source_path, attempt);
    if (attempt.same_as) {
        ++stats_.skip_count;
        observer_.skipped(source_path, *attempt.same_as);
        channel_.put(file_records::skipped(source_path, place_.folder.path() / *attempt.same_as));
        channel_.put(StatsEvent{stats_, bytes_->finished()});
        return;
    }
    std::string failure = std::move(attempt.failure);
    OutputStop stop = attempt.stop;
    bool check_failed = attempt.check_failed;
    if (attempt.copy) {
        try {
            const TargetChoice choice =
                publish_copy(*attempt.copy, place_.folder, source_path.filename().native(), existing_names_);
            report_named(source_path, choice, attempt.copy->size());
            return;
        } catch (const CopyCheckError& e) {
            // Made again where the file system refused to name it, the copy
            // was read back again.
            failure = e.what();
            check_failed = true;
        } catch (const FileError& e) {
            failure = e.what();
            stop = e.stop();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    report_failure(source_path, attempt.copy.has_value(), failure, stop, check_failed);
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
    }
    channel_.put(file_records::copied(source_path, choice.target_path, choice.is_renamed, choice.for_windows));
    channel_.put(StatsEvent{stats_, bytes_->finished()});
}

/// Counts and reports a file that was not copied; `named` when its copy was
/// there and its naming failed.
void CopyPhase::report_failure(const fs::path& source_path, bool named, const std::string& failure, OutputStop stop,
                               bool check_failed)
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
    channel_.put(file_records::failed(source_path, failure, check_failed));
    channel_.put(StatsEvent{stats_, bytes_->finished()});
}

} // namespace pelmora
