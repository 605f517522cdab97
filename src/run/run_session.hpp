#pragma once
// One run from its start to its end, the same for the window and
// pelmora-cli: the record it keeps, who answers its questions, the question
// it waits on, and what the program is told at the start and at the end.
// The programs turn what the user typed into a request and draw what the
// session reports.

#include "answer_slot.hpp"
#include "controller.hpp"
#include "run_questions.hpp"
#include "run_record.hpp"
#include "run_request.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace pelmora {

/// Where the record of a run goes.
struct RecordPlace {
    /// The file the user named for it, made new, never replacing anything;
    /// empty: a new file in `folder`.
    std::filesystem::path file{};
    /// The user's folder of records (`platform::run_records_folder`).
    std::filesystem::path folder{};
};

/// What a start came to.
struct SessionStart {
    enum class State {
        /// The run goes.
        Started,
        /// Nothing was started: the record the user named cannot be made
        /// (its name taken, its folder missing or not writable).
        Refused,
        /// The controller did not start the run: one is still going, or its
        /// thread could not be made (an `ERROR` record on the channel says so).
        NotStarted,
    };
    State state = State::Started;
    /// Refused: why. Otherwise what the log says first: that the run keeps
    /// no record, so it cannot be undone; empty when there is nothing to
    /// tell.
    std::string message{};
};

/// What became of the record of a run once the run has ended.
struct RecordEnd {
    /// The record, when it holds a file the run copied or skipped: what the
    /// summary offers to open; empty otherwise.
    std::filesystem::path file{};
    /// The record holds a file the run created: the run can be undone.
    bool undoable = false;
    /// The line that says the record could not be written; empty when it
    /// was, or when the run kept none.
    std::string failure{};
};

/// One run of the program's controller and channel. Everything is called on
/// the program's own thread; the run reports on the channel.
class RunSession {
public:
    explicit RunSession(CopyController& controller) : controller_(&controller) {}

    /// Where the run reports: the controller's channel.
    [[nodiscard]] TaskEventChannel& channel() const noexcept { return *controller_->channel(); }

    /// Starts `request` with its record made now in `record` (a plan keeps
    /// none) and its questions answered by `answers` (none: nothing is
    /// asked). A record that cannot be made in the folder of records leaves
    /// the run without one, which `SessionStart::message` says; one the user
    /// named refuses the run.
    SessionStart start(RunRequest request, const RecordPlace& record, std::shared_ptr<RunQuestions> answers);

    /// The run waits on a question, whose answer goes to `reply`.
    void asked(std::shared_ptr<AnswerSlot> reply);
    /// The user's answer to the question the run waits on; nothing when
    /// none is open.
    void answer(Answer answer);
    /// True from a question's arrival to its answer or the run's end.
    [[nodiscard]] bool question_open() const noexcept { return open_question_ != nullptr; }

    /// Asks the run to stop; a question it waits on is answered `CANCEL`.
    void cancel();

    /// Called once the run's completion event has come: the record closed
    /// and let go, and a question still open answered `CANCEL`, as no run is
    /// left to wait for it.
    RecordEnd end();

private:
    CopyController* controller_; ///< the program's, which outlives the session
    std::shared_ptr<RunRecorder> recorder_;
    std::shared_ptr<RunQuestions> answers_;
    std::shared_ptr<AnswerSlot> open_question_;
};

} // namespace pelmora
