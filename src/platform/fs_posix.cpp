// POSIX side of the platform layer (Linux and other Unix systems).

#include "platform/fs.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace pelmora::platform {

// Converts paths to and from UTF-8 by copying the bytes unchanged, and lists a folder one entry at
// a time. The listing's calls share `handle_`: `open` sets it, `next` reads from it and `close`
// releases it. Each entry's type comes from the directory record, or from a separate stat call
// when the record has none.
std::filesystem::path path_from_utf8(std::string_view utf8)
{
    return std::filesystem::path(std::string(utf8));
}

std::string to_utf8(PathView native)
{
    return std::string(native);
}

namespace {

EntryType type_from_mode(mode_t mode) noexcept
{
    if (S_ISDIR(mode)) {
        return EntryType::Directory;
    }
    if (S_ISREG(mode)) {
        return EntryType::Regular;
    }
    if (S_ISLNK(mode)) {
        return EntryType::Symlink;
    }
    return EntryType::Other;
}

EntryType type_from_dirent(DIR* dir, const dirent* ent) noexcept
{
    switch (ent->d_type) {
    case DT_DIR: return EntryType::Directory;
    case DT_REG: return EntryType::Regular;
    case DT_LNK: return EntryType::Symlink;
    case DT_UNKNOWN: break;
    // Sockets, FIFOs and devices end up here.
    default: return EntryType::Other;
    }
    // Some file systems leave the type out of the listing: ask for this
    // entry alone, without following a link.
    struct stat st {};
    if (::fstatat(::dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return EntryType::Unknown;
    }
    return type_from_mode(st.st_mode);
}

bool is_dot_or_dot_dot(const char* name) noexcept
{
    // Each test guards the next, so nothing past the terminator is read: ".a" stops at name[1],
    // "..a" at name[2], and both are listed.
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

} // namespace

void DirectoryListing::open(const std::filesystem::path& dir, std::error_code& ec)
{
    // Frees an earlier listing first; if `opendir` then fails, `handle_` stays null and `next`
    // reports bad_file_descriptor.
    close();
    ec.clear();
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr) {
        ec.assign(errno, std::generic_category());
        return;
    }
    handle_ = handle;
}

bool DirectoryListing::next(DirEntry& entry, std::error_code& ec)
{
    ec.clear();
    auto* dir = static_cast<DIR*>(handle_);
    if (dir == nullptr) {
        ec = std::make_error_code(std::errc::bad_file_descriptor);
        return false;
    }
    for (;;) {
        // `readdir` returns null both at the end and on an error, and leaves errno alone at the
        // end, so a stale value would pass for a failure.
        errno = 0;
        const dirent* ent = ::readdir(dir);
        if (ent == nullptr) {
            if (errno != 0) {
                ec.assign(errno, std::generic_category());
            }
            // With `ec` clear, false means the end of the folder.
            return false;
        }
        if (is_dot_or_dot_dot(ent->d_name)) {
            continue;
        }
        entry.name.assign(ent->d_name);
        entry.type = type_from_dirent(dir, ent);
        entry.is_symlink = entry.type == EntryType::Symlink;
        entry.attributes = 0;
        return true;
    }
}

void DirectoryListing::close() noexcept
{
    if (handle_ != nullptr) {
        ::closedir(static_cast<DIR*>(handle_));
        // Makes a second `close` do nothing instead of closing the same stream twice.
        handle_ = nullptr;
    }
}

} // namespace pelmora::platform
