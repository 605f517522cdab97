#pragma once
// One copy run at a time on a background thread, reporting every step on
// the task event channel.

#include "cancel_flag.hpp"
#include "models.hpp"
#include "run_request.hpp"
#include "task_channel.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace pelmora {

class CopyController {
public:
    explicit CopyController(std::shared_ptr<TaskEventChannel> channel);
    ~CopyController();
    CopyController(const CopyController&) = delete;
    CopyController& operator=(const CopyController&) = delete;

    /// Starts the run `request` asks for on a worker thread and returns at
    /// once; the request is taken as given (`make_run_request` made and
    /// checked it). False when a run is still going (nothing is put) or the
    /// thread could not be started (one `ERROR` record with the reason is
    /// put).
    bool start(RunRequest request);

    /// Asks the run in progress to stop; does nothing while idle.
    void cancel() noexcept;

    /// True from an accepted `start` until the worker's very last step.
    [[nodiscard]] bool is_running() const noexcept;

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
    static void run_task(const std::shared_ptr<Shared>& shared, const RunRequest& request);

    std::shared_ptr<Shared> shared_;
    std::thread worker_; ///< the thread of the current or last run
};

} // namespace pelmora
