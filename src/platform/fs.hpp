#pragma once
// The platform layer: everything that differs between Windows and POSIX
// file systems. One implementation file per platform, chosen by CMake.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace pelmora::platform {

using PathString = std::filesystem::path::string_type;
using PathChar = std::filesystem::path::value_type;
using PathView = std::basic_string_view<PathChar>;

/// The longest name of one folder entry, in the platform's own units:
/// 255 bytes on Linux file systems, 255 UTF-16 units on NTFS, exFAT and
/// the long names of FAT. Some file systems allow less (eCryptfs).
inline constexpr std::size_t kMaxNameLength = 255;

/// A path from UTF-8 text typed by the user, never through a narrow code page.
std::filesystem::path path_from_utf8(std::string_view utf8);

/// The path's text as UTF-8 for messages and comparison keys. On POSIX these
/// are the path's own bytes, which need not be valid UTF-8; on Windows a
/// lone surrogate is kept in its generalised UTF-8 form, so no two names
/// share a text.
std::string to_utf8(PathView native);

/// What a listing says an entry is, links not followed.
enum class EntryType : std::uint8_t {
    Unknown,       ///< the kind could not be told; the entry is skipped
    Directory,     ///< a folder itself
    DirectoryLink, ///< a folder that is a link, junction or other reparse point: never entered
    Regular,
    Symlink, ///< a symbolic link that is not listed as a folder (it may still lead to one)
    Other,   ///< a pipe, device, socket...
};

struct DirEntry {
    PathString name;
    EntryType type = EntryType::Unknown;
};

/// What tells one file or folder from every other on the machine, whatever
/// path leads to it: the device and inode number on POSIX, the volume serial
/// number and file index on Windows.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// The identity of what `path` leads to, links followed; nothing when it
/// cannot be read or the file system gives no file numbers.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path) noexcept;

/// A folder that a walk must recognise under whatever path reaches it: a
/// link, a bind mount, a mapped drive, another spelling.
struct FolderMark {
    FileIdentity identity;
    /// The folder's own name in its parent, links resolved, where listings
    /// cannot show identities for free (Windows): only a folder of that name
    /// is then asked for its identity. Empty for a root and on Linux.
    PathString name;
};

/// The mark of the folder that `path` leads to, links followed; nothing
/// when there is no folder there or its identity cannot be read.
std::optional<FolderMark> folder_mark(const std::filesystem::path& path);

class OpenFile;

/// One open directory listing; entries come in the platform's order, with
/// their kind read from the listing itself wherever the platform reports it.
/// Closed on destruction, or earlier by `close`.
class DirectoryListing {
public:
    DirectoryListing();
    ~DirectoryListing();
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    /// Opens `dir`; on failure `ec` is set and the listing stays closed.
    void open(const std::filesystem::path& dir, std::error_code& ec);

    /// Lists the folder that `folder` has open, through that handle, which
    /// stays the caller's and must outlive the listing. `name` is the
    /// folder's own name in its parent, which `is_open_on` may look at.
    void open(const OpenFile& folder, PathView name, std::error_code& ec);

    /// Reads the next entry ("." and ".." left out). Returns false at the
    /// end of the listing, and on failure with `ec` set.
    bool next(DirEntry& entry, std::error_code& ec);

    void close() noexcept;

    /// True when the open folder is the one `mark` names, whatever path
    /// opened it. Cheap enough to ask for every folder of a walk: on Linux
    /// the open has already read the folder's identity; on Windows it is
    /// read only for a folder opened under the mark's name (compared without
    /// regard to case), which is how a walk reaches every folder below its
    /// start, since it never enters links or mounted volumes there.
    [[nodiscard]] bool is_open_on(const FolderMark& mark) const noexcept;

    /// The identity of the open folder where the platform hands it over
    /// with the open (Linux); nothing where it would cost a call (Windows).
    [[nodiscard]] std::optional<FileIdentity> open_identity() const noexcept;

private:
    struct State; ///< the platform's handle and buffers
    std::unique_ptr<State> state_;
};

