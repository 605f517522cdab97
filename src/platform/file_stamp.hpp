#pragma once
// What a file is now, to tell later whether it is still the same: its
// identity, size and times, read without following a link.

#include "fs.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace pelmora::platform {

struct FileStamp {
    FileIdentity identity;
    std::uint64_t size = 0;
    FileTime modification_time;
    /// When the file or its metadata last changed (POSIX ctime; Windows
    /// ChangeTime): writing, a new link, a change of mode all move it.
    FileTime change_time;
    bool is_regular = false;
};

/// The stamp of the entry `name` of the held `folder`; nothing when there
/// is none or it cannot be read.
std::optional<FileStamp> stamp_of(const OutputFolder& folder, PathView name) noexcept;

/// The stamp of what `path` names, a link itself rather than what it leads
/// to; nothing when there is nothing or it cannot be read.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path) noexcept;

/// The stamp of the open `file`; nothing when it cannot be read.
std::optional<FileStamp> stamp_of(const OpenFile& file) noexcept;

/// What tells the held `folder` from another folder put under its name: its
/// file number, and on Linux when it was made, where the file system keeps
/// that (statx's birth time), since an inode number is used again once its
/// file is gone; NTFS's file numbers are not. The device is left out: a
/// drive plugged in again gets another number.
struct FolderStamp {
    std::uint64_t file = 0;
    std::optional<FileTime> birth;

    friend bool operator==(const FolderStamp&, const FolderStamp&) = default;
};

/// The stamp of the held `folder`; nothing when it cannot be read.
std::optional<FolderStamp> folder_stamp(const OutputFolder& folder) noexcept;

/// False where a file's identity does not survive the drive's next mount,
/// or is made up by the file system: FUSE (its server numbers the files),
/// FAT and exFAT. Files there are known again by name, size and
/// modification time instead.
bool has_stable_identities(const OutputFolder& folder) noexcept;

/// Where this user's records of runs are kept: `$XDG_STATE_HOME/pelmora/runs`
/// (`~/.local/state/pelmora/runs` without it) on Linux,
/// `%LOCALAPPDATA%\Pelmora\runs` on Windows. Empty when the system names no
/// such place (no home).
std::filesystem::path run_records_folder();

} // namespace pelmora::platform
