#pragma once
// The platform layer: everything that differs between Windows and POSIX
// file systems. One implementation file per platform, chosen by CMake.

#include <atomic>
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

/// The longest name a folder takes. A name fits when it has at most
/// `units` of the platform's own units and at most `utf16_units` UTF-16
/// units: FAT, exFAT and NTFS count a name in UTF-16 units whatever the
/// system, so on Linux a name of 255 Hangul syllables (765 bytes) fits
/// there where a name of 256 letters does not.
struct NameLimit {
    std::size_t units = kMaxNameLength; ///< bytes on Linux, UTF-16 units on Windows
    std::size_t utf16_units = kMaxNameLength;

    friend bool operator==(const NameLimit&, const NameLimit&) = default;
};

/// True when `ec` says that a name was too long for its file system.
bool is_name_too_long(std::error_code ec) noexcept;

/// What a failure says about the drive it came from, beyond one file.
enum class DriveTrouble : std::uint8_t {
    None,         ///< nothing about the drive as a whole
    NoSpace,      ///< full, or the user's quota used up (ENOSPC, EDQUOT; ERROR_DISK_FULL...)
    ReadOnly,     ///< takes no writes (EROFS; ERROR_WRITE_PROTECT)
    Gone,         ///< unreachable: pulled, or a network or FUSE mount that died (ENOTCONN, ENODEV; ERROR_NOT_READY...)
    AccessDenied, ///< access denied (EACCES; ERROR_ACCESS_DENIED): the drive's only where a folder refused a new name
};

/// What `ec` says about the drive of the file it came from.
DriveTrouble drive_trouble(std::error_code ec) noexcept;

/// A path from UTF-8 text typed by the user, never through a narrow code page.
std::filesystem::path path_from_utf8(std::string_view utf8);

/// The path's text as UTF-8 for messages and comparison keys. On POSIX these
/// are the path's own bytes, which need not be valid UTF-8; on Windows a
/// lone surrogate is kept in its generalised UTF-8 form, so no two names
/// share a text.
std::string to_utf8(PathView native);

/// What a listing says an entry is, links not followed.
enum class EntryType : std::uint8_t {
    Unknown,       ///< the kind could not be told: `DirEntry::type_error` says why
    Directory,     ///< a folder itself
    DirectoryLink, ///< a folder that is a link, junction or other reparse point: never entered
    Regular,
    Symlink, ///< a symbolic link that is not listed as a folder (it may still lead to one)
    Other,   ///< a pipe, device, socket...
};

struct DirEntry {
    PathString name;
    EntryType type = EntryType::Unknown;
    /// Why the kind could not be told (`EntryType::Unknown`): the listing
    /// gave none and a look at the entry itself failed.
    std::error_code type_error{};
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
class OutputFolder;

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
    /// Opens the held output folder itself, wherever it is now.
    void open(const OutputFolder& folder, std::error_code& ec);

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

