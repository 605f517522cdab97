#pragma once
// The record of a run: JSON Lines in a file of its own, a header line
// (folders, the output folder's identity, options, start), a line per copy
// about to be named, one line per file the run settled (source, final
// name, size, times, the copy's identity, what happened) and an end line,
// written as the run goes, so a run killed half way can still be undone.
// Read back by the undo, which adds its own lines.

#include "copier.hpp"
#include "file_stamp.hpp"
#include "fs.hpp"
#include "models.hpp"
#include "paths.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pelmora {

/// Told of each step of a run that the record keeps, on the run's own
/// thread, the files in the scan's order. Never throws into the run.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    RunObserver() = default;
    RunObserver(const RunObserver&) = delete;
    RunObserver& operator=(const RunObserver&) = delete;

    struct Start {
        const std::filesystem::path& input;
        const std::filesystem::path& output;
        bool output_created = false; ///< the run made the output folder
        bool skip_identical = false;
        std::size_t jobs = 1;
        const platform::OutputFolder& folder; ///< held, locked, for the rest of the run
        bool verify = false;                  ///< each copy read back before its name
    };
    /// A copy on the disk that is about to get its name.
    struct Waiting {
        const std::filesystem::path& source;
        platform::FileStamp stamp; ///< of the copy as it waits
    };
    /// The output folder is held; nothing has been copied yet.
    virtual void started(const Start& start) noexcept = 0;
    /// The copies of a batch are about to be named, in the run's order:
    /// told once per batch, before the first of them gets its name.
    virtual void naming(const std::vector<Waiting>& copies) noexcept = 0;
    /// `source` was copied (`size` bytes) and named as `choice` says.
    virtual void copied(const std::filesystem::path& source, const TargetChoice& choice,
                        std::uint64_t size) noexcept = 0;
    /// `source` was not copied: the output folder's `same_as` holds its bytes.
    virtual void skipped(const std::filesystem::path& source, PathView same_as) noexcept = 0;
    virtual void failed(const std::filesystem::path& source, std::string_view failure) noexcept = 0;
    /// The run's last step, before its completion event is put.
    virtual void ended(const CompleteEvent& complete) noexcept = 0;
};

/// Writes the record of one run into a file of its own, made before the
/// run starts and written through the handle it was made with, never by
/// its path again. Before a batch of copies is named the record gets a line
/// for each (its source, size, modification time and file number), and
/// each copy's own line follows as soon as it is named; every line goes to
/// the system at once, so the record outlives the program being killed and
/// lists every copy it named.
class RunRecorder final : public RunObserver {
public:
    /// The recorder of a run into the new file `file` (`--record FILE`),
    /// created now as `platform::create_own_file` creates it; kept even when
    /// the run settles no file. Nothing, with `ec` set, when it cannot be
    /// created (`std::errc::file_exists` when the name is taken).
    static std::shared_ptr<RunRecorder> create(const std::filesystem::path& file, std::error_code& ec);

    /// The recorder of a run for which the user named no record, the same
    /// for the window and pelmora-cli: a new file in `folder`, the user's
    /// folder of records (`platform::run_records_folder`), made (0700, as
    /// are the folders above it that it makes) when missing; not kept when
    /// the run neither copies nor skips anything; once the run has ended,
    /// the oldest records there beyond the newest `kKeptRecords` go.
    /// Nothing, with `ec` set, when the folder or the file cannot be made.
    static std::shared_ptr<RunRecorder> in_records_folder(const std::filesystem::path& folder, std::error_code& ec);

    /// A record that never got its first line (the run did not start) is
    /// not kept.
    ~RunRecorder() override;
    RunRecorder(const RunRecorder&) = delete;
    RunRecorder& operator=(const RunRecorder&) = delete;

    void started(const Start& start) noexcept override;
    void naming(const std::vector<Waiting>& copies) noexcept override;
    void copied(const std::filesystem::path& source, const TargetChoice& choice, std::uint64_t size) noexcept override;
    void skipped(const std::filesystem::path& source, PathView same_as) noexcept override;
    void failed(const std::filesystem::path& source, std::string_view failure) noexcept override;
    void ended(const CompleteEvent& complete) noexcept override;

