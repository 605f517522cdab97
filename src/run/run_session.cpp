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
    // A plan writes nothing, no record either. A record is made before the
    // run starts: one the user named that cannot be made refuses the run;
    // the run goes on without one its folder of records cannot take, and
    // the log says first that it cannot be undone.
    std::error_code ec;
    if (!request.options.plan && !record.file.empty()) {
        recorder_ = RunRecorder::create(record.file, ec);
        if (!recorder_) {
            return {SessionStart::State::Refused, messages::record_not_created(display_text(record.file), ec)};
        }
    } else if (!request.options.plan) {
        recorder_ = RunRecorder::in_records_folder(record.folder, ec);
        if (!recorder_) {
            started.message = messages::no_record_kept(display_text(record.folder), messages::failure_cause(ec));
        }
    }
    answers_ = std::move(answers);
    if (!controller_->start(std::move(request), {.observer = recorder_, .questions = answers_})) {
        // A record that never got its first line is not kept.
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
