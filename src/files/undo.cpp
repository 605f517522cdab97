#include "undo.hpp"

#include "file_stamp.hpp"
#include "messages.hpp"
#include "paths.hpp"
#include "trash.hpp"

#include <map>
#include <set>

namespace pelmora {

namespace fs = std::filesystem;

namespace {

/// True when `now` is the file the run left under its name. Where the file
/// system keeps identities, a drive plugged in again keeps its files'
/// numbers and change times under another device number; where it keeps
/// none, a file is known by its size and modification time.
bool unchanged(const platform::FileStamp& recorded, const platform::FileStamp& now, bool stable_identities)
{
    if (!recorded.is_regular || !now.is_regular || recorded.size != now.size) {
        return false;
    }
    if (stable_identities) {
        return recorded.identity.file == now.identity.file && recorded.change_time == now.change_time;
    }
    return recorded.modification_time == now.modification_time;
}

/// `name` as the trash may keep it within `room`: cut short at a whole
/// character, keeping its extension; empty when even that does not fit.
PathString kept_as(PathView name, const platform::NameLimit& room)
{
    if (fits_name_limit(name, room)) {
        return PathString(name);
    }
    const PathView extension = extension_of(name);
    const PathView stem = name.substr(0, name.size() - extension.size());
    const auto less = [](std::size_t units, std::size_t used) { return units > used ? units - used : 0; };
    const std::size_t kept =
        grapheme_prefix(stem, {less(room.units, extension.size()), less(room.utf16_units, utf16_units(extension))});
    if (kept == 0) {
        return {};
    }
    PathString shortened(stem.substr(0, kept));
    shortened.append(extension);
    return shortened;
}

/// A file the undo would move.
struct Move {
    PathString name;
    platform::FileStamp recorded;
    bool by_number = false; ///< found by its stamp: the record saw it only about to be named
    std::uint64_t size = 0;
    PathString kept_as; ///< its name in the trash
    fs::path shown;     ///< its path, as messages show it
};

/// True when `now` is the copy that `move` was found to be. One the record
/// saw only about to be named is known by its file number, size and
/// modification time: its naming moved its change time.
bool is_still(const Move& move, const platform::FileStamp& now, bool stable_identities)
{
    if (move.by_number) {
        return now.is_regular && now.identity.file == move.recorded.identity.file && now.size == move.recorded.size &&
               now.modification_time == move.recorded.modification_time;
    }
    return unchanged(move.recorded, now, stable_identities);
}

/// One undo: the record read and held, the output folder held, and the
/// trash that takes its files.
class UndoSession {
public:
    explicit UndoSession(const fs::path& record_file) : opened_(open_run_record(record_file))
    {
        plan_.output = record().output;
        plan_.output_created = record().output_created;
    }

    /// Sorts the files, moving none.
    const UndoPlan& plan()
    {
        if (open_folder()) {
            sort_copies();
            check_trash();
        } else {
            list_as_missing();
        }
        plan_.already_undone = record().undone && plan_.to_trash.empty() && plan_.no_trash.empty();
        return plan_;
    }

    UndoResult carry_out(const CancelFlag& cancel);

private:
    [[nodiscard]] const RunRecord& record() const noexcept { return opened_.record; }

    fs::path shown(PathView name) const { return record().output / fs::path(PathString(name)); }

    /// Holds the output folder; false when it is gone (nothing of the run
    /// is left in it). Throws when another folder is under its name.
    bool open_folder()
    {
        std::error_code ec;
        folder_.open(record().output, ec, platform::OutputFolder::LinkAtName::Refuse);
        const std::string path = display_text(record().output);
        if (ec == std::errc::no_such_file_or_directory) {
            return false;
        }
        if (ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::not_a_directory) {
            throw RecordError(messages::output_folder_not_the_runs(path));
        }
        if (ec && !platform::exists(record().output)) {
            return false; // as Windows says it is gone
        }
        if (ec) {
            throw RecordError(messages::output_folder_not_opened_for_undo(path, messages::failure_cause(ec)));
        }
        // Whether identities last is the folder's file system's to say, now.
        stable_ = platform::has_stable_identities(folder_);
        if (stable_ && record().output_folder) {
            const std::optional<platform::FolderStamp> now = platform::folder_stamp(folder_);
            const platform::FolderStamp& then = *record().output_folder;
            const bool births_differ = now && now->birth && then.birth && *now->birth != *then.birth;
            if (!now || now->file != then.file || births_differ) {
                throw RecordError(messages::output_folder_not_the_runs(path));
            }
        }
        return true;
    }

    /// The names of the copies the record saw only about to be named, found
    /// in the folder by their file number, size and modification time.
    std::map<std::uint64_t, PathString> names_of_unnamed() const
    {
        std::map<std::uint64_t, const platform::FileStamp*> wanted;
        for (const RecordedCopy& copy : record().copies) {
            if (copy.name.empty()) {
                wanted.emplace(copy.stamp.identity.file, &copy.stamp);
            }
        }
        std::map<std::uint64_t, PathString> found;
        if (wanted.empty()) {
            return found;
        }
        platform::DirectoryListing listing;
        std::error_code ec;
        listing.open(folder_, ec);
        platform::DirEntry entry;
        while (!ec && listing.next(entry, ec)) {
            const std::optional<platform::FileStamp> now = platform::stamp_of(folder_, entry.name);
            const auto it = now ? wanted.find(now->identity.file) : wanted.end();
            if (it != wanted.end() && now->is_regular && now->size == it->second->size &&
                now->modification_time == it->second->modification_time) {
                found.emplace(it->first, entry.name);
            }
        }
        return found;
    }

