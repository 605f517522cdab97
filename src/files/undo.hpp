#pragma once
// Undoing a run from its record: every file the run created that is still
// as the run left it goes to the desktop's trash; nothing else is touched.
// The record is trusted only as this user's own, the output folder only as
// the one the run wrote into, and every file is looked up, checked and
// moved through the folder's handle, never by its path again.

#include "cancel_flag.hpp"
#include "run_record.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace pelmora {

struct UndoResult {
    enum class State {
        Undone,        ///< every file still as the run left it went to the trash
        PartlyUndone,  ///< some of them the trash did not take after all: the next undo tries them again
        Cancelled,     ///< stopped on request: the next undo moves the rest
        AlreadyUndone, ///< an undo was noted, and nothing of the run is left as it was: nothing was done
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
    /// With `Refused`, the files no trash takes; otherwise those the trash
    /// did not take after all.
    std::vector<UndoResult::Failure> failed;
    /// With `Cancelled`, how many files would still have gone.
    std::size_t left = 0;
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
    /// An undo was noted and nothing of the run is left as it was: nothing
    /// would be done.
    bool already_undone = false;
    bool output_created = false; ///< the run made the output folder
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
/// `RecordError` when the record cannot be read or trusted, or the folder
/// under the output path is not the one the run wrote into.
UndoPlan plan_undo(const std::filesystem::path& record_file);

/// Undoes the run of the record at `record_file`, which must be this
/// user's own (`open_run_record`). The output folder is opened without
/// following a link at its name and must be the run's (its file number and
/// birth time, where its file system keeps identities). Each file the run
/// created goes to the trash, never deleted, when it is still the copy the
/// run named: where the file system keeps identities (decided from the
/// folder's file system now, never from the record) its file number, size
/// and change time are those recorded, whatever the device number; where it
/// keeps none (FUSE, FAT, exFAT) its size and modification time. A copy the
/// record saw only about to be named is found by its file number, size and
/// modification time. The output folder goes too when the run made it and
/// it is empty now. Where no trash takes one of the files, nothing is moved
/// (`Refused`). Each file moved is noted in the record at once, through
/// the handle it was read by, and the end of the undo after it; a second
/// undo moves only what is still as the run left it. `cancel` stops it
/// between two files. Throws `RecordError` as `plan_undo` does.
UndoResult undo_run(const std::filesystem::path& record_file, const CancelFlag& cancel = CancelFlag());

} // namespace pelmora
