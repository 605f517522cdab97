// The freedesktop.org trash: the home trash for files on the home's file
// system, a trash at the top of every other mount.

#include "trash.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmora::platform {

namespace fs = std::filesystem;

namespace {

struct Trash {
    fs::path folder;
    fs::path top; ///< what the paths in its .trashinfo files are relative to; empty for the home trash
};

std::error_code last_error() noexcept
{
    return {errno, std::generic_category()};
}

fs::path data_home()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return fs::path(home) / ".local" / "share";
    }
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return fs::path(entry->pw_dir) / ".local" / "share";
    }
    return {};
}

/// True when `path` is a real folder (not a link to one) of this user.
bool is_own_folder(const fs::path& path) noexcept
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

/// Makes `path` a folder of mode 0700 unless this user's folder is there.
bool make_own_folder(const fs::path& path, std::error_code& ec)
{
    if (::mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && is_own_folder(path))) {
        return true;
    }
    ec = errno == EEXIST ? std::make_error_code(std::errc::file_exists) : last_error();
    return false;
}

/// A trash folder with its "files" and "info" folders made.
bool make_trash(const fs::path& folder, std::error_code& ec)
{
    return make_own_folder(folder, ec) && make_own_folder(folder / "files", ec) && make_own_folder(folder / "info", ec);
}

std::optional<dev_t> device_of(const fs::path& path, bool follow) noexcept
{
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        return std::nullopt;
    }
    return st.st_dev;
}

/// The top of the mount that holds the folder `folder` on `device`: the
/// last folder on the way up still on it.
fs::path mount_top(fs::path folder, dev_t device)
{
    for (;;) {
        fs::path parent = folder.parent_path();
        if (parent == folder || device_of(parent, true) != device) {
            return folder;
        }
        folder = std::move(parent);
    }
}

std::optional<Trash> home_trash_for(dev_t device, std::error_code& ec)
{
    const fs::path data = data_home();
    if (data.empty()) {
        return std::nullopt;
    }
    const fs::path folder = data / "Trash";
    std::error_code made;
    fs::create_directories(data, made);
    if (device_of(data, true) != device) {
        return std::nullopt;
    }
    if (!make_trash(folder, ec)) {
        return std::nullopt;
    }
    return Trash{folder, {}};
}

std::optional<Trash> mount_trash_for(const fs::path& top, std::error_code& ec)
{
    const std::string uid = std::to_string(::getuid());
    const fs::path shared = top / ".Trash";
    struct stat st {};
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
        std::error_code ignored;
        if (make_trash(shared / uid, ignored)) {
            return Trash{shared / uid, top};
        }
    }
    const fs::path own = top / (".Trash-" + uid);
    if (!make_trash(own, ec)) {
        return std::nullopt;
    }
    return Trash{own, top};
}

/// The trash for `path` and the path itself with its folder's links resolved.
std::optional<Trash> trash_for(const fs::path& path, fs::path& resolved, std::error_code& ec)
{
    ec.clear();
    const fs::path folder = fs::canonical(fs::absolute(path).parent_path(), ec);
    if (ec) {
        return std::nullopt;
    }
    resolved = folder / path.filename();
    const std::optional<dev_t> device = device_of(resolved, false);
    if (!device) {
        ec = last_error();
        return std::nullopt;
    }
    if (std::optional<Trash> home = home_trash_for(*device, ec)) {
        return home;
    }
    if (ec) {
        return std::nullopt;
    }
    return mount_trash_for(mount_top(folder, *device), ec);
}

/// `path` as a URL path: every byte but the unreserved ones and '/' as %XX.
std::string percent_encoded(const std::string& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4U];
            encoded += kHex[byte & 0xFU];
        }
    }
    return encoded;
}

/// The trash's own date format: local time, to the second.
std::string deletion_date()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

/// The name under which the `n`th candidate is kept in the trash.
std::string trashed_name(const fs::path& name, int n)
{
    if (n == 1) {
        return name.native();
    }
    return name.stem().native() + "." + std::to_string(n) + name.extension().native();
}

bool write_whole(int fd, const std::string& text) noexcept
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

/// Creates the .trashinfo for `entry` under `name`, never replacing one;
/// false with `ec` clear when the name is taken.
bool write_info(const fs::path& info, const std::string& entry, std::error_code& ec)
{
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno != EEXIST) {
            ec = last_error();
        }
        return false;
    }
    const bool written = write_whole(fd, entry) && ::fsync(fd) == 0;
    if (!written) {
        ec = last_error();
    }
    if (::close(fd) != 0 && written) {
        ec = last_error();
    }
    if (ec) {
        ::unlink(info.c_str());
        return false;
    }
    return true;
}

/// Renames without replacing; where the file system has no such rename
/// (some FUSE servers), after a look that the target's name is free, which
/// the exclusive .trashinfo has already claimed.
bool rename_no_replace(const fs::path& from, const fs::path& to) noexcept
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace

fs::path trash_folder_for(const fs::path& path, std::error_code& ec)
{
    fs::path resolved;
    const std::optional<Trash> trash = trash_for(path, resolved, ec);
    if (!trash) {
        if (!ec) {
            ec = std::make_error_code(std::errc::operation_not_supported);
        }
        return {};
    }
    return trash->folder;
}

void move_to_trash(const fs::path& path, std::error_code& ec)
{
    fs::path resolved;
    const std::optional<Trash> trash = trash_for(path, resolved, ec);
    if (!trash) {
        if (!ec) {
            ec = std::make_error_code(std::errc::operation_not_supported);
        }
        return;
    }
    const std::string original =
        trash->top.empty() ? resolved.native() : resolved.lexically_relative(trash->top).native();
    const std::string entry =
        "[Trash Info]\nPath=" + percent_encoded(original) + "\nDeletionDate=" + deletion_date() + "\n";
    constexpr int kMostTries = 10000;
    for (int n = 1; n <= kMostTries; ++n) {
        const std::string name = trashed_name(resolved.filename(), n);
        const fs::path info = trash->folder / "info" / (name + ".trashinfo");
        if (!write_info(info, entry, ec)) {
            if (ec) {
                return;
            }
            continue;
        }
        const fs::path target = trash->folder / "files" / name;
        if (rename_no_replace(resolved, target)) {
            return;
        }
        const int error = errno;
        ::unlink(info.c_str());
        if (error != EEXIST) {
            ec = {error, std::generic_category()};
            return;
        }
    }
    ec = std::make_error_code(std::errc::file_exists);
}

} // namespace pelmora::platform