/// A point in time as the file system keeps it: seconds and nanoseconds
/// since 1970-01-01 UTC.
struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;

    friend bool operator==(const FileTime&, const FileTime&) = default;
};

/// What a copy carries over from its source, read from the open file.
struct SourceInfo {
    std::uint64_t size = 0;
    std::uint32_t permissions = 0; ///< POSIX mode bits (07777); Windows: from the read-only attribute
    bool is_directory = false;
    std::uint64_t device = 0; ///< the file system the file lives on
    FileTime access_time;
    FileTime modification_time;
};

/// An open file: a descriptor on POSIX, a HANDLE on Windows. Closed on
/// destruction; `close` reports the failure that a late write may bring.
class OpenFile {
public:
    OpenFile() = default;
    explicit OpenFile(std::intptr_t native) noexcept : native_(native) {}
    ~OpenFile() { close_quietly(); }
    OpenFile(OpenFile&& other) noexcept : native_(std::exchange(other.native_, kInvalid)) {}
    OpenFile& operator=(OpenFile&& other) noexcept
    {
        if (this != &other) {
            close_quietly();
            native_ = std::exchange(other.native_, kInvalid);
        }
        return *this;
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    [[nodiscard]] bool is_open() const noexcept { return native_ != kInvalid; }
    [[nodiscard]] std::intptr_t native() const noexcept { return native_; }

    void close(std::error_code& ec) noexcept;
    void close_quietly() noexcept
    {
        std::error_code ignored;
        close(ignored);
    }

    static constexpr std::intptr_t kInvalid = -1;

private:
    std::intptr_t native_ = kInvalid;
};

/// Opens the folder at `path`, links followed, for listing it and for
/// opening what lies in it: the top of a walk, which the user chose.
OpenFile open_folder(const std::filesystem::path& path, std::error_code& ec);

/// Opens the folder `name` of the open folder `parent`, never through a
/// link: `std::errc::not_a_directory` when `name` is no longer a folder (a
/// link to one, or on Windows any reparse point, included).
OpenFile open_subfolder(const OpenFile& parent, PathView name, std::error_code& ec);

/// Opens the folder `relative` (names joined by the platform's separator)
/// below the open folder `top`, through real folders only: a link anywhere
/// on the way fails with `std::errc::not_a_directory`, as a file there does.
/// An empty `relative` opens `top` itself once more.
OpenFile open_folder_below(const OpenFile& top, PathView relative, std::error_code& ec);

enum class SourceProblem : std::uint8_t {
    None,
    Missing,    ///< nothing is there (a dangling link included)
    Failed,     ///< something is there but cannot be opened or read: see `ec`
    NotRegular, ///< a pipe, device, socket...: never copied, and never waited for
};

/// Opens `path` for reading, following links, and reads its size, mode and
/// times from the open file. A folder opens too (`info.is_directory`).
/// Anything that is neither a file nor a folder is refused without waiting
/// (`SourceProblem::NotRegular`).
OpenFile open_source(const std::filesystem::path& path, SourceInfo& info, SourceProblem& problem, std::error_code& ec);

/// `open_source` for the entry `name` of the open folder `folder`; a link
/// there is followed.
OpenFile open_source(const OpenFile& folder, PathView name, SourceInfo& info, SourceProblem& problem,
                     std::error_code& ec);

/// Creates `path` for writing, failing when anything (a link included)
/// already holds the name.
OpenFile create_exclusive(const std::filesystem::path& path, std::error_code& ec);

/// Creates a file without a name in `folder`, for writing: nothing shows in
/// the folder until `link_unnamed` names it, and the file is gone with its
/// descriptor if it never is, even when the program is killed. Gives back a
/// closed file, and no failure, where the platform or the folder's file
/// system cannot make such files (Windows; on Linux FUSE, NFS, FAT, exFAT
/// and older kernels); the refusal is remembered per file system, so a
/// later call for a folder on it costs no attempt.
OpenFile create_unnamed(const std::filesystem::path& folder, std::error_code& ec);

/// Gives the unnamed `file` the name `target` in one step that never
/// replaces anything: `std::errc::file_exists` when the name is taken.
/// `std::errc::operation_not_supported` when the file cannot be named at all
/// (on Linux, without the right to link a descriptor and without /proc);
/// the target's file system then counts as one without unnamed files.
void link_unnamed(const OpenFile& file, const std::filesystem::path& target, std::error_code& ec);

/// Copies from the current position of `source` to its end into
/// `destination`, with the kernel's fast path where the file systems allow
/// it. `info.size` is only what the copy expects: a file that grew, or one
/// whose size reads as 0 yet holds data, is copied to its end. Returns the
/// number of bytes copied.
std::uint64_t copy_data(const OpenFile& source, const SourceInfo& info, const OpenFile& destination,
                        std::error_code& ec);

/// Sets the permission bits (without set-user-ID and set-group-ID) and the
/// access and modification times of `info` on the open `destination`. A
/// file system that cannot store one of them (FAT, exFAT, some FUSE and
/// network file systems) is no failure: whatever it can hold is set.
void set_metadata(const OpenFile& destination, const SourceInfo& info, std::error_code& ec);

/// Moves `from` to `to` in one step that never replaces anything: when `to`
/// exists by then, `ec` is `std::errc::file_exists` and `from` stays. On a file
/// system that offers no such step (on Linux: neither the no-replace rename
/// nor hard links, as FAT and exFAT through FUSE) the name is looked at
/// just before a plain rename, and the times of `source` are set again after
/// it, since some of those file systems stamp a renamed file with the time
/// of the rename.
void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, const SourceInfo& source,
                       std::error_code& ec);

