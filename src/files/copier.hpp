#pragma once
// Target naming and the safe copy of one file into the output folder.

#include "cancel_flag.hpp"
#include "copy_check.hpp"
#include "errors.hpp"
#include "file_stamp.hpp"
#include "fs.hpp"
#include "paths.hpp"
#include "source_tree.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pelmora {

/// The names that count as taken in the output folder during one run, each
/// by its `name_key`: taken in every letter case and Unicode form. Names
/// only ever join it.
class ExistingNames {
public:
    [[nodiscard]] bool contains(const std::string& key) const { return names_.count(key) != 0; }
    void insert(std::string key) { names_.insert(std::move(key)); }
    [[nodiscard]] std::size_t size() const noexcept { return names_.size(); }
    /// Room for `count` names, so a large run does not rehash as it goes.
    void reserve(std::size_t count) { names_.reserve(count); }

private:
    friend struct TargetNaming;
    std::unordered_set<std::string> names_;
    /// Per stem and extension, by their keys: every counter below this one is
    /// known to be in `names_`, so the search for a free number may start
    /// here and still fill the first gap.
    std::unordered_map<std::string, std::uint64_t> first_unchecked_counter_;
    /// The name limit the numbered names were cut to: under another one
    /// their counters start again.
    platform::NameLimit counted_within_;
};

struct TargetChoice {
    std::filesystem::path target_path;
    bool is_renamed = false;
    /// The copy took another name than its own because Windows cannot hold
    /// its own: a device name, a character Windows refuses.
    bool for_windows = false;
};

/// True when Windows takes `name` for a device rather than a file: CON,
/// PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9 and COM or LPT with a
/// superscript 1, 2 or 3, in any letter case, as the part of the name
/// before its first dot with spaces at its end dropped ("con.jpg",
/// "Nul .tar.gz").
bool is_device_name(PathView name);

/// `name` with every character Windows refuses in a name (<>:"/\|?* and
/// the control characters) and every dot or space at its end replaced by
/// "_"; a device name's part before its first dot gets a "_" after it when
/// a number before its extension would not end the device name
/// ("CON.tar.jpg" becomes "CON_.tar.jpg"). `name` itself where it needs
/// none of this.
PathString windows_name(PathView name);

/// Chooses the name under which `filename` is stored in `folder`: its own
/// name when free, else the first free "{stem}_{NNN}{extension}". Where
/// the folder holds only names Windows can hold
/// (`OutputFolder::keeps_windows_names`), `windows_name(filename)` stands
/// for the file's own name and a device name counts as taken
/// (`TargetChoice::for_windows`). Where a
/// name would pass the longest name the folder takes
/// (`OutputFolder::name_limit`), its stem is cut short at the end of a
/// grapheme cluster so that the number and the extension fit; a name of
/// its own too long for the folder counts as taken. A name is
/// taken when it is in `existing_names` or the folder holds an entry of that
/// name (a dangling link included). The chosen name joins `existing_names`,
/// and so does every name found taken in the folder, by its `name_key`: it
/// stays taken for the rest of the run in every letter case and Unicode
/// form, also where the disk tells them apart. The path given back is the folder's path with the
/// chosen name. Creates nothing.
TargetChoice get_unique_target_path(const platform::OutputFolder& folder, PathView filename,
                                    ExistingNames& existing_names);

/// When the data of a copy is brought to the disk, always before it is named.
enum class CopyFlush : std::uint8_t {
    None,     ///< never: left to the system (for measuring what the flushes cost)
    Batched,  ///< together with other copies, by `flush_copies`
    EachFile, ///< by the copy itself once written, where one flush cannot reach many (FUSE, Windows)
};

/// Whether a copy is read back from its disk, once its data is there, and
/// compared with its source before it is named.
enum class CopyCheck : std::uint8_t {
    None,
    ReadBack,
};

/// A copy that did not hold its source's bytes when read back from its
/// disk, or could not be read back: `what()` is the cause alone
/// (`messages::copy_differs`, or the catalogue's text of the failure), which
/// `messages::check_failed` puts beside the source.
class CopyCheckError : public FileError {
public:
    using FileError::FileError;
};

/// A copy cut short by the run's cancellation while its data was still
/// being copied or read back: nothing of it is left behind, and it is not
/// one of the run's copies.
class CopyCancelled : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "copy cancelled"; }
};

/// A copy whose data, permission bits and times are written but which has
/// no final name yet: a file without a name in the output folder, or, where
/// the file system cannot make one, a temporary file ".tmp_{uuid hex}_{name}"
/// beside the final names. Dropped before `publish_copy` names it, it leaves
/// nothing behind (but a temporary file whose removal failed). The folder
/// it was made in must outlive it.
class PendingCopy {
public:
    PendingCopy() = default;
    ~PendingCopy();
    PendingCopy(PendingCopy&& other) noexcept;
    PendingCopy& operator=(PendingCopy&& other) noexcept;
    PendingCopy(const PendingCopy&) = delete;
    PendingCopy& operator=(const PendingCopy&) = delete;

    /// The bytes the copy wrote, which may differ from any size read before
    /// it: a file can grow, and some file systems report none.
    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
    /// True while the copy is a temporary file with a name of its own.
    [[nodiscard]] bool has_temporary_name() const noexcept { return !temporary_name_.empty(); }
    /// True while the copy waits for `flush_copies`.
    [[nodiscard]] bool needs_flush() const noexcept { return flush_ == CopyFlush::Batched && !flushed_; }
    /// True while the copy waits for `check_copy`.
    [[nodiscard]] bool needs_check() const noexcept { return check_ == CopyCheck::ReadBack && !checked_; }
    /// The copy as it waits for its name, read from its open file or, once
    /// that is closed, from its temporary name; nothing when it cannot be
    /// read.
    [[nodiscard]] std::optional<platform::FileStamp> stamp() const noexcept;

private:
    friend struct CopySteps;

