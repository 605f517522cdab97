// The freedesktop.org trash, chosen by mount: the home trash for files on
// the home trash's own mount, a trash at the top of every other mount. The
// files are renamed into it from the held folder, by its descriptor.

#include "trash.hpp"

#include "linux_calls.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmora::platform {

namespace fs = std::filesystem;

namespace {

using linux_calls::calls;

std::error_code last_error() noexcept
{
    return {errno, std::generic_category()};
}

int fd_of(const OpenFile& file) noexcept
{
    return static_cast<int>(file.native());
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

/// The mount that the open `fd` (or the entry `name` below it, links
/// followed) lies on: statx's mount ID, or where the kernel is older than
/// that, the descriptor's line in /proc.
std::optional<std::uint64_t> mount_of(int fd, const char* name = "")
{
    struct statx st {};
    const int flags = name[0] == '\0' ? AT_EMPTY_PATH : 0;
    if (::statx(fd, name, flags, STATX_MNT_ID, &st) == 0 && (st.stx_mask & STATX_MNT_ID) != 0) {
        return st.stx_mnt_id;
    }
    if (name[0] != '\0') {
        return std::nullopt;
    }
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    for (std::string line; std::getline(info, line);) {
        if (line.starts_with("mnt_id:")) {
            return std::stoull(line.substr(7));
        }
    }
    return std::nullopt;
}

/// A field of /proc/self/mountinfo with its escapes (\040 for a space)
/// undone.
std::string unescaped(const std::string& field)
{
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                text += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        text += field[i];
    }
    return text;
}

/// Where the mount `id` is mounted, as this process sees it.
std::optional<fs::path> mount_point(std::uint64_t id)
{
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::uint64_t mount = 0;
        std::string parent;
        std::string numbers;
        std::string root;
        std::string point;
        if (fields >> mount >> parent >> numbers >> root >> point && mount == id) {
            return unescaped(point);
        }
    }
    return std::nullopt;
}

/// Where the open `fd` is now, as the kernel names it.
std::optional<fs::path> where(int fd)
{
    std::string target(4096, '\0');
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size() || target[0] != '/') {
        return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(length));
    return fs::path(target);
}

/// Opens the folder `name` of `at`, never through a link.
OpenFile open_folder_at(int at, const char* name, int flags, std::error_code& ec)
{
    const int fd = calls.openat(at, name, O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | flags, 0);
    if (fd < 0) {
        ec = errno == ELOOP ? std::make_error_code(std::errc::file_exists) : last_error();
        return {};
    }
    return OpenFile(fd);
}

/// Opens the folder `name` of `at` as this user's own, made with mode 0700
/// when missing: a file or another user's folder there, or a link, takes
/// the name (`std::errc::file_exists`).
OpenFile own_folder(int at, const char* name, std::error_code& ec)
{
    if (::mkdirat(at, name, 0700) != 0 && errno != EEXIST) {
        ec = last_error();
        return {};
    }
    OpenFile folder = open_folder_at(at, name, O_RDONLY, ec);
    struct stat st {};
    if (!ec && (calls.fstat(fd_of(folder), &st) != 0 || st.st_uid != ::geteuid())) {
        ec = std::make_error_code(std::errc::file_exists);
        return {};
    }
    return folder;
}

/// `text` as a URL path: every byte but the unreserved ones and '/' as %XX.
std::string percent_encoded(const std::string& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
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
std::string numbered(PathView kept_as, int n)
{
    std::string name(kept_as);
    if (n == 1) {
        return name;
    }
    const fs::path path(name);
    return path.stem().native() + "." + std::to_string(n) + path.extension().native();
}

/// The room a number takes in `numbered`, at most: "." and five digits.
constexpr std::size_t kNumberRoom = 6;
constexpr std::string_view kInfoExtension = ".trashinfo";

bool write_whole(int fd, const std::string& text) noexcept
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = calls.write(fd, text.data() + done, text.size() - done);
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

/// Creates the .trashinfo `name` in `info` with `entry`, never replacing
/// one; false with `ec` clear when the name is taken.
bool write_info(int info, const std::string& name, const std::string& entry, std::error_code& ec)
{
    const int fd = calls.openat(info, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno != EEXIST) {
            ec = last_error();
        }
        return false;
    }
    const bool written = write_whole(fd, entry) && calls.fsync(fd) == 0;
    if (!written) {
        ec = last_error();
    }
    if (calls.close(fd) != 0 && written) {
        ec = last_error();
    }
    if (ec) {
        calls.unlinkat(info, name.c_str(), 0);
        return false;
    }
    return true;
}

