/*
 * Takes an undo through two background jobs with a question between them. `request` starts the
 * look, `poll` turns its outcome into a question or a notice, `answer` starts the undo, and a
 * later `poll` turns that outcome into a notice. Each job works on its own copy of the record path
 * and hands its result back through its future, so the members stay with the calling thread and
 * need no lock. Question and notice wait in optionals until they are taken, once each.
 */
#include "undo_action.hpp"

#include "messages.hpp"
#include "paths.hpp"
#include "visible_text.hpp"

#include <chrono>
#include <exception>
#include <utility>

namespace pelmora {

namespace fs = std::filesystem;

namespace {

// A wait of zero only asks for the state, so the caller is not held up. `valid` goes first because
// waiting on an empty future is undefined; `get` empties it, so a job already taken is not
// reported again.
template <class Value>
bool ready(const std::future<Value>& job)
{
    return job.valid() && job.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

/// `lines` one under the other, the first kUndoListedFiles of them and the
/// number of the others.
std::string listed(const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size() && i < kUndoListedFiles; ++i) {
        text += (i == 0 ? "" : "\n") + lines[i];
    }
    // With 23 lines the first 20 are shown and the closing line counts the other 3.
    if (lines.size() > kUndoListedFiles) {
        text += "\n" + messages::more_lines(lines.size() - kUndoListedFiles);
    }
    return text;
}

// Serves the look and the undo alike, since either can find files that no trash takes.
Notice refusal(const std::vector<UndoResult::Failure>& no_trash)
{
    std::vector<std::string> lines;
    lines.reserve(no_trash.size());
    for (const UndoResult::Failure& failure : no_trash) {
        lines.push_back(messages::undo_no_trash(visible_path(failure.path), failure.cause));
    }
    return Notice{DialogKind::Error, std::string(messages::undo_not_done_title()),
                  std::string(messages::undo_refused()) + "\n\n" + listed(lines)};
}

Notice already_undone(const fs::path& record)
{
    return Notice{DialogKind::Information, std::string(messages::notice_title()),
                  messages::already_undone(visible_path(record))};
}

} // namespace

YesNoQuestion undo_question(const UndoPlan& plan)
{
    return YesNoQuestion{std::string(messages::undo_question_title()),
                         messages::undo_question(plan.to_trash.size(), plan.kept(), plan.output_created)};
}

Notice undo_notice(const UndoResult& result, const fs::path& record)
{
    if (result.state == UndoResult::State::AlreadyUndone) {
        return already_undone(record);
    }
    if (result.state == UndoResult::State::Refused) {
        return refusal(result.failed);
    }
    // The groups are gathered before the kind is chosen, because one kept file is enough for a
    // warning. `listed` cuts from the end, so this order decides which names show in a long list.
    std::vector<std::string> kept;
    for (const fs::path& path : result.changed) {
        kept.push_back(messages::undo_changed(visible_path(path)));
    }
    for (const fs::path& path : result.missing) {
        kept.push_back(messages::undo_missing(visible_path(path)));
    }
    for (const UndoResult::Failure& failure : result.failed) {
        kept.push_back(messages::undo_not_trashed(visible_path(failure.path), failure.cause));
    }
    const bool partly = result.state == UndoResult::State::PartlyUndone;
    Notice notice{kept.empty() && result.note_failure.empty() ? DialogKind::Information : DialogKind::Warning,
                  std::string(messages::undo_done_title()),
                  partly ? messages::undo_partly_done(result.trashed.size(), result.failed.size())
                         : messages::undo_done(result.trashed.size(), kept.size())};
    if (result.folder_trashed) {
        notice.text += "\n" + messages::undo_folder_trashed(visible_path(result.output));
    }
    if (!result.note_failure.empty()) {
        notice.text += "\n" + messages::record_not_written(visible_path(record), result.note_failure);
    }
    if (!kept.empty()) {
        notice.text += "\n\n" + std::string(messages::undo_kept_heading()) + "\n" + listed(kept);
    }
    return notice;
}

// Uses `wait` and not `get`, so that an exception stored by a job is not thrown out of the
// destructor.
UndoAction::~UndoAction()
{
    if (plan_.valid()) {
        plan_.wait();
    }
    if (undo_.valid()) {
        undo_.wait();
    }
}

// Clearing `undone_` lets the new record be offered even when the one before it was undone or
// failed.
void UndoAction::set_record(fs::path record)
{
    record_ = std::move(record);
    undone_ = false;
}

void UndoAction::run_started() noexcept
{
    running_ = true;
    shows_undone_ = false;
}

bool UndoAction::available() const noexcept
{
    return !record_.empty() && !undone_ && !running_ && !busy();
}

bool UndoAction::busy() const noexcept
{
    return working() || asking_;
}

void UndoAction::request()
{
    if (!available()) {
        return;
    }
    // `std::launch::async` matters: a deferred job would never become ready for `poll`, which only
    // asks for the state. From here on `plan_` is valid, so `busy` holds and a second request does
    // nothing.
    plan_ = std::async(std::launch::async, [record = record_] { return plan_undo(record); });
}

void UndoAction::answer(bool yes)
{
    if (!asking_) {
        return;
    }
    // Cleared for either answer, so a repeated answer is ignored. After a no the action can be
    // requested again; after a yes the valid `undo_` keeps it busy.
    asking_ = false;
    if (yes) {
        undo_ = std::async(std::launch::async, [record = record_] { return undo_run(record); });
    }
}

bool UndoAction::poll()
{
    if (ready(plan_)) {
        take_plan();
        return true;
    }
    if (ready(undo_)) {
        take_result();
        return true;
    }
    return false;
}

void UndoAction::take_plan()
{
    UndoPlan plan;
    try {
        // `get` rethrows what the job threw and empties the future even then, so `working` ends on
        // both ways out.
        plan = plan_.get();
    } catch (const std::exception& e) {
        fail(e.what());
        return;
    }
    if (plan.already_undone) {
        undone_ = true;
        notice_ = already_undone(record_);
    } else if (!plan.no_trash.empty()) {
        notice_ = refusal(plan.no_trash);
    } else {
        // The future is empty by now, so this flag alone keeps `busy` true until the answer comes.
        asking_ = true;
        question_ = undo_question(plan);
    }
}

void UndoAction::take_result()
{
    UndoResult result;
    try {
        result = undo_.get();
    } catch (const std::exception& e) {
        fail(e.what());
        return;
    }
    // A refusal can be tried again once a trash takes the files, and an
    // undo that left files behind tries them again.
    undone_ = result.state == UndoResult::State::Undone || result.state == UndoResult::State::AlreadyUndone;
    // Narrower than `undone_`: a record found already undone closes the offer too, but leaves the
    // status line silent.
    shows_undone_ = result.state == UndoResult::State::Undone;
    notice_ = undo_notice(result, record_);
}

void UndoAction::fail(const std::string& message)
{
    // Withdraws the offer until `set_record` brings the next record.
    undone_ = true;
    notice_ = Notice{DialogKind::Error, std::string(messages::error_title()), visible_text(message)};
}

std::optional<YesNoQuestion> UndoAction::take_question()
{
    // An optional that is merely moved from still holds a value and would be handed out again; the
    // exchange leaves it empty.
    return std::exchange(question_, std::nullopt);
}

std::optional<Notice> UndoAction::take_notice()
{
    return std::exchange(notice_, std::nullopt);
}

std::optional<std::string_view> UndoAction::status() const noexcept
{
    if (working()) {
        return messages::status_undoing();
    }
    if (shows_undone_) {
        return messages::status_undone();
    }
    return std::nullopt;
}

} // namespace pelmora