    [[nodiscard]] const std::filesystem::path& file() const noexcept { return file_; }
    /// True once the record holds a line of a file copied or skipped.
    [[nodiscard]] bool holds_files() const noexcept { return files_ != 0; }
    /// True once the record holds a file the run created: there is
    /// something to undo.
    [[nodiscard]] bool holds_copies() const noexcept { return copies_ != 0; }
    /// Why the record could not be written (the cause, as the catalogue
    /// names it); empty while all is well. Read it after the run's end.
    [[nodiscard]] const std::string& failure() const noexcept { return failure_; }

private:
    RunRecorder(std::filesystem::path file, platform::OpenFile out, bool keep_empty);

    void write_text(const std::string& text) noexcept;
    void write_line(const std::string& line) noexcept { write_text(line + '\n'); }
    /// Deletes the record, when it is still under its name.
    void remove() noexcept;

    std::filesystem::path file_;
    platform::OpenFile out_;
    bool keep_empty_;
    const platform::OutputFolder* folder_ = nullptr;
    bool started_ = false; ///< the first line is written
    std::size_t files_ = 0;
    std::size_t copies_ = 0;
    bool prune_ = false; ///< the folder keeps the last `kKeptRecords`
    std::string failure_;
};

/// A file the record says its run created.
struct RecordedCopy {
    std::filesystem::path source;
    /// In the output folder; empty for a copy the record saw only about to
    /// be named (the run was killed before its own line): it is found by
    /// its file number, size and modification time, if it ever got a name.
    PathString name;
    /// As the copy was right after it was named; for a copy without a name
    /// here, as it was just before (its change time unknown).
    platform::FileStamp stamp;
};

/// What the undo reads of a record.
struct RunRecord {
    std::filesystem::path input;
    std::filesystem::path output;
    bool output_created = false;
    /// The output folder as the run held it; nothing where it could not be
    /// read.
    std::optional<platform::FolderStamp> output_folder;
    std::vector<RecordedCopy> copies; ///< in the order of the run
    /// The names an undo noted as moved to the trash.
    std::vector<PathString> trashed;
    bool undone = false; ///< an undo has been noted: its end, or a file it moved
};

/// A record opened for its undo: read whole, and held open for the undo's
/// notes, which go through the same handle.
struct OpenedRecord {
    platform::OpenFile file;
    RunRecord record;
    bool ends_line = true; ///< false when its last line was cut short
};

/// Raised when a file is not a record that can be read, or not one to be
/// trusted; `what()` is the whole message for the user, naming the file
/// and the cause.
class RecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The longest line a record holds: a line of a file names two paths.
inline constexpr std::size_t kMaxRecordLine = std::size_t{64} << 10;

/// Opens the record at `file` as this user's own (`platform::open_own_file`)
/// and reads it: JSON Lines of the kinds a run and its undo write, each at
/// most `kMaxRecordLine` bytes, every name of the output folder one name
/// alone (`platform::is_plain_name`). A last line cut short (the program
/// killed while writing it) is left out; any other line that is not one
/// of the record's refuses the whole record, as does a record another
/// could have written. Throws `RecordError`.
OpenedRecord open_run_record(const std::filesystem::path& file);

/// `open_run_record`'s reading alone.
RunRecord read_run_record(const std::filesystem::path& file);

/// Notes at the end of the record that its undo moved `name` to the trash.
std::error_code note_trashed(OpenedRecord& record, PathView name) noexcept;

/// Notes at the end of the record that its run was undone (`cancelled`:
/// in part, until stopped), with the counts.
std::error_code note_undone(OpenedRecord& record, std::size_t trashed, std::size_t kept, bool cancelled) noexcept;

/// A new record's path in `folder`: its name is the start in UTC and a
/// random part, so names sort by time.
std::filesystem::path new_record_path(const std::filesystem::path& folder);

/// Deletes the oldest records of `folder` beyond the newest `keep`.
void prune_records(const std::filesystem::path& folder, std::size_t keep);

/// How many records the folder of records keeps.
inline constexpr std::size_t kKeptRecords = 100;

/// A path as a record keeps it: a JSON string when its text is valid
/// UTF-8, else {"bytes": its bytes in hex}, so that no name is lost.
std::string path_json(const std::filesystem::path& path);
/// The path `path_json` wrote; throws `RecordError` on anything else.
std::filesystem::path path_from_json(std::string_view json);

} // namespace pelmora