    void sort_copies()
    {
        const std::set<PathString> trashed(record().trashed.begin(), record().trashed.end());
        const std::map<std::uint64_t, PathString> unnamed = names_of_unnamed();
        std::set<PathString> seen;
        for (const RecordedCopy& copy : record().copies) {
            PathString name = copy.name;
            bool by_number = false;
            if (name.empty()) {
                const auto it = unnamed.find(copy.stamp.identity.file);
                if (it == unnamed.end()) {
                    continue; // never got its name: nothing to do
                }
                name = it->second;
                by_number = true;
            }
            if (trashed.contains(name) || !seen.insert(name).second) {
                continue;
            }
            Move move{name, copy.stamp, by_number, 0, {}, shown(name)};
            const std::optional<platform::FileStamp> now = platform::stamp_of(folder_, name);
            if (!now) {
                plan_.missing.push_back(std::move(move.shown));
            } else if (!is_still(move, *now, stable_)) {
                plan_.changed.push_back(std::move(move.shown));
            } else {
                plan_.to_trash.push_back(move.shown);
                move.size = now->size;
                moves_.push_back(std::move(move));
            }
        }
    }

    /// The output folder is gone, and every copy in it.
    void list_as_missing()
    {
        const std::set<PathString> trashed(record().trashed.begin(), record().trashed.end());
        std::set<PathString> seen;
        for (const RecordedCopy& copy : record().copies) {
            if (!copy.name.empty() && !trashed.contains(copy.name) && seen.insert(copy.name).second) {
                plan_.missing.push_back(shown(copy.name));
            }
        }
    }

    /// Every file is asked first: an undo that would leave half the run in
    /// place is refused as a whole.
    void check_trash()
    {
        if (moves_.empty() && !record().output_created) {
            return;
        }
        std::error_code ec;
        trash_.open(folder_, ec);
        has_trash_ = !ec;
        for (Move& move : moves_) {
            if (has_trash_) {
                move.kept_as = kept_as(move.name, trash_.name_room());
                ec = move.kept_as.empty() ? std::make_error_code(std::errc::filename_too_long) : std::error_code();
                if (!ec) {
                    trash_.check_size(move.size, ec);
                }
            }
            if (ec) {
                plan_.no_trash.push_back({move.shown, messages::failure_cause(ec)});
            }
        }
    }

    /// The output folder, made by the run, empty now: it goes too.
    bool trash_folder()
    {
        platform::DirectoryListing listing;
        std::error_code ec;
        listing.open(folder_, ec);
        platform::DirEntry entry;
        const bool empty = !ec && !listing.next(entry, ec) && !ec;
        listing.close();
        if (!empty || !has_trash_) {
            return false;
        }
        const PathString name = kept_as(record().output.filename().native(), trash_.name_room());
        trash_.move_folder(folder_, name, ec);
        return !ec;
    }

    void note(std::error_code ec, UndoResult& result) const
    {
        if (ec && result.note_failure.empty()) {
            result.note_failure = messages::failure_cause(ec);
        }
    }

    OpenedRecord opened_;
    platform::OutputFolder folder_;
    platform::FolderTrash trash_;
    bool has_trash_ = false;
    bool stable_ = true;
    UndoPlan plan_;
    std::vector<Move> moves_;
};

UndoResult UndoSession::carry_out(const CancelFlag& cancel)
{
    UndoResult result;
    result.output = plan_.output;
    if (plan_.already_undone) {
        result.state = UndoResult::State::AlreadyUndone;
        return result;
    }
    result.changed = std::move(plan_.changed);
    result.missing = std::move(plan_.missing);
    if (!plan_.no_trash.empty()) {
        result.state = UndoResult::State::Refused;
        result.failed = std::move(plan_.no_trash);
        return result;
    }
    for (std::size_t i = 0; i < moves_.size(); ++i) {
        if (cancel.is_set()) {
            result.state = UndoResult::State::Cancelled;
            result.left = moves_.size() - i;
            break;
        }
        const Move& move = moves_[i];
        // Looked at again just before it goes: it may have changed since.
        const std::optional<platform::FileStamp> now = platform::stamp_of(folder_, move.name);
        if (!now || !is_still(move, *now, stable_)) {
            (now ? result.changed : result.missing).push_back(move.shown);
            continue;
        }
        std::error_code ec;
        fs::path was = trash_.move(move.name, move.kept_as, ec);
        if (ec) {
            result.failed.push_back({move.shown, messages::failure_cause(ec)});
            continue;
        }
        // Where it really was, should the folder have moved since the run.
        if (was.empty()) {
            was = move.shown;
        }
        result.trashed.push_back(std::move(was));
        note(note_trashed(opened_, move.name), result);
    }
    const bool cancelled = result.state == UndoResult::State::Cancelled;
    if (!cancelled && plan_.output_created && folder_.is_open()) {
        result.folder_trashed = trash_folder();
    }
    if (!cancelled && !result.failed.empty()) {
        result.state = UndoResult::State::PartlyUndone;
    }
    const std::size_t kept = result.changed.size() + result.missing.size() + result.failed.size();
    note(note_undone(opened_, result.trashed.size(), kept, cancelled), result);
    return result;
}

} // namespace

UndoPlan plan_undo(const fs::path& record_file)
{
    UndoSession session(record_file);
    return session.plan();
}

UndoResult undo_run(const fs::path& record_file, const CancelFlag& cancel)
{
    UndoSession session(record_file);
    session.plan();
    return session.carry_out(cancel);
}

} // namespace pelmora
