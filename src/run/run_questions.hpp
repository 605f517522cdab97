#pragma once
// What a run asks its user before it writes anything, and how the answer
// comes back: the run stays free of any window, and the window and
// pelmora-cli each answer in their own way.

#include "cancel_flag.hpp"
#include "models.hpp"
#include "task_channel.hpp"

#include <memory>

namespace pelmora {

/// Answers a run's questions, on the run's own thread: it waits for the
/// answer, and a cancellation ends the wait at once with `CANCEL`.
class RunQuestions {
public:
    RunQuestions() = default;
    virtual ~RunQuestions() = default;
    RunQuestions(const RunQuestions&) = delete;
    RunQuestions& operator=(const RunQuestions&) = delete;

    virtual Answer ask(const Question& question, const CancelFlag& cancel_flag) = 0;
};

/// Asks through the task event channel: puts a `QuestionEvent` and waits
/// until the window gives its slot the answer, or the run is cancelled.
class ChannelQuestions final : public RunQuestions {
public:
    explicit ChannelQuestions(std::shared_ptr<TaskEventChannel> channel) : channel_(std::move(channel)) {}

    Answer ask(const Question& question, const CancelFlag& cancel_flag) override;

private:
    std::shared_ptr<TaskEventChannel> channel_;
};

} // namespace pelmora
