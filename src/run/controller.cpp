#include "controller.hpp"

#include "config.hpp"
#include "copy_phase.hpp"
#include "drive_space.hpp"
#include "errors.hpp"
#include "fs.hpp"
#include "messages.hpp"
#include "needed_space.hpp"
#include "output_folder.hpp"
#include "paths.hpp"
#include "plan_phase.hpp"
#include "search.hpp"

#include <chrono>
#include <optional>
#include <system_error>

namespace pelmora {

namespace fs = std::filesystem;

struct CopyController::Shared {
    explicit Shared(std::shared_ptr<TaskEventChannel> events) : channel(std::move(events)) {}

    std::shared_ptr<TaskEventChannel> channel;
    CopyStats stats;
    std::atomic<bool> is_running{false};
    std::atomic<std::size_t> last_jobs{0};
    std::function<void(RunStep)> step_hook;

    void reached(RunStep step) const
    {
        if (step_hook) {
            step_hook(step);
        }
    }
};

namespace {

/// The observer of a run that records nothing.
RunObserver& no_observer()
{
    class Nothing final : public RunObserver {
        void started(const Start&) noexcept override {}
        void naming(const std::vector<Waiting>&) noexcept override {}
        void copied(const fs::path&, const TargetChoice&, std::uint64_t) noexcept override {}
        void skipped(const fs::path&, PathView) noexcept override {}
        void failed(const fs::path&, std::string_view) noexcept override {}
        void ended(const CompleteEvent&) noexcept override {}
    };
    static Nothing nothing;
    return nothing;
}

double seconds_since(std::chrono::steady_clock::time_point start_time)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count();
}

} // namespace

CopyController::CopyController(std::shared_ptr<TaskEventChannel> channel)
    : shared_(std::make_unique<Shared>(std::move(channel)))
{
}

// The worker, a std::jthread, goes first: a run still going is asked to
// stop and awaited, since it touches the shared state to its last step. The
// window never waits here for a run stuck on a stalled drive: it ends the
// process before (`exit_now`).
CopyController::~CopyController() = default;

bool CopyController::start(RunRequest request, RunCollaborators collaborators)
{
    if (shared_->is_running.load()) {
        return false;
    }
    // The last run's worker has put its last item; only the end of its
    // thread is left. It is joined, never detached: with MinGW's threads a
    // thread detached after it has ended hands its record back while the
    // end of that thread still writes to it, and the next thread created
    // gets the record and never runs its function (a run that never
    // starts, and a window that waits for it for ever).
    if (worker_.joinable()) {
        worker_.join();
    }
    shared_->stats.reset();
    shared_->is_running.store(true);
    try {
        // Held until the thread is in `worker_`, so that a cancellation the
        // run asks for itself, from its first step on, reaches it.
        const std::lock_guard lock(worker_mutex_);
        worker_ =
            std::jthread(&CopyController::run_task, std::ref(*shared_), std::move(request), std::move(collaborators));
    } catch (const std::system_error& e) {
        shared_->is_running.store(false);
        shared_->channel->put(LogMessage{LogType::ERROR, messages::worker_not_started(e.code().message())});
        return false;
    }
    return true;
}

void CopyController::cancel() noexcept
{
    if (shared_->is_running.load()) {
        const std::lock_guard lock(worker_mutex_);
        worker_.request_stop();
    }
}

bool CopyController::is_running() const noexcept
{
    return shared_->is_running.load();
}

std::size_t CopyController::last_jobs() const noexcept
{
    return shared_->last_jobs.load();
}

void CopyController::set_step_hook(std::function<void(RunStep)> hook)
{
    shared_->step_hook = std::move(hook);
}

const std::shared_ptr<TaskEventChannel>& CopyController::channel() const noexcept
{
    return shared_->channel;
}

