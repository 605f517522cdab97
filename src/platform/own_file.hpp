#pragma once
// Files of this user's own, which no one else may have aimed or written: a
// run's record. One is made new, never through a link, never over what is
// there, and read back only when it is still this user's alone.

#include "fs.hpp"

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace pelmora::platform {

/// Makes the folder `path` and the folders above it that are missing, each
/// one that only this user may enter (mode 0700 on POSIX; on Windows they
/// take the access of the folder they are made in). The folders above that
/// are there already are left as they are; `path` itself must be a folder,
/// and one of this user's that others may enter is closed to them.
void make_own_folders(const std::filesystem::path& path, std::error_code& ec);

/// Creates `path` as a new file that only this user may read, for writing,
/// in one call that never follows a link at the name, never takes a name
/// already held (a file, a link, a pipe: `std::errc::file_exists`) and
/// never waits on what it opens; the file is checked to be a regular one.
/// POSIX: O_CREAT|O_EXCL|O_NOFOLLOW|O_NONBLOCK, mode 0600. Windows:
/// CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT.
OpenFile create_own_file(const std::filesystem::path& path, std::error_code& ec);

/// Deletes the name `path` if it still names the open `file`: a file of
/// this user's that another may have moved away and replaced is kept.
void remove_own_file(const std::filesystem::path& path, const OpenFile& file) noexcept;

/// Why a file is not taken as this user's own.
enum class Distrust : std::uint8_t {
    None,
    Link,             ///< a link at the name: never followed
    NotRegular,       ///< a folder, a pipe, a device...
    OtherOwner,       ///< another user owns it (POSIX: its uid; Windows: its owner SID)
    WritableByOthers, ///< its group or everyone may write it (POSIX)
    NoOwners,         ///< its drive keeps no owners (FAT, exFAT, FUSE): anyone may have written it
};

/// Opens the file at `path` to read it and to add to its end, when it is
/// this user's own: a regular file, opened without following a link at its
/// name and without waiting on it, owned by this user and (POSIX) writable
/// by no one else, on a drive that keeps owners. Otherwise nothing is
/// opened and `distrust` says why; `ec` is set when it cannot be opened at
/// all.
OpenFile open_own_file(const std::filesystem::path& path, Distrust& distrust, std::error_code& ec);

} // namespace pelmora::platform