    /// True when the entry `name` of the open folder, a link listed as
    /// `EntryType::Symlink`, leads to a folder; false for a link to a file,
    /// a dangling link and when that cannot be looked at.
    [[nodiscard]] bool link_leads_to_folder(PathView name) const noexcept;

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

/// Told how far a copy of data has come, after each piece of it, and asked
/// whether it is to go on.
class CopyMeter {
public:
    /// `bytes` written so far; false when the copy is to stop. Called on
    /// the copying thread, so it must be cheap.
    virtual bool copied(std::uint64_t bytes) noexcept = 0;

protected:
    CopyMeter() = default;
    ~CopyMeter() = default;
    CopyMeter(const CopyMeter&) = default;
    CopyMeter& operator=(const CopyMeter&) = default;
};

/// Copies from the current position of `source` to its end into
/// `destination`, with the kernel's fast path where the file systems allow
/// it. `info.size` is only what the copy expects: a file that grew, or one
/// whose size reads as 0 yet holds data, is copied to its end. Returns the
/// number of bytes copied. With a `meter`, the copy goes in pieces of a few
/// megabytes at most (on a slow drive, one read of the source each), and
/// the meter hears of each; where it answers that the copy is to stop
/// while bytes of `info.size` are still to come, the copy ends there with
/// `std::errc::operation_canceled`.
std::uint64_t copy_data(const OpenFile& source, const SourceInfo& info, const OpenFile& destination,
                        std::error_code& ec, CopyMeter* meter = nullptr);

/// Sets the permission bits (without set-user-ID and set-group-ID) and the
/// access and modification times of `info` on the open `destination`. A
/// file system that cannot store one of them (FAT, exFAT, some FUSE and
/// network file systems) is no failure: whatever it can hold is set.
void set_metadata(const OpenFile& destination, const SourceInfo& info, std::error_code& ec);

/// Brings the data of `file` (and what it takes to read it back: its size)
/// to the disk: fdatasync on Linux, FlushFileBuffers on Windows.
void flush_data(const OpenFile& file, std::error_code& ec);

/// Brings `file` with all its metadata to the disk: fsync on Linux,
/// FlushFileBuffers on Windows. A FUSE server sees this call, where it
/// never sees a flush of the whole file system.
void flush_file(const OpenFile& file, std::error_code& ec);

/// Brings everything written to the file system that holds `file` to the
/// disk in one call (syncfs), whatever file it was written to. It reports a
/// failure for the file system as a whole, not which file it hit. Linux
/// only; elsewhere `std::errc::operation_not_supported`.
void flush_file_system(const OpenFile& file, std::error_code& ec);

/// What the offsets and lengths of reads through `reopen_uncached`, and
/// the buffers they read into, are multiples of where the system asks it
/// (O_DIRECT, FILE_FLAG_NO_BUFFERING): a multiple of every sector size in
/// use, 512 and 4096 bytes.
inline constexpr std::size_t kUncachedAlignment = 4096;

/// A second handle on the open `file`, for reading what its disk holds,
/// not the system's cache of it: on Linux reopened through /proc/self/fd
/// with O_DIRECT, or where the file system takes no O_DIRECT, without it
/// once its cached pages are dropped; on Windows with
/// FILE_FLAG_NO_BUFFERING. `aligned` tells whether every read through it
/// must keep to `kUncachedAlignment`. `file` is flushed first: pages not
/// yet written back stay in the cache. On FUSE the reads reach the file
/// system's server, which may answer from its own drive's cache.
OpenFile reopen_uncached(const OpenFile& file, bool& aligned, std::error_code& ec);

/// How many more descriptors this process may open before the system
/// refuses (the soft limit less those open); nothing where there is no such
/// limit to speak of (Windows handles).
std::optional<std::size_t> free_descriptors() noexcept;

/// What the lookup of identical files needs of a file: enough to rule most
/// files out without reading them.
struct FileFacts {
    std::uint64_t size = 0;
    std::optional<FileIdentity> identity; ///< nothing where the file system gives no file numbers
    FileTime modification_time{};
};

/// The output folder of a run, held open from the moment it exists to the
/// run's end. Every copy is created, named, flushed and looked up relative
/// to it, never by the folder's path again: a folder moved during the run
/// keeps receiving the copies, a link put in its place is never followed,
/// and a folder deleted is not made again (what is created in it fails).
///
/// Linux holds a descriptor of the folder. Windows holds a handle that lets
/// no one else delete or rename the folder, nor open it for adding files,
/// while the run lasts; its calls still take paths, which the handle keeps
/// leading to this folder.
class OutputFolder {
public:
    OutputFolder() = default;
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    /// What `open` does with a link (on Windows any reparse point) at the
    /// folder's own name: a run follows it once, as the user named it; an
    /// undo refuses it (`std::errc::too_many_symbolic_link_levels`), since
    /// the folder it undoes is the one the run wrote into.
    enum class LinkAtName : std::uint8_t { Follow, Refuse };

    /// Opens the folder at `path`, following links on the way there; on
    /// failure `ec` is set and nothing is held.
    void open(const std::filesystem::path& path, std::error_code& ec, LinkAtName link = LinkAtName::Follow);
    void close() noexcept;

    [[nodiscard]] bool is_open() const noexcept { return native_ != OpenFile::kInvalid; }
    /// The path the folder was opened by, for messages and for the copies'
    /// names as the log shows them.
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

    /// Takes the run's lock on the folder until it is closed: false when
    /// another holder has it (another run, in this process or another). A
    /// folder that cannot be locked at all (a file system without locks, a
    /// folder this user may write but not read) is no refusal.
    [[nodiscard]] bool lock() noexcept;

