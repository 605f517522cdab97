#include "run_session.hpp"

#include "messages.hpp"
#include "paths.hpp"

#include <system_error>
#include <utility>

namespace pelmora {

namespace fs = std::filesystem;

SessionStart RunSession::start(RunRequest request, const RecordPlace& record, std::shared_ptr<RunQuestions> answers)
{
    SessionStart started;
    // A plan writes nothing, no record either.
    if (!request.options.plan && !record.file.empty()) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(record.file, ec))) {
            return {SessionStart::State::Refused, messages::record_exists(display_text(record.file))};
        }
        recorder_ = std::make_shared<RunRecorder>(record.file, true);
    } else if (!request.options.plan) {
        try {
            recorder_ = RunRecorder::in_records_folder(record.folder);
        } catch (const RecordError& e) {
            // The run goes on without its record.
            started.message = messages::record_not_written(display_text(record.folder), e.what());
        }
    }
    answers_ = std::move(answers);
    if (!controller_->start(std::move(request), {.observer = recorder_, .questions = answers_})) {
        recorder_.reset();
        answers_.reset();
        started.state = SessionStart::State::NotStarted;
    }
    return started;
}

void RunSession::asked(std::shared_ptr<AnswerSlot> reply)
{
    open_question_ = std::move(reply);
}

void RunSession::answer(Answer answer)
{
    if (std::shared_ptr<AnswerSlot> reply = std::exchange(open_question_, nullptr)) {
        reply->give(answer);
    }
}

void RunSession::cancel()
{
    answer(Answer::Cancel);
    controller_->cancel();
}

RecordEnd RunSession::end()
{
    answer(Answer::Cancel);
    answers_.reset();
    const std::shared_ptr<RunRecorder> recorder = std::exchange(recorder_, nullptr);
    RecordEnd ended;
    if (!recorder) {
        return ended;
    }
    if (!recorder->failure().empty()) {
        ended.failure = messages::record_not_written(display_text(recorder->file()), recorder->failure());
    } else if (recorder->holds_files()) {
        ended.file = recorder->file();
        ended.undoable = recorder->holds_copies();
    }
    return ended;
}

} // namespace pelmora
