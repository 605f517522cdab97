#pragma once
// Where a run waiting on a question finds its answer.

#include "models.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

namespace pelmora {

/// One answer, given once from any thread, waited for on the run's.
class AnswerSlot {
public:
    /// The first answer holds; later ones change nothing.
    void give(Answer answer)
    {
        {
            const std::lock_guard lock(mutex_);
            if (!answer_) {
                answer_ = answer;
            }
        }
        given_.notify_all();
    }

    /// The answer once given; `CANCEL` as soon as `stop` is requested (the
    /// run cancelled, its window closing), so no run waits for a window that
    /// has gone.
    Answer wait(const std::stop_token& stop)
    {
        std::unique_lock lock(mutex_);
        if (!given_.wait(lock, stop, [this] { return answer_.has_value(); })) {
            return Answer::Cancel;
        }
        return *answer_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any given_;
    std::optional<Answer> answer_;
};

} // namespace pelmora
