// Stamps of files and the user's folder of run records on Linux.

#include "file_stamp.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace pelmora::platform {

namespace {

// Turns what the kernel reports about files and folders into comparable stamps, and works out
// where run records go. The three stamp_of overloads differ only in how they reach the file
// (folder descriptor and name, path, or open descriptor); this conversion then fills the same
// fields for each, so their results can be compared with one another. folder_stamp goes through
// statx instead, because struct stat carries no birth time.
FileStamp stamp_from(const struct stat& st) noexcept
{
    return FileStamp{
        .identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
        .size = static_cast<std::uint64_t>(st.st_size),
        .modification_time = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec},
        .change_time = {st.st_ctim.tv_sec, st.st_ctim.tv_nsec},
        .is_regular = S_ISREG(st.st_mode),
    };
}

std::filesystem::path home_folder()
{
    // A relative or empty HOME is passed over for the user database, so the result does not hang
    // on the current directory.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return home;
    }
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return {};
}

} // namespace

std::optional<FileStamp> stamp_of(const OutputFolder& folder, PathView name) noexcept
{
    // A view need not end in a NUL, which fstatat needs, hence the copy.
    const PathString terminated(name);
    struct stat st {};
    if (::fstatat(static_cast<int>(folder.native()), terminated.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return stamp_from(st);
}

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) noexcept
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return stamp_from(st);
}

std::optional<FileStamp> stamp_of(const OpenFile& file) noexcept
{
    struct stat st {};
    if (::fstat(static_cast<int>(file.native()), &st) != 0) {
        return std::nullopt;
    }
    return stamp_from(st);
}

std::optional<FolderStamp> folder_stamp(const OutputFolder& folder) noexcept
{
    struct statx st {};
    if (::statx(static_cast<int>(folder.native()), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0 ||
        (st.stx_mask & STATX_INO) == 0) {
        return std::nullopt;
    }
    FolderStamp stamp{.file = st.stx_ino, .birth = std::nullopt};
    // A successful statx may still lack the birth time; only the mask tells. Left empty, it equals
    // only another empty one, so two such stamps compare by inode number alone.
    if ((st.stx_mask & STATX_BTIME) != 0) {
        stamp.birth = FileTime{st.stx_btime.tv_sec, st.stx_btime.tv_nsec};
    }
    return stamp;
}

bool has_stable_identities(const OutputFolder& folder) noexcept
{
    constexpr decltype(statfs::f_type) kFuse = 0x65735546;
    constexpr decltype(statfs::f_type) kFat = 0x4d44;
    constexpr decltype(statfs::f_type) kExFat = 0x2011BAB0;
    struct statfs info {};
    if (::fstatfs(static_cast<int>(folder.native()), &info) != 0) {
        // A file system that cannot be asked counts as unstable.
        return false;
    }
    return info.f_type != kFuse && info.f_type != kFat && info.f_type != kExFat;
}

std::filesystem::path run_records_folder()
{
    std::filesystem::path state;
    // A relative value such as "state" is ignored, and the home folder decides.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
        state = xdg;
    } else if (std::filesystem::path home = home_folder(); !home.empty()) {
        state = home / ".local" / "state";
    } else {
        // Appending to an empty path would give the relative "pelmora/runs".
        return {};
    }
    return state / "pelmora" / "runs";
}

} // namespace pelmora::platform
