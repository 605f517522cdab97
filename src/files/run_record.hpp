#pragma once
// The record of a run: JSON Lines in a file of its own, a header line
// (folders, options, start), one line per file the run settled (source,
// final name, size, times, the copy's identity, what happened) and an end
// line, written as the run goes, so a run killed half way can still be
// undone. Read back by the undo.

#include "copier.hpp"
#include "file_stamp.hpp"
#include "fs.hpp"
#include "models.hpp"
#include "paths.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
    /// The output folder is held; nothing has been copied yet.
    virtual void started(const Start& start) noexcept = 0;
    /// `source` was copied (`size` bytes) and named as `choice` says.
    virtual void copied(const std::filesystem::path& source, const TargetChoice& choice,
                        std::uint64_t size) noexcept = 0;
    /// `source` was not copied: the output folder's `same_as` holds its bytes.
    virtual void skipped(const std::filesystem::path& source, PathView same_as) noexcept = 0;
    virtual void failed(const std::filesystem::path& source, std::string_view failure) noexcept = 0;
    /// The run's last step, before its completion event is put.
    virtual void ended(const CompleteEvent& complete) noexcept = 0;
};

/// Writes the record of one run to a file. Each line goes to the system as
/// soon as its file is named, so it outlives the program being killed; the
/// file is created when the output folder is held.
class RunRecorder final : public RunObserver {
public:
    /// `keep_empty`: false for a record kept by default, which a run that
    /// neither copied nor skipped anything leaves no trace of.
    RunRecorder(std::filesystem::path file, bool keep_empty);
    ~RunRecorder() override;

    /// The recorder of a run for which the user named no record, the same
    /// for the window and pelmora-cli: a new file in `folder`, the user's
    /// folder of records (`platform::run_records_folder`), not kept when the
    /// run neither copies nor skips anything; once the run has ended, the
    /// oldest records there beyond the newest `kKeptRecords` go. Throws
    /// `RecordError` when the folder cannot be made.
    static std::shared_ptr<RunRecorder> in_records_folder(const std::filesystem::path& folder);

    void started(const Start& start) noexcept override;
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
    void write_line(const std::string& line) noexcept;

    std::filesystem::path file_;
    bool keep_empty_;
    const platform::OutputFolder* folder_ = nullptr;
    std::ofstream out_;
    std::size_t files_ = 0;
    std::size_t copies_ = 0;
    bool prune_ = false; ///< the folder keeps the last `kKeptRecords`
    std::string failure_;
};

/// A file the record says its run created.
struct RecordedCopy {
    std::filesystem::path source;
    PathString name;           ///< in the output folder
    platform::FileStamp stamp; ///< as the copy was right after it was named
};

/// What the undo reads of a record.
struct RunRecord {
    std::filesystem::path input;
    std::filesystem::path output;
    bool output_created = false;
    bool stable_identities = true;
    std::vector<RecordedCopy> copies; ///< in the order of the run
    bool undone = false;              ///< an undo has been noted
};

/// Raised when a file is not a record that can be read.
class RecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Reads the record at `file`. A last line cut short (the program killed
/// while writing it) is left out. Throws `RecordError` with the cause.
RunRecord read_run_record(const std::filesystem::path& file);

/// Notes at the end of the record that its run was undone, with the counts.
/// Throws `RecordError` when it cannot be written.
void note_undone(const std::filesystem::path& file, std::size_t trashed, std::size_t kept);

/// A new record's path in `folder` (made when missing): its name is the
/// start in UTC and a random part, so names sort by time. Throws
/// `RecordError` when the folder cannot be made.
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