/// One run on the worker thread, phase by phase: hold the output folder if
/// it is there, scan, prepare the output folder, list the names in it, copy
/// each file, finish.
/// A phase that ends the run puts its closing records itself and returns
/// false.
class CopyController::Run {
public:
    Run(Shared& shared, const RunRequest& request, const RunCollaborators& collaborators, std::stop_token stop)
        : shared_(shared), channel_(*shared.channel), stats_(shared.stats), cancel_flag_(std::move(stop)),
          input_dir_(request.input_dir), output_dir_(request.output_dir), options_(request.options),
          questions_(collaborators.questions.get()),
          observer_(collaborators.observer && !options_.plan ? *collaborators.observer : no_observer())
    {
    }

    void execute()
    {
        if (options_.plan) {
            plan();
            return;
        }
        log(LogType::INFO, std::string(messages::scan_started()));
        channel_.put(ProgressEvent{0, 0, std::string(messages::scanning()), {}});
        if (!held(hold_existing_output_folder(folder_, output_dir_)) || !scan() || !ask_before_copy()) {
            return;
        }
        // Put once the questions let the copies begin, so that it is true.
        log(LogType::INFO, messages::images_found(images_.size()));
        if (!held(prepare_output_folder(folder_, output_dir_, created_output_))) {
            return;
        }
        observer_.started(
            {input_dir_, output_dir_, created_output_, skip_identical_, options_.jobs, folder_, options_.verify});
        copy_each();
        finish();
    }

    /// Ends a run that a failure broke off (only running out of memory gets
    /// here) with its one completion event, unless it was already put.
    void break_off(const std::exception& e)
    {
        if (complete_put_) {
            return;
        }
        CompleteEvent complete = completion(cancel_flag_.is_set(), messages::run_broken_off(e.what()));
        log(LogType::ERROR, complete.run_error);
        channel_.put(std::move(complete));
    }

private:
    void log(LogType type, std::string message) { channel_.put(LogMessage{type, std::move(message)}); }

    /// A plan: the scan, then what the run would do with each file, with
    /// the output folder only looked at (not made, not locked).
    void plan()
    {
        log_plan(LogType::INFO, std::string(messages::plan_started()));
        log(LogType::INFO, std::string(messages::scan_started()));
        channel_.put(ProgressEvent{0, 0, std::string(messages::scanning()), {}});
        if (!scan() || !look_at_output_folder()) {
            return;
        }
        const std::optional<platform::DriveSpace> space = platform::drive_space(output_dir_);
        PlanPhase phase(folder_, output_dir_, *tree_, channel_, stats_, cancel_flag_,
                        space ? space->allocation_unit : 1);
        phase.list_existing_names(images_.size(), options_.skip_identical);
        phase.plan_each(images_);
        folder_error_count_ += phase.folder_error_count();
        images_ = ImageList{};
        CompleteEvent complete = completion(cancel_flag_.is_set(), {});
        complete.needed_space = phase.needed_space();
        if (space) {
            complete.free_space = space->free_bytes;
        }
        log_plan(complete.is_cancelled ? LogType::CANCEL : LogType::DONE,
                 std::string(complete.is_cancelled ? messages::plan_cancelled() : messages::plan_done()));
        end_run(std::move(complete));
    }

    /// Opens the output folder for the plan to look at, never to lock or
    /// write; a folder not there yet is what the run would make. False when
    /// the plan ended here, on the error the run would end on.
    bool look_at_output_folder()
    {
        if (!platform::exists(output_dir_)) {
            log_plan(LogType::INFO, messages::output_folder_would_be_made(display_text(output_dir_)));
            return true;
        }
        std::error_code ec;
        folder_.open(output_dir_, ec);
        if (ec) {
            end_with_error(messages::output_folder_not_created(messages::failure_cause(ec)));
            return false;
        }
        return true;
    }

    /// A record of the plan itself.
    void log_plan(LogType type, std::string message)
    {
        channel_.put(LogMessage{.type = type, .message = std::move(message), .plan = true});
    }

    /// The run's completion, with the time since the start: the one place
    /// the elapsed time is measured.
    CompleteEvent completion(bool is_cancelled, std::string run_error)
    {
        stats_.elapsed_time = seconds_since(start_time_);
        return CompleteEvent{.stats = stats_,
                             .is_cancelled = is_cancelled,
                             .run_error = std::move(run_error),
                             .folder_error_count = folder_error_count_,
                             .left_out = left_out_,
                             .plan = options_.plan};
    }

