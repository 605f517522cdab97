#pragma once
// Undoing a run from its record: every file the run created that is still
// as the run left it goes to the desktop's trash; nothing else is touched.

#include "run_record.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace pelmora {

struct UndoResult {
    enum class State {
        Undone,        ///< every file still as the run left it went to the trash
        AlreadyUndone, ///< the record notes an undo: nothing was done
        Refused,       ///< no trash takes some of the files: nothing was moved
    };
    struct Failure {
        std::filesystem::path path;
        std::string cause;
    };
    State state = State::Undone;
    std::filesystem::path output; ///< the run's output folder
    std::vector<std::filesystem::path> trashed;
    /// Changed since the run (written, replaced, another file under the
    /// name): kept.
    std::vector<std::filesystem::path> changed;
    /// Gone from its name (moved, renamed, deleted): nothing to do.
    std::vector<std::filesystem::path> missing;
    /// With `Refused`, the files no trash takes; with `Undone`, those the
    /// trash did not take after all.
    std::vector<Failure> failed;
    /// The output folder, made by the run and empty now, went to the trash.
    bool folder_trashed = false;
    /// Why the undo could not be noted in the record (the cause); empty
    /// when it was.
    std::string note_failure;
};

/// What an undo of a run would do now, found without moving anything: each
/// file the run created, sorted as `undo_run` sorts it, and the files no
/// trash takes. Read to ask the user before the undo; the undo looks at
/// every file again, as it may have changed in between.
struct UndoPlan {
    std::filesystem::path output; ///< the run's output folder
    bool already_undone = false;  ///< the record notes an undo: nothing would be done
    bool output_created = false;  ///< the run made the output folder
    /// Still as the run left them: they would go to the trash.
    std::vector<std::filesystem::path> to_trash;
    std::vector<std::filesystem::path> changed; ///< as `UndoResult::changed`
    std::vector<std::filesystem::path> missing; ///< as `UndoResult::missing`
    /// Of `to_trash`, those no trash takes: the undo would be refused.
    std::vector<UndoResult::Failure> no_trash;

    /// The files that would stay where they are.
    [[nodiscard]] std::size_t kept() const noexcept { return changed.size() + missing.size(); }
};

/// Plans the undo of the run of the record at `record_file`, moving nothing
/// (the trash folders that would take the files may be made). Throws
/// `RecordError` when the record cannot be read.
UndoPlan plan_undo(const std::filesystem::path& record_file);

/// Undoes the run of the record at `record_file`: each file it created
/// whose identity, size and change time are what they were right after the
/// run named it (where identities are not stable: whose size and
/// modification time are) goes to the trash, never deleted; the output
/// folder too when the run made it and it is empty now. Where no trash
/// takes one of the files, nothing is moved (`Refused`). The record then
/// notes the undo, and a second undo does nothing. Throws `RecordError`
/// when the record cannot be read.
UndoResult undo_run(const std::filesystem::path& record_file);

} // namespace pelmora
