#pragma once
// The desktop's trash: where a file goes that the user may still want back.
// Linux follows the freedesktop.org Trash specification; Windows uses the
// Recycle Bin. Nothing here ever deletes a file.

#include "fs.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace pelmora::platform {

/// Why a trash would not take a file, where the system names no cause of
/// its own (`trash_category`).
enum class TrashRefusal : int {
    NoBin = 1,     ///< the drive's Recycle Bin does not answer
    DeletesAtOnce, ///< the drive's Recycle Bin is set to delete files at once
    TooLarge,      ///< the file is as large as the Recycle Bin or larger
    NotKept,       ///< the file left its name, yet the Recycle Bin holds no more items
};

const std::error_category& trash_category() noexcept;

inline std::error_code make_error_code(TrashRefusal refusal) noexcept
{
    return {static_cast<int>(refusal), trash_category()};
}

/// The trash that takes the files of one held folder. Every file is
/// reached through the folder's handle, never by its path again; what the
/// trash records of where a file came from is where the held folder is.
class FolderTrash {
public:
    FolderTrash();
    ~FolderTrash();
    FolderTrash(const FolderTrash&) = delete;
    FolderTrash& operator=(const FolderTrash&) = delete;

    /// Finds the trash for the files of the held `folder`, which must
    /// outlive it, and makes it where the desktop's rules allow. Linux: the
    /// trash is chosen by the folder's mount (a bind mount is a mount of its
    /// own, which no rename crosses): the home trash ($XDG_DATA_HOME/Trash)
    /// when it lies on that mount, else the trash at the mount's top,
    /// `$topdir/.Trash/$uid` where `.Trash` is a real folder with the sticky
    /// bit, else `$topdir/.Trash-$uid` (mode 0700); each folder of it this
    /// user's own, none of them a link. Windows: the Recycle Bin of the
    /// folder's drive, which only fixed drives have, and only when it
    /// answers (SHQueryRecycleBinW) and the drive's bin is not set to
    /// delete at once. With `ec` set, no trash takes the folder's files.
    void open(const OutputFolder& folder, std::error_code& ec);

    /// The longest name a file may be kept under in the trash: on Linux the
    /// folder's own limit less room for ".trashinfo" and a number, since a
    /// file's .trashinfo is named after it; on Windows any name.
    [[nodiscard]] NameLimit name_room() const noexcept;

    /// Sets `ec` when the trash would not keep a file of `size` bytes: on
    /// Windows one of the Recycle Bin's size or larger (`MaxCapacity`).
    void check_size(std::uint64_t size, std::error_code& ec) const;

    /// Moves the entry `name` of the folder into the trash, with what it
    /// takes to put it back. Linux: the .trashinfo (the path the file had,
    /// the held folder's as /proc names it at the moment of the move,
    /// percent-encoded, relative to the mount's top for a mount's trash,
    /// and the date) is created first, never replacing one, under
    /// `kept_as` (which must fit `name_room`) or a numbered form of it, and
    /// the file is then renamed into the trash from the held folder, never
    /// replacing anything. Windows: the file goes to the Recycle Bin, and
    /// counts as moved only when it is gone from its name and the bin holds
    /// one item more. Gives back where the file was, the held folder's
    /// place as the system names it now; on failure `ec` is set.
    std::filesystem::path move(PathView name, PathView kept_as, std::error_code& ec);

    /// Moves the held folder itself, empty by now, into the trash as
    /// `move` does a file, and closes it.
    void move_folder(OutputFolder& folder, PathView kept_as, std::error_code& ec);

private:
    struct State; ///< the platform's handles
    std::unique_ptr<State> state_;
};

} // namespace pelmora::platform

template <>
struct std::is_error_code_enum<pelmora::platform::TrashRefusal> : std::true_type {
};
