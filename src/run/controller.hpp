#pragma once
// One copy run at a time on a background thread, reporting every step on
// the task event channel.

#include "cancel_flag.hpp"
#include "models.hpp"
#include "run_record.hpp"
#include "task_channel.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace pelmora {

/// Choices the user makes for one run.
struct RunOptions {
    /// A source whose bytes a file of the output folder already holds is not
    /// copied again: it gets a `SKIP` record and counts in `skip_count`.
    bool skip_identical = false;
    /// Every copy's data reaches the disk before the copy is named, and the
    /// names before the run ends, so a power cut after the run loses
    /// nothing. Off only to measure what that costs: without it a copy is
    /// still never named half-written, but what the system has not yet
    /// written back is lost with the power.
    bool durable = true;
    /// Told of the run's steps that its record keeps (`RunRecorder`); none
    /// when nothing is recorded.
    std::shared_ptr<RunObserver> observer{};
};

class CopyController {
public:
    explicit CopyController(std::shared_ptr<TaskEventChannel> channel);
    ~CopyController();
    CopyController(const CopyController&) = delete;
    CopyController& operator=(const CopyController&) = delete;

    /// A message for the user when the two paths are not acceptable;
    /// nothing when they are. Reads the file system, changes nothing.
    [[nodiscard]] std::optional<std::string> validate_paths(std::string_view input_path_str,
                                                            std::string_view output_path_str) const;

    /// Starts a run on a worker thread and returns at once. False when a
    /// run is still going (nothing is put) or the paths are refused (one
    /// `ERROR` record with the reason is put).
    bool start(std::string_view input_dir_str, std::string_view output_dir_str, RunOptions options = {});

    /// Asks the run in progress to stop; does nothing while idle.
    void cancel() noexcept;

    /// True from an accepted `start` until the worker's very last step.
    [[nodiscard]] bool is_running() const noexcept;

    /// How many files the runs started from now on copy at once: 1 copies
    /// one file after another on the run's own thread. The names, the
    /// records and their order are the same for every number.
    void set_jobs(std::size_t jobs) noexcept;
    [[nodiscard]] std::size_t jobs() const noexcept { return jobs_; }

    /// Copies at once unless told otherwise. Copies of small files from a
    /// local disk cost the same CPU time at any number and gain little
    /// beyond two on two cores; from a slow source (a network share, a USB
    /// hard disk), where each open and read waits, the time falls in step
    /// with the number up to eight, at less than 1 MiB of memory more.
    static constexpr std::size_t kDefaultJobs = 8;

    [[nodiscard]] const std::shared_ptr<TaskEventChannel>& channel() const noexcept;

    /// Moments of a run at which a test may step in, to make a race with
    /// the worker repeatable. Set it while idle; the worker calls it on
    /// its own thread.
    enum class RunStep {
        BeforeScan,               ///< the first progress event is put, the scan has not begun
        BeforeHandOut,            ///< the next file is about to be handed to a copy, once per file in order
        BeforeClosingCancelCheck, ///< after the copy loop, before the cancellation flag is read
        AfterCompleteEvent,       ///< the completion event is put, `is_running` is still true
    };
    void set_step_hook(std::function<void(RunStep)> hook);

private:
    /// Everything the worker touches. The worker holds its own reference, so
    /// a run may outlive the controller (the window closed mid-run) without
    /// touching freed memory.
    struct Shared;
    class Run;
    static void run_task(const std::shared_ptr<Shared>& shared, std::size_t jobs, const std::string& input_dir_str,
                         const std::string& output_dir_str, RunOptions options);

    std::shared_ptr<Shared> shared_;
    std::thread worker_; ///< the thread of the current or last run
    std::size_t jobs_ = kDefaultJobs;
};

} // namespace pelmora