    void end_run(CompleteEvent complete)
    {
        observer_.ended(complete);
        // Let go of the folder first: a run started once this one is seen
        // to end must find it free.
        folder_.close();
        channel_.put(std::move(complete));
        complete_put_ = true;
        shared_.reached(RunStep::AfterCompleteEvent);
    }

    /// Finds the images; false when the run ended here, cancelled or with
    /// nothing found.
    bool scan()
    {
        shared_.reached(RunStep::BeforeScan);
        try {
            // Held open until the last copy: every source is reached
            // through the folders the scan walked, never through a link.
            tree_.emplace(input_dir_);
            images_ = scan_images(*tree_, output_dir_, SUPPORTED_EXTENSIONS, cancel_flag_, channel_,
                                  options_.scan_system_folders ? SystemFolders::Scanned : SystemFolders::LeftOut);
            tree_->read_sizes(images_, cancel_flag_);
        } catch (const std::exception& e) {
            scan_error_ = messages::scan_failed(e.what());
            log(LogType::ERROR, scan_error_);
            images_.clear();
        }
        folder_error_count_ = images_.unreadable_folder_count();
        left_out_ = images_.left_out();

        if (cancel_flag_.is_set()) {
            CompleteEvent complete = completion(true, scan_error_);
            log(LogType::CANCEL, std::string(messages::cancelled_during_scan()));
            end_run(std::move(complete));
            return false;
        }
        stats_.search_count = static_cast<std::int64_t>(images_.size());
        channel_.put(StatsEvent{stats_});
        if (std::optional<std::string> left_out = messages::left_out(left_out_)) {
            log(LogType::INFO, std::move(*left_out));
        }
        if (images_.empty()) {
            CompleteEvent complete = completion(false, scan_error_);
            log(LogType::INFO, std::string(messages::no_images()));
            if (options_.plan) {
                log_plan(LogType::DONE, std::string(messages::plan_done()));
            } else {
                log(LogType::DONE, std::string(messages::run_done()));
            }
            end_run(std::move(complete));
            return false;
        }
        if (options_.plan) {
            log(LogType::INFO, messages::images_found_for_plan(images_.size()));
        }
        return true;
    }

    /// The questions before anything is written, the output folder not yet
    /// created: false when the run ended here, told to stop or cancelled.
    bool ask_before_copy()
    {
        if (questions_ == nullptr) {
            return true;
        }
        const SameNamed same = same_named_in_output(folder_, images_);
        if (same.count > 0 && !skip_identical_) {
            const Answer answer = questions_->ask(
                {.kind = QuestionKind::SameFiles, .same_count = static_cast<std::int64_t>(same.count)}, cancel_flag_);
            if (answer == Answer::Cancel) {
                end_cancelled(messages::cancelled_before_copy());
                return false;
            }
            skip_identical_ = answer == Answer::Yes;
        }
        // Asked after the first question: skipping changes the space needed.
        return space_enough(same);
    }

    /// False when the copies would not fit and the user stopped the run.
    bool space_enough(const SameNamed& same)
    {
        const std::optional<platform::DriveSpace> space = platform::drive_space(output_dir_);
        if (!space) {
            log(LogType::INFO, std::string(messages::space_unknown()));
            return true;
        }
        const std::uint64_t needed =
            needed_space(images_, space->allocation_unit, skip_identical_ ? &same.by_index : nullptr);
        if (needed <= space->free_bytes) {
            return true;
        }
        const Question question{
            .kind = QuestionKind::SpaceShort, .needed_bytes = needed, .free_bytes = space->free_bytes};
        if (questions_->ask(question, cancel_flag_) == Answer::Yes) {
            // Going on is safe: a drive that fills up stops the run.
            return true;
        }
        end_cancelled(cancel_flag_.is_set() ? messages::cancelled_before_copy()
                                            : messages::stopped_before_copy_for_space());
        return false;
    }

    void end_cancelled(std::string_view message)
    {
        CompleteEvent complete = completion(true, {});
        log(LogType::CANCEL, std::string(message));
        end_run(std::move(complete));
    }