/// What the search for identical files needs of a file: enough to rule most
/// files out without reading them.
struct FileFacts {
    std::uint64_t size = 0;
    std::optional<FileIdentity> identity; ///< nothing where the file system gives no file numbers
};

/// What a call does when the last component of its path is a link
/// (a symbolic link, or on Windows any reparse point).
enum class FinalLink : std::uint8_t {
    Follow, ///< the call acts on what the link leads to
    Refuse, ///< the call fails as if no regular file were there
};

/// The size and identity of the regular file that `path` leads to, from one
/// look at it; nothing when there is no regular file there (a link refused
/// by `final_link` included) or it cannot be looked at.
std::optional<FileFacts> regular_file_facts(const std::filesystem::path& path,
                                            FinalLink final_link = FinalLink::Follow) noexcept;

/// Opens the regular file that `path` leads to for reading and reads its
/// facts from the open file. Anything else (a folder, a pipe, a device, a
/// link refused by `final_link`) is refused without waiting on it, with
/// `ec` set.
OpenFile open_regular_for_reading(const std::filesystem::path& path, FileFacts& facts, std::error_code& ec,
                                  FinalLink final_link = FinalLink::Follow);

/// `open_regular_for_reading` for the entry `name` of the open folder
/// `folder`; a link there is followed.
OpenFile open_regular_for_reading(const OpenFile& folder, PathView name, FileFacts& facts, std::error_code& ec);

/// Reads up to `count` bytes of `file` from `offset` into `buffer`; fewer
/// where the file ends, and where one read of the system comes back short,
/// which a regular file does only at its end. Returns the number of bytes
/// read.
std::size_t read_at(const OpenFile& file, std::uint64_t offset, char* buffer, std::size_t count, std::error_code& ec);

/// Deletes a file; true when it is gone. A failure is only reported back.
bool remove_quietly(const std::filesystem::path& path) noexcept;

/// True when something exists at `path`, links followed; a failure answers false.
bool exists(const PathChar* path) noexcept;

/// True when the folder holds an entry of that name of any kind, a dangling
/// link included (links are not followed). The copy's final rename never
/// replaces an entry, so a name is only free for it when there is none.
bool name_in_use(const PathChar* path) noexcept;
inline bool exists(const std::filesystem::path& path) noexcept
{
    return exists(path.c_str());
}

/// True when `path` is a regular file, links followed; a failure answers false.
bool is_regular_file(const std::filesystem::path& path) noexcept;

} // namespace pelmora::platform
