#pragma once
// One run at a time on a background thread, reporting every step on
// the task event channel.

#include "cancel_flag.hpp"
#include "models.hpp"
#include "run_questions.hpp"
#include "run_record.hpp"
#include "run_request.hpp"
#include "task_channel.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace pelmora {

/// Who a run tells of its steps and asks before it writes anything, for one
/// run: not the user's choices (`RunOptions`) but the program's, which its
/// session (`RunSession`) makes.
struct RunCollaborators {
    /// Told of the steps the run's record keeps (`RunRecorder`); none when
    /// nothing is recorded. A plan tells it nothing.
    std::shared_ptr<RunObserver> observer{};
    /// Asked before anything is written, when the output folder seems to
    /// hold the images already (and `skip_identical` is off) and when the
    /// copies would not fit on its drive; none: nothing is asked, nothing
    /// checked.
    std::shared_ptr<RunQuestions> questions{};
};

class CopyController {
public:
    explicit CopyController(std::shared_ptr<TaskEventChannel> channel);
    ~CopyController();
    CopyController(const CopyController&) = delete;
    CopyController& operator=(const CopyController&) = delete;

    /// Starts the run `request` asks for on a worker thread and returns at
    /// once, telling and asking `collaborators`; the request is taken as
    /// given (`make_run_request` made and checked it). False when a run is
    /// still going (nothing is put) or the thread could not be started (one
    /// `ERROR` record with the reason is put).
    bool start(RunRequest request, RunCollaborators collaborators = {});

    /// Asks the run in progress to stop; does nothing while idle.
    void cancel() noexcept;

    /// True from an accepted `start` until the worker's very last step.
    [[nodiscard]] bool is_running() const noexcept;

    /// The number of copies at once the last run's copying ended with; 0
    /// before a run has copied.
    [[nodiscard]] std::size_t last_jobs() const noexcept;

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
    /// What the worker shares with the controller's thread.
    struct Shared;
    class Run;
    static void run_task(std::stop_token stop, Shared& shared, const RunRequest& request,
                         const RunCollaborators& collaborators);

    std::unique_ptr<Shared> shared_;
    /// Guards `worker_` between its start and a cancellation from any
    /// thread, the run's own included.
    std::mutex worker_mutex_;
    /// The thread of the current or last run; its stop token is the run's
    /// cancellation. Joined before the next run starts and when the
    /// controller goes, never detached.
    std::jthread worker_;
};

} // namespace pelmora
