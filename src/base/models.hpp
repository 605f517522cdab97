#pragma once
// The records that a run and the window share: log lines, run
// statistics and the events of the task event channel.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pelmora {

/// The seven kinds of log line, in declared order.
enum class LogType { INFO, SUCCESS, RENAME, SKIP, ERROR, CANCEL, DONE };

inline constexpr LogType kAllLogTypes[] = {LogType::INFO,  LogType::SUCCESS, LogType::RENAME, LogType::SKIP,
                                           LogType::ERROR, LogType::CANCEL,  LogType::DONE};

/// The Korean label shown in brackets in front of a log line
/// (`messages::log_label`).
std::string_view label(LogType type) noexcept;

struct LogMessage {
    LogType type;
    std::string message;
    /// The file a record of one file is about, as a whole path in UTF-8:
    /// where it came from, and where its copy (or the identical file that
    /// made it skipped) is. Empty in records of no single file, and
    /// `target` in those of a file not copied.
    std::string source{};
    std::string target{};
    /// A record of a plan: what a run would do with the file,
    /// or the plan's own closing record. Nothing was copied.
    bool plan = false;

    friend bool operator==(const LogMessage&, const LogMessage&) = default;
};

struct CopyStats {
    std::int64_t search_count = 0;
    std::int64_t success_count = 0;
    std::int64_t rename_count = 0;
    std::int64_t skip_count = 0;
    std::int64_t fail_count = 0;
    std::int64_t total_size = 0; ///< bytes; many terabytes fit
    double elapsed_time = 0.0;   ///< seconds

    void reset() noexcept { *this = CopyStats{}; }

    friend bool operator==(const CopyStats&, const CopyStats&) = default;
};

/// What a scan left out on purpose: folders the system keeps for itself,
/// which hold no photos of the user's (deleted files, generated thumbnails,
/// indexes), and macOS's AppleDouble files ("._IMG_0001.JPG", metadata
/// beside each file a Mac wrote).
struct LeftOut {
    std::int64_t trash_folders = 0;     ///< $RECYCLE.BIN, .Trashes, .Trash, .Trash-1000...
    std::int64_t thumbnail_folders = 0; ///< .thumbnails, THMBNL
    std::int64_t system_folders = 0;    ///< System Volume Information, .Spotlight-V100, .fseventsd
    std::int64_t apple_double_files = 0;

    [[nodiscard]] std::int64_t folders() const noexcept { return trash_folders + thumbnail_folders + system_folders; }
    [[nodiscard]] bool any() const noexcept { return folders() > 0 || apple_double_files > 0; }

    friend bool operator==(const LeftOut&, const LeftOut&) = default;
};

struct ProgressEvent {
    std::int64_t current = 0; ///< 1-based number of the file about to be copied; 0 while scanning
    std::int64_t total = 0;   ///< files the run is going to copy; 0 while scanning
    std::string status_text;
    std::string current_file; ///< absolute path; empty while scanning
    /// Bytes of the files finished (copied, skipped or failed) before this
    /// one, each counted at the size read after the scan, and of all the
    /// files the run is going to copy; 0 while scanning. The same for every
    /// number of copies at once: in-flight bytes travel in `BytesEvent`s.
    std::int64_t bytes_done = 0;
    std::int64_t bytes_total = 0;

    friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};

/// Carries a copy of the statistics taken when it was put: later counting
/// never shows through it.
struct StatsEvent {
    CopyStats stats;
    /// `ProgressEvent::bytes_done` once the step just finished is counted.
    std::int64_t bytes_done = 0;

    friend bool operator==(const StatsEvent&, const StatsEvent&) = default;
};

struct CompleteEvent {
    CopyStats stats{};
    bool is_cancelled = false;
    /// The message of the `ERROR` record of the failure that ended the run
    /// early (the output folder not created, the scan failed as a whole, the
    /// run broken off); empty when the run went its whole way.
    std::string run_error{};
    /// `ERROR` records about whole folders: folders of the input tree that
    /// could not be read and an output folder that could not be listed. The
    /// files that failed are `stats.fail_count`; `run_error` is not counted.
    std::int64_t folder_error_count = 0;
    /// What the scan left out on purpose.
    LeftOut left_out{};
    /// The end of a plan: `stats` count what a run would do (the bytes it
    /// would copy in `total_size`), and nothing was written.
    bool plan = false;
    /// Of a plan: the room its copies would take on the output drive, in
    /// whole allocation units, and what that drive has free for this user
    /// (nothing when the system cannot tell).
    std::uint64_t needed_space = 0;
    std::optional<std::uint64_t> free_space{};

    friend bool operator==(const CompleteEvent&, const CompleteEvent&) = default;
};

/// What a run asks before it writes anything.
enum class QuestionKind {
    SameFiles,  ///< the output folder holds files of the names and sizes of images found: skip identical files?
    SpaceShort, ///< the images found take more than the output drive has free: go on?
};

/// The answer to a run's question: for `SameFiles` yes (skip identical
/// files), no (copy all) or cancel; for `SpaceShort` yes (go on) or cancel
/// (stop).
enum class Answer { Yes, No, Cancel };

struct Question {
    QuestionKind kind = QuestionKind::SameFiles;
    std::int64_t same_count = 0;    ///< `SameFiles`: images with a file of their name and size there
    std::uint64_t needed_bytes = 0; ///< `SpaceShort`: what the copies take on the drive
    std::uint64_t free_bytes = 0;   ///< `SpaceShort`: what the drive has free

    friend bool operator==(const Question&, const Question&) = default;
};

class AnswerSlot;

/// A question the run waits on until `reply` is given its answer (or the
/// run is cancelled).
struct QuestionEvent {
    Question question;
    std::shared_ptr<AnswerSlot> reply;

    friend bool operator==(const QuestionEvent&, const QuestionEvent&) = default;
};

/// How far the scan has come: put a few times a second while it lasts,
/// as time passes, so how many there are depends on the machine; the run's
/// other items never do.
struct ScanProgressEvent {
    std::int64_t folders = 0; ///< folders listed so far
    std::int64_t images = 0;  ///< images found so far

    friend bool operator==(const ScanProgressEvent&, const ScanProgressEvent&) = default;
};

/// The bytes done while a large file is being copied, its bytes so far
/// included (never more than its size read after the scan), as
/// `ProgressEvent::bytes_done` counts them: put a few times a second at
/// most, as time passes, by whichever copy is under way. It may arrive
/// after an ordered event with a higher figure; the figure a consumer shows
/// only ever grows.
struct BytesEvent {
    std::int64_t bytes_done = 0;
    std::int64_t bytes_total = 0;

    friend bool operator==(const BytesEvent&, const BytesEvent&) = default;
};

/// One item of the task event channel.
using TaskEvent =
    std::variant<LogMessage, ProgressEvent, StatsEvent, CompleteEvent, QuestionEvent, ScanProgressEvent, BytesEvent>;

} // namespace pelmora
