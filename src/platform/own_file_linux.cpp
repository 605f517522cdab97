// Files of this user's own on Linux: made 0600 in folders of 0700, read
// back only from a regular file of this user that no one else may write.

#include "own_file.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace pelmora::platform {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() noexcept
{
    return {errno, std::generic_category()};
}

/// Whether files of this statfs type carry owners and modes of their own:
/// FAT, exFAT and NTFS show every file as the mount's, and a FUSE server
/// makes up what it likes.
bool keeps_owners(decltype(statfs::f_type) type) noexcept
{
    constexpr decltype(statfs::f_type) kFuse = 0x65735546;
    constexpr decltype(statfs::f_type) kFat = 0x4d44;
    constexpr decltype(statfs::f_type) kExFat = 0x2011BAB0;
    constexpr decltype(statfs::f_type) kNtfs3 = 0x7366746e;
    constexpr decltype(statfs::f_type) kNtfs = 0x5346544e;
    return type != kFuse && type != kFat && type != kExFat && type != kNtfs3 && type != kNtfs;
}

} // namespace

void make_own_folders(const fs::path& path, std::error_code& ec)
{
    ec.clear();
    std::vector<fs::path> missing;
    fs::path folder = path.lexically_normal();
    if (!folder.has_filename()) {
        folder = folder.parent_path();
    }
    struct stat st {};
    while (!folder.empty() && ::lstat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            ec = last_error();
            return;
        }
        missing.push_back(folder);
        const fs::path parent = folder.parent_path();
        if (parent == folder) {
            break;
        }
        folder = parent;
    }
    // Made from the top down, each with the mode it keeps: the umask can
    // only take bits away from 0700.
    std::reverse(missing.begin(), missing.end());
    for (const fs::path& made : missing) {
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
            ec = last_error();
            return;
        }
    }
    if (::stat(path.c_str(), &st) != 0) {
        ec = last_error();
    } else if (!S_ISDIR(st.st_mode)) {
        ec = std::make_error_code(std::errc::not_a_directory);
    } else if (st.st_uid == ::geteuid() && (st.st_mode & 077U) != 0) {
        // Made so by an earlier version: what it holds names every source.
        ::chmod(path.c_str(), st.st_mode & 0700U);
    }
}

OpenFile create_own_file(const fs::path& path, std::error_code& ec)
{
    ec.clear();
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        ec = last_error();
        return {};
    }
    OpenFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ec = last_error();
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        ec = std::make_error_code(std::errc::file_exists);
        return {};
    }
    // The umask may have taken bits away; it never adds any to 0600.
    return file;
}

void remove_own_file(const fs::path& path, const OpenFile& file) noexcept
{
    struct stat named {};
    struct stat held {};
    if (::lstat(path.c_str(), &named) == 0 && ::fstat(static_cast<int>(file.native()), &held) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
        ::unlink(path.c_str());
    }
}

OpenFile open_own_file(const fs::path& path, Distrust& distrust, std::error_code& ec)
{
    ec.clear();
    distrust = Distrust::None;
    // Non-blocking: a pipe under the name cannot hold the open. Appends go
    // to the end whatever was read.
    constexpr int kFlags = O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(path.c_str(), O_RDWR | kFlags);
    if (fd < 0 && errno == EACCES) {
        // A record made read-only is still read; what is added to it then
        // fails, and says so.
        fd = ::open(path.c_str(), O_RDONLY | kFlags);
    }
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (error == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            distrust = Distrust::Link;
        } else if ((error == EISDIR || error == ENXIO) ||
                   (error == EACCES && ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
            distrust = Distrust::NotRegular;
        } else {
            ec = {error, std::generic_category()};
        }
        return {};
    }
    OpenFile file(fd);
    struct stat st {};
    struct statfs drive {};
    if (::fstat(fd, &st) != 0 || ::fstatfs(fd, &drive) != 0) {
        ec = last_error();
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        distrust = Distrust::NotRegular;
    } else if (!keeps_owners(drive.f_type)) {
        distrust = Distrust::NoOwners;
    } else if (st.st_uid != ::geteuid()) {
        distrust = Distrust::OtherOwner;
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        distrust = Distrust::WritableByOthers;
    }
    if (distrust != Distrust::None) {
        return {};
    }
    return file;
}

} // namespace pelmora::platform
