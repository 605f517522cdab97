#include "undo.hpp"

#include "file_stamp.hpp"
#include "messages.hpp"
#include "trash.hpp"

namespace pelmora {

namespace fs = std::filesystem;

namespace {

/// True when `now` is the file the run left under its name. A file system
/// whose identities do not last, or a drive that came back with another
/// device number, is trusted on name, size and modification time.
bool unchanged(const platform::FileStamp& recorded, const platform::FileStamp& now, bool stable_identities)
{
    if (!recorded.is_regular || !now.is_regular || recorded.size != now.size) {
        return false;
    }
    if (stable_identities && recorded.identity.device == now.identity.device) {
        return recorded.identity.file == now.identity.file && recorded.change_time == now.change_time;
    }
    return recorded.modification_time == now.modification_time;
}

bool is_empty_folder(const fs::path& folder)
{
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder, ec);
    return !ec && fs::is_directory(status) && fs::is_empty(folder, ec) && !ec;
}

} // namespace

UndoPlan plan_undo(const fs::path& record_file)
{
    const RunRecord record = read_run_record(record_file);
    UndoPlan plan;
    plan.output = record.output;
    plan.output_created = record.output_created;
    if (record.undone) {
        plan.already_undone = true;
        return plan;
    }
    for (const RecordedCopy& copy : record.copies) {
        fs::path path = record.output / fs::path(copy.name);
        const std::optional<platform::FileStamp> now = platform::stamp_of(path);
        if (!now) {
            plan.missing.push_back(std::move(path));
        } else if (!unchanged(copy.stamp, *now, record.stable_identities)) {
            plan.changed.push_back(std::move(path));
        } else {
            plan.to_trash.push_back(std::move(path));
        }
    }
    // Every file is asked first: an undo that would leave half the run in
    // place is refused as a whole.
    for (const fs::path& path : plan.to_trash) {
        std::error_code ec;
        platform::trash_folder_for(path, ec);
        if (ec) {
            plan.no_trash.push_back({path, messages::failure_cause(ec)});
        }
    }
    return plan;
}

UndoResult undo_run(const fs::path& record_file)
{
    UndoPlan plan = plan_undo(record_file);
    UndoResult result;
    result.output = plan.output;
    if (plan.already_undone) {
        result.state = UndoResult::State::AlreadyUndone;
        return result;
    }
    result.changed = std::move(plan.changed);
    result.missing = std::move(plan.missing);
    if (!plan.no_trash.empty()) {
        result.state = UndoResult::State::Refused;
        result.failed = std::move(plan.no_trash);
        return result;
    }
    for (fs::path& path : plan.to_trash) {
        std::error_code ec;
        platform::move_to_trash(path, ec);
        if (ec) {
            result.failed.push_back({std::move(path), messages::failure_cause(ec)});
        } else {
            result.trashed.push_back(std::move(path));
        }
    }
    if (plan.output_created && is_empty_folder(plan.output)) {
        std::error_code ec;
        platform::move_to_trash(plan.output, ec);
        result.folder_trashed = !ec;
    }
    try {
        note_undone(record_file, result.trashed.size(),
                    result.changed.size() + result.missing.size() + result.failed.size());
    } catch (const RecordError& e) {
        result.note_failure = e.what();
    }
    return result;
}

} // namespace pelmora