    /// False when the run ended here, on the output folder's `refusal`.
    bool held(std::optional<std::string> refusal)
    {
        if (refusal) {
            end_with_error(std::move(*refusal));
            return false;
        }
        return true;
    }

    void end_with_error(std::string message)
    {
        CompleteEvent complete = completion(false, std::move(message));
        log(LogType::ERROR, complete.run_error);
        end_run(std::move(complete));
    }

    /// The names already in the output folder, then every file copied.
    void copy_each()
    {
        const CopyPlace place{folder_, *tree_, copy_flush_for(folder_, options_.durable),
                              options_.verify ? CopyCheck::ReadBack : CopyCheck::None};
        CopyPhase& phase = phase_.emplace(place, channel_, stats_, cancel_flag_, observer_,
                                          [this] { shared_.reached(RunStep::BeforeHandOut); });
        phase.list_existing_names(images_.size(), skip_identical_);
        shared_.last_jobs.store(phase.copy_each(images_, options_.jobs));
        folder_error_count_ += phase.folder_error_count();
        images_ = ImageList{};
    }

    void finish()
    {
        shared_.reached(RunStep::BeforeClosingCancelCheck);
        // The clock is read first; the flag read after it alone decides
        // whether the run counts as cancelled, however late the request came.
        CompleteEvent complete = completion(false, {});
        complete.is_cancelled = cancel_flag_.is_set();
        if (phase_->stop() != OutputStop::None) {
            // A run the output drive stopped ends on that error, cancelled
            // or not: it is why the rest was not copied.
            complete.run_error = stop_message();
            log(LogType::ERROR, complete.run_error);
        } else {
            log(complete.is_cancelled ? LogType::CANCEL : LogType::DONE,
                complete.is_cancelled ? messages::run_cancelled(phase_->cut_count())
                                      : std::string(messages::run_done()));
        }
        end_run(std::move(complete));
    }

    /// Why the run stopped handing out copies.
    [[nodiscard]] std::string stop_message() const
    {
        switch (phase_->stop()) {
        case OutputStop::NoSpace: return std::string(messages::stopped_for_space());
        case OutputStop::FolderDeleted: return messages::stopped_folder_deleted(display_text(output_dir_));
        case OutputStop::Unwritable:
        case OutputStop::None: break;
        }
        return std::string(messages::stopped_unwritable());
    }

    Shared& shared_;
    TaskEventChannel& channel_;
    CopyStats& stats_;
    const CancelFlag cancel_flag_; ///< the worker's stop token
    const fs::path input_dir_;
    const fs::path output_dir_;
    const RunOptions options_;
    RunQuestions* const questions_; ///< none: nothing is asked
    /// A plan leaves no record.
    RunObserver& observer_;
    /// As the user chose it, or answered when asked.
    bool skip_identical_ = options_.skip_identical;
    bool created_output_ = false; ///< the run made the output folder
    /// The run's time counts from here.
    std::chrono::steady_clock::time_point start_time_ = std::chrono::steady_clock::now();
    std::optional<SourceTree> tree_; ///< from the scan on
    ImageList images_;
    std::string scan_error_;
    platform::OutputFolder folder_;  ///< held from its creation (or before the scan) to the run's end
    std::optional<CopyPhase> phase_; ///< after `folder_` and `tree_`, which it reads
    std::int64_t folder_error_count_ = 0;
    LeftOut left_out_; ///< by the scan, on purpose
    bool complete_put_ = false;
};

void CopyController::run_task(std::stop_token stop, Shared& shared, const RunRequest& request,
                              const RunCollaborators& collaborators)
{
    {
        // Gone before the run counts as over: it holds the input folder
        // open, which a caller may delete once the run is over.
        Run run(shared, request, collaborators, std::move(stop));
        try {
            run.execute();
        } catch (const std::exception& e) {
            run.break_off(e);
        }
    }
    // The very last step: a start that came after the completion event but
    // before this is still refused.
    shared.is_running.store(false);
}

} // namespace pelmora