    /// True when one flush of the whole file system (`flush_file_system`)
    /// reaches the copies' data; false on FUSE (exFAT, NTFS through ntfs-3g,
    /// sshfs), whose servers only see a flush of each file, and on Windows.
    [[nodiscard]] bool flushes_files_together() const noexcept { return flushes_together_; }

    /// The longest names the folder takes, as its file system says: on
    /// Linux its `f_namemax` in bytes, and 255 UTF-16 units where names are
    /// kept in UTF-16 (FAT, exFAT, NTFS; FUSE, where the drives of those
    /// kinds are mounted, reports 255 and takes 255 UTF-16 units, up to
    /// the 1024 bytes FUSE carries); on Windows the volume's longest
    /// component. Every name the folder refused as too long lowers it.
    /// A folder not open takes 255 units.
    [[nodiscard]] NameLimit name_limit() const noexcept;

    /// True when the folder's lock (`lock`) keeps out the runs of this
    /// machine alone: on network file systems (NFS, SMB; a share on
    /// Windows) and FUSE (sshfs), a run on another machine may be writing
    /// there.
    [[nodiscard]] bool locks_this_machine_only() const noexcept { return locks_this_machine_only_; }

    /// True when the folder's names must be ones Windows can open: on
    /// Windows, and on Linux on the file systems of Windows's kinds (FAT,
    /// exFAT, NTFS) and on every FUSE file system, where such drives are
    /// mounted and whose other side may be Windows. False for a folder not
    /// open, but on Windows.
    [[nodiscard]] bool keeps_windows_names() const noexcept;

    /// The folder refused `name` as too long although it fit `name_limit`:
    /// from now on the limit lies below it (at once at the length the file
    /// system claims, for a name longer than that).
    void refused_as_too_long(PathView name) const noexcept;

    /// Whether the folder's drive can still be written, asked of the drive
    /// itself (statfs; GetVolumeInformationByHandleW): `ReadOnly` for a
    /// drive mounted read-only (again), `Gone` for one that cannot be asked
    /// at all, `None` otherwise. It tells a failed copy whose cause could
    /// come from either end (an I/O error, a dead mount) apart.
    [[nodiscard]] DriveTrouble drive_trouble() const noexcept;

    /// True once the folder has been deleted while held (Linux; Windows does
    /// not let it be).
    [[nodiscard]] bool is_deleted() const noexcept;

    /// Creates a file without a name in the folder, for writing: nothing
    /// shows until `link_unnamed` names it, and the file is gone with its
    /// descriptor if it never is, even when the program is killed. Gives
    /// back a closed file, and no failure, where the platform or the file
    /// system cannot make such files (Windows; on Linux FUSE, NFS, FAT,
    /// exFAT and older kernels); the refusal is remembered per file system,
    /// so later calls for it cost no attempt.
    OpenFile create_unnamed(std::error_code& ec) const;

    /// Creates `name` for writing, failing when anything (a link included)
    /// already holds the name.
    OpenFile create_exclusive(PathView name, std::error_code& ec) const;

    /// Gives the unnamed `file` the name `name` in one step that never
    /// replaces anything: `std::errc::file_exists` when the name is taken.
    /// `std::errc::operation_not_supported` when the file cannot be named at
    /// all (on Linux, without the right to link a descriptor and without
    /// /proc); the file system then counts as one without unnamed files.
    void link_unnamed(const OpenFile& file, PathView name, std::error_code& ec) const;

    /// Renames `from` to `to` in one step that never replaces anything: when
    /// `to` exists by then, `ec` is `std::errc::file_exists` and `from`
    /// stays. On a file system that offers no such step (on Linux: neither
    /// the no-replace rename nor hard links, as FAT and exFAT through FUSE)
    /// the name is looked at just before a plain rename, and the times of
    /// `source` are set again after it, since some of those file systems
    /// stamp a renamed file with the time of the rename.
    void rename_no_replace(PathView from, PathView to, const SourceInfo& source, std::error_code& ec) const;

    /// True when the folder holds an entry `name` of any kind, a dangling
    /// link included (links are not followed). The naming never replaces an
    /// entry, so a name is only free for it when there is none. A folder
    /// not open holds none.
    [[nodiscard]] bool name_in_use(PathView name) const noexcept;

    /// True when `name` is a regular file, links followed; a failure
    /// answers false.
    [[nodiscard]] bool is_regular_file(PathView name) const noexcept;

