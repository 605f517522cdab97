/*
 * Sends a question together with a slot for its answer, then blocks until the slot's wait returns.
 */
#include "run_questions.hpp"

#include "answer_slot.hpp"

namespace pelmora {

Answer ChannelQuestions::ask(const Question& question, const CancelFlag& cancel_flag)
{
    auto reply = std::make_shared<AnswerSlot>();
    channel_->put(QuestionEvent{question, reply});
    return reply->wait(cancel_flag.token());
}

} // namespace pelmora