/// Renames without replacing; where the file system has no such rename
/// (some FUSE servers), after a look that the target's name is free, which
/// the exclusive .trashinfo has already claimed.
bool rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) noexcept
{
    if (calls.renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    struct stat st {};
    if (calls.fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return calls.renameat2(from_dir, from, to_dir, to, 0) == 0;
}

} // namespace

struct FolderTrash::State {
    const OutputFolder* folder = nullptr;
    OpenFile files;
    OpenFile info;
    /// What the paths in its .trashinfo files are relative to; empty for
    /// the home trash, whose paths are whole.
    fs::path top;
    std::uint64_t mount = 0;

    /// Opens the trash `name` of `at` with its two folders, on the mount
    /// of the held folder; false with `ec` set when it cannot be had.
    bool open_trash(int at, const char* name, std::error_code& ec)
    {
        const OpenFile trash = own_folder(at, name, ec);
        if (ec) {
            return false;
        }
        if (mount_of(fd_of(trash)) != mount) {
            // Another file system mounted over it: no rename reaches it.
            ec = std::make_error_code(std::errc::cross_device_link);
            return false;
        }
        files = own_folder(fd_of(trash), "files", ec);
        if (!ec) {
            info = own_folder(fd_of(trash), "info", ec);
        }
        return !ec;
    }

    bool open_home_trash(std::error_code& ec)
    {
        const fs::path data = data_home();
        if (data.empty()) {
            return false;
        }
        // Where the home trash is, or would be made: on the mount of the
        // nearest folder there is on the way.
        fs::path nearest = data;
        struct stat st {};
        while (::stat(nearest.c_str(), &st) != 0 && nearest.has_relative_path()) {
            nearest = nearest.parent_path();
        }
        if (mount_of(AT_FDCWD, nearest.c_str()) != mount) {
            return false;
        }
        std::error_code made;
        fs::create_directories(data, made);
        const int fd = calls.open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd < 0) {
            ec = last_error();
            return false;
        }
        const OpenFile data_folder(fd);
        top.clear();
        return open_trash(fd, "Trash", ec);
    }

    bool open_mount_trash(std::error_code& ec)
    {
        const std::optional<fs::path> point = mount_point(mount);
        if (!point) {
            ec = std::make_error_code(std::errc::no_such_device);
            return false;
        }
        const OpenFile top_folder = open_folder_at(AT_FDCWD, point->c_str(), O_PATH, ec);
        if (ec) {
            return false;
        }
        if (mount_of(fd_of(top_folder)) != mount) {
            ec = std::make_error_code(std::errc::cross_device_link);
            return false;
        }
        top = *point;
        const std::string uid = std::to_string(::geteuid());
        struct stat st {};
        if (calls.fstatat(fd_of(top_folder), ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            (st.st_mode & S_ISVTX) != 0) {
            std::error_code shared_ec;
            const OpenFile shared = open_folder_at(fd_of(top_folder), ".Trash", O_PATH, shared_ec);
            if (!shared_ec && open_trash(fd_of(shared), uid.c_str(), shared_ec)) {
                return true;
            }
        }
        return open_trash(fd_of(top_folder), (".Trash-" + uid).c_str(), ec);
    }

    /// Moves `name` of the folder `from` (whose original path is
    /// `original`) into the trash as `kept_as` or a numbered form of it.
    void move(int from, const char* name, const fs::path& original, PathView kept_as, std::error_code& ec) const
    {
        const std::string path = top.empty() ? original.native() : original.lexically_relative(top).native();
        const std::string entry =
            "[Trash Info]\nPath=" + percent_encoded(path) + "\nDeletionDate=" + deletion_date() + "\n";
        constexpr int kMostTries = 10000;
        for (int n = 1; n <= kMostTries; ++n) {
            const std::string trash_name = numbered(kept_as, n);
            const std::string info_name = trash_name + std::string(kInfoExtension);
            if (!write_info(fd_of(info), info_name, entry, ec)) {
                if (ec) {
                    return;
                }
                continue;
            }
            if (rename_no_replace(from, name, fd_of(files), trash_name.c_str())) {
                return;
            }
            const int error = errno;
            calls.unlinkat(fd_of(info), info_name.c_str(), 0);
            if (error != EEXIST) {
                ec = {error, std::generic_category()};
                return;
            }
        }
        ec = std::make_error_code(std::errc::file_exists);
    }
};

FolderTrash::FolderTrash() = default;

FolderTrash::~FolderTrash() = default;

void FolderTrash::open(const OutputFolder& folder, std::error_code& ec)
{
    ec.clear();
    auto state = std::make_unique<State>();
    state->folder = &folder;
    const int fd = static_cast<int>(folder.native());
    const std::optional<std::uint64_t> mount = mount_of(fd);
    if (!mount || !where(fd) || folder.is_deleted()) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return;
    }
    state->mount = *mount;
    if (!state->open_home_trash(ec) && !ec) {
        state->open_mount_trash(ec);
    }
    if (!ec) {
        state_ = std::move(state);
    }
}

NameLimit FolderTrash::name_room() const noexcept
{
    const NameLimit limit = state_ ? state_->folder->name_limit() : NameLimit{};
    const auto less = [](std::size_t units) {
        const std::size_t taken = kInfoExtension.size() + kNumberRoom;
        return units > taken ? units - taken : 0;
    };
    return {less(limit.units), less(limit.utf16_units)};
}

void FolderTrash::check_size(std::uint64_t /*size*/, std::error_code& ec) const
{
    ec.clear();
}

fs::path FolderTrash::move(PathView name, PathView kept_as, std::error_code& ec)
{
    ec.clear();
    const std::string entry(name);
    const int folder = static_cast<int>(state_->folder->native());
    // Where the folder is now: a link put where it was leads elsewhere.
    const std::optional<fs::path> place = where(folder);
    if (!place) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return {};
    }
    fs::path original = *place / entry;
    state_->move(folder, entry.c_str(), original, kept_as, ec);
    return original;
}

void FolderTrash::move_folder(OutputFolder& folder, PathView kept_as, std::error_code& ec)
{
    ec.clear();
    const int fd = static_cast<int>(folder.native());
    const std::optional<fs::path> path = where(fd);
    struct stat held {};
    struct stat named {};
    if (!path || calls.fstat(fd, &held) != 0) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return;
    }
    const OpenFile parent = open_folder_at(AT_FDCWD, path->parent_path().c_str(), O_PATH, ec);
    if (ec) {
        return;
    }
    const std::string name = path->filename().native();
    if (calls.fstatat(fd_of(parent), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino) {
        // Moved on since its path was read: it stays where it is.
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return;
    }
    state_->move(fd_of(parent), name.c_str(), *path, kept_as, ec);
    if (!ec) {
        folder.close();
    }
}

} // namespace pelmora::platform