    /// The size and identity of the regular file `name`, from one look at
    /// it; nothing when there is no regular file there or it cannot be
    /// looked at. A link is never followed: what it leads to can change or
    /// go, so it holds no bytes of the folder's own (a hard link is a
    /// regular file like any other). On Windows any reparse point but a
    /// cloud file's counts as a link.
    [[nodiscard]] std::optional<FileFacts> regular_file_facts(PathView name) const noexcept;

    /// Opens the regular file `name` for reading, never through a link, and
    /// reads its facts from the open file; anything else is refused with
    /// `ec` set.
    OpenFile open_regular_for_reading(PathView name, FileFacts& facts, std::error_code& ec) const;

    /// Opens the entry `name` to read its attributes alone, never through a
    /// link (a link is opened itself): on Windows relative to the folder's
    /// handle, whatever path leads to it.
    OpenFile open_itself(PathView name, std::error_code& ec) const;

    /// Deletes the file `name`; true when it is gone. A failure is only
    /// reported back.
    bool remove(PathView name) const noexcept;

    /// Brings the folder's entries (the names given) to the disk. A file
    /// system that cannot flush a folder is no failure.
    void flush_names(std::error_code& ec) const;

    /// The folder's handle, for a listing of it.
    [[nodiscard]] std::intptr_t native() const noexcept { return native_; }

private:
    std::intptr_t native_ = OpenFile::kInvalid;
    std::filesystem::path path_;
    std::uint64_t device_ = 0;
    /// What the file system claims, in the platform's units.
    std::size_t claimed_name_units_ = kMaxNameLength;
    /// The limit, lowered by refusals on the thread that names the copies
    /// while others may ask.
    mutable std::atomic<std::size_t> name_units_{kMaxNameLength};
    std::size_t name_utf16_units_ = kMaxNameLength;
    bool flushes_together_ = true;
    bool windows_names_ = false; ///< Linux: the file system is one of Windows's kinds, or FUSE
    bool locks_this_machine_only_ = false;
    /// How far the folder is the run's: Linux holds a folder it may write
    /// into but not read by a descriptor that serves as a place only;
    /// Windows finds a folder that another run holds.
    enum class Hold : std::uint8_t { Whole, PlaceOnly, HeldElsewhere };
    Hold hold_ = Hold::Whole;
};

/// Opens the regular file that `path` leads to for reading, links followed,
/// and reads its facts from the open file. Anything else (a folder, a pipe,
/// a device) is refused without waiting on it, with `ec` set.
OpenFile open_regular_for_reading(const std::filesystem::path& path, FileFacts& facts, std::error_code& ec);

/// `open_regular_for_reading` for the entry `name` of the open folder
/// `folder`; a link there is followed.
OpenFile open_regular_for_reading(const OpenFile& folder, PathView name, FileFacts& facts, std::error_code& ec);

/// The size of the regular file that the entry `name` of the open folder
/// `folder` leads to (a link followed), from a look that opens none of its
/// data (Linux: fstatat, so a watcher of opens sees nothing); nothing when it
/// is no regular file or cannot be looked at.
std::optional<std::uint64_t> regular_size_below(const OpenFile& folder, PathView name) noexcept;

/// Reads up to `count` bytes of `file` from `offset` into `buffer`; fewer
/// where the file ends, and where one read of the system comes back short,
/// which a regular file does only at its end. Returns the number of bytes
/// read.
std::size_t read_at(const OpenFile& file, std::uint64_t offset, char* buffer, std::size_t count, std::error_code& ec);

/// True when `name` is one name of a folder's entry and nothing else: not
/// empty, not "." or "..", without a separator (on Windows either slash)
/// or a NUL, and on Windows without ':', which names a stream of a file.
bool is_plain_name(PathView name) noexcept;

/// Writes all of `data` to `file` (at its end, for a file opened to add to
/// it), however many calls that takes.
void write_whole(const OpenFile& file, std::string_view data, std::error_code& ec);

/// True when something exists at `path`, links followed; a failure answers false.
bool exists(const PathChar* path) noexcept;

/// Whether a name may end in white space: Windows takes a trailing space
/// or dot off every name it is given, so a path typed with one names the
/// same file as without it.
bool names_may_end_in_space() noexcept;

inline bool exists(const std::filesystem::path& path) noexcept
{
    return exists(path.c_str());
}

} // namespace pelmora::platform
