#pragma once
// What a run is asked to do: its two folders, absolute and checked, and the
// user's choices. The window and pelmora-cli each read what the user typed
// into two paths, in their own way, and make a request of them in one
// place; the run takes it as given.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace pelmora {

/// Choices the user makes for one run.
struct RunOptions {
    /// The number of copies at once follows the source while the run goes
    /// (`JobsTuner`): from the number of cores up while more copies at once
    /// hide the waits of a slow source (a network share, a USB hard disk),
    /// down while they only compete for the processors and the output
    /// folder of a local disk.
    static constexpr std::size_t kFollowSource = 0;
    /// The most copies at once a run takes.
    static constexpr std::size_t kMaxJobs = 64;

    /// A source whose bytes a file of the output folder already holds is not
    /// copied again: it gets a `SKIP` record and counts in `skip_count`.
    bool skip_identical = false;
    /// Each copy is read back from the disk once its data is there, before
    /// it is named, and compared with its source, read again: a copy that
    /// differs or cannot be read back fails and never gets its name.
    bool verify = false;
    /// The folders the system keeps for itself (trash, generated
    /// thumbnails, indexes: `SystemFolders`) are scanned too; without it
    /// they are left out and counted.
    bool scan_system_folders = false;
    /// How many files are copied at once, 1 to kMaxJobs, or kFollowSource:
    /// 1 copies one file after another on the run's own thread. The names,
    /// the records and their order are the same for every number.
    std::size_t jobs = kFollowSource;
    /// Every copy's data reaches the disk before the copy is named, and the
    /// names before the run ends, so a power cut after the run loses
    /// nothing. Off only to measure what that costs: without it a copy is
    /// still never named half-written, but what the system has not yet
    /// written back is lost with the power.
    bool durable = true;
    /// A plan instead of a run (`messages::plan_button`, `--dry-run`): the scan, the
    /// listing of the output folder and the names, records and counts the
    /// run would give, marked `plan`, with nothing created or written (not
    /// the output folder, no lock, no record: the run's observer is not
    /// told).
    bool plan = false;

    /// True when `count` copies at once is a number a run takes.
    static constexpr bool jobs_allowed(std::size_t count) noexcept { return count >= 1 && count <= kMaxJobs; }
};

/// One run, as the user asked for it: both folders absolute and normalised,
/// accepted by `validate_paths`.
struct RunRequest {
    std::filesystem::path input_dir;
    std::filesystem::path output_dir;
    RunOptions options;
};

/// The check of two folders the user can fix: a message saying what to
/// change when they are not acceptable (the input missing or no folder, the
/// output a file or below one, the two one folder), nothing when they are.
/// Both paths are absolute and normalised. Reads the file system, changes
/// nothing.
std::optional<std::string> validate_paths(const std::filesystem::path& input_dir,
                                          const std::filesystem::path& output_dir);

/// What the user's two folders come to: a request, or the message that says
/// what to fix.
using RequestOrMessage = std::variant<RunRequest, std::string>;

/// The user's two folders, as read from what was typed (relative ones taken
/// from the current folder), made into a request for a run with `options`:
/// the paths are made absolute and normalised here and nowhere after, and
/// checked with `validate_paths`; a fixed number of jobs out of range is
/// brought into it. A folder not given (empty) or refused comes back as the
/// message instead.
RequestOrMessage make_run_request(const std::filesystem::path& input_dir, const std::filesystem::path& output_dir,
                                  const RunOptions& options = {});

} // namespace pelmora