    const platform::OutputFolder* folder_ = nullptr;
    std::filesystem::path source_;
    const SourceTree* tree_ = nullptr; ///< what `source_` is opened through, when not by its path
    PathString temporary_name_;
    platform::OpenFile file_; ///< open until the copy is flushed and, without a name of its own, named
    platform::SourceInfo info_;
    std::uint64_t size_ = 0;
    CopyFlush flush_ = CopyFlush::None;
    bool flushed_ = false;
    CopyCheck check_ = CopyCheck::None;
    bool checked_ = false;
};

/// Copies `src_path` (a link is followed) into `folder`, with its permission
/// bits and its access and modification times, without giving the copy a
/// final name. `name` only names the temporary file where one is needed.
/// `flush` says when its data goes to the disk. With `tree`, `src_path` lies
/// below it and is opened through its real folders only
/// (`SourceTree::open_source`); the tree must outlive the copy. A `meter`
/// hears how far the data copy has come (`platform::copy_data`).
///
/// Throws `FileError`: with `messages::source_missing` when the source is
/// missing, `messages::source_not_regular` for a pipe, device or socket,
/// `messages::output_folder_deleted` when the folder has been deleted,
/// otherwise with the platform's description. A failure that
/// leaves the folder unable to take any copy says so (`FileError::stop`):
/// the drive full or over quota, read-only, gone, a folder that refuses new
/// files, the folder deleted. Nothing is left behind then.
///
/// With `CopyCheck::ReadBack` a copy flushed by itself (or not at all) is
/// checked here (`check_copy`), one flushed with its batch once that flush
/// is done; a failed check throws `CopyCheckError`.
///
/// Once `cancel` is set, the copy stops at its next piece of data (a few
/// megabytes, or one read of a slow source) or of its check, and throws
/// `CopyCancelled`; a copy whose data is all there by then is finished.
PendingCopy prepare_copy(const std::filesystem::path& src_path, const platform::OutputFolder& folder, PathView name,
                         CopyFlush flush, const SourceTree* tree = nullptr, CopyCheck check = CopyCheck::None,
                         platform::CopyMeter* meter = nullptr, const CancelFlag* cancel = nullptr);

/// Opens `src_path` as `prepare_copy` does and reads what a copy would
/// carry over from it (its size among them), without copying anything:
/// throws the `FileError` such a copy fails with at its source (missing,
/// not a regular file, not readable). A copy can still fail later, while it
/// reads the data or writes it.
platform::SourceInfo check_source(const std::filesystem::path& src_path, const SourceTree* tree = nullptr);

/// Reads `copy` back from its disk, past the system's cache
/// (`platform::reopen_uncached`), and compares it byte for byte with its
/// source, opened again as `prepare_copy` opened it (through its tree,
/// never by its path). A source changed since differs too. Throws
/// `CopyCheckError` when the bytes differ or either side cannot be read;
/// `copy` may be named once this returns. Its data must be on the disk.
/// `buffers` serve one check at a time. Once `cancel` is set the check
/// stops at its next read and throws `CopyCancelled`.
void check_copy(PendingCopy& copy, const ReadBackBuffers& buffers, const CancelFlag* cancel = nullptr);

/// Brings the data of the copies made with `CopyFlush::Batched` to the disk,
/// with one flush of their file system; when that fails (it cannot say for
/// which file), or for a single copy, with a flush of each file. Returns,
/// in their order, the failure of each copy's flush: empty when its data is
/// on the disk. A copy whose flush failed must not be named.
std::vector<std::error_code> flush_copies(const std::vector<PendingCopy*>& copies);

/// The failure of a copy whose flush failed with `ec`, as the other steps
/// of a copy report theirs: with the catalogue's text and what it says
/// about the output folder (`FileError::stop`).
FileError flush_failure(const PendingCopy& copy, std::error_code ec);

/// Gives `copy` its final name in `folder`: `filename` when free, else the
/// first free numbered name, as `get_unique_target_path` chooses, except
/// that a name not in `existing_names` is not looked up first: the step that
/// names the copy never replaces anything, and a name it finds taken sends
/// it on to the next one. A name the folder refuses as too long lowers the
/// folder's name limit, and the names are chosen again under it. The name
/// given, the one whose naming failed, and every name found taken join
/// `existing_names`.
///
/// Throws `FileError` with the platform's description when the copy cannot
/// be named; `copy` is then dropped as it is.
TargetChoice publish_copy(PendingCopy& copy, const platform::OutputFolder& folder, PathView filename,
                          ExistingNames& existing_names);

/// Gives `copy` the name `name` in `folder` and no other: a name taken
/// (in the folder, whatever `ExistingNames` a run keeps) fails it with "file
/// exists", and nothing is replaced. Throws `FileError` as `publish_copy`
/// does; `copy` is then dropped as it is.
void publish_copy_as(PendingCopy& copy, const platform::OutputFolder& folder, PathView name);

/// 32 lower-case hex digits of a random version-4 UUID.
std::string new_uuid_hex();

/// ".tmp_{uuid hex}_{target name}": where a copy is written before its
/// rename on a file system without unnamed files. When that would pass the
/// longest name a folder entry may have (a target name of more than 217
/// bytes on Linux), ".tmp_{uuid hex}" alone.
PathString temporary_name(PathView target_name);

/// True when `name` is one that `temporary_name` makes: ".tmp_", 32
/// lower-case hex digits, and nothing more or "_" and a target name.
bool is_temporary_name(PathView name) noexcept;

} // namespace pelmora
