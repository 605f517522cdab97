#include "controller.hpp"

#include "config.hpp"
#include "copier.hpp"
#include "errors.hpp"
#include "fs.hpp"
#include "identical.hpp"
#include "messages.hpp"
#include "ordered_loop.hpp"
#include "paths.hpp"
#include "publish_queue.hpp"
#include "search.hpp"
#include "text.hpp"

#include <chrono>
#include <fmt/format.h>
#include <system_error>

namespace pelmora {

namespace fs = std::filesystem;

struct CopyController::Shared {
    explicit Shared(std::shared_ptr<TaskEventChannel> events) : channel(std::move(events)) {}

    std::shared_ptr<TaskEventChannel> channel;
    CancelFlag cancel_flag;
    CopyStats stats;
    std::atomic<bool> is_running{false};
    std::function<void(RunStep)> step_hook;

    void reached(RunStep step) const
    {
        if (step_hook) {
            step_hook(step);
        }
    }
};

namespace {

// Texts a run posts, by their role.
constexpr std::string_view kSearchStart = "이미지 검색을 시작합니다.";
constexpr std::string_view kSearchStatus = "이미지 검색 중...";
constexpr std::string_view kCancelledDuringSearch = "작업이 사용자에 의해 취소되었습니다.";
constexpr std::string_view kNoImages = "검색된 이미지가 없습니다.";
constexpr std::string_view kCompletion = "복사 작업이 완료되었습니다.";
constexpr std::string_view kCopyCancelled = "복사 작업이 취소되었습니다.";

std::string scan_failure(std::string_view error_text)
{
    return fmt::format("이미지 검색 중 오류 발생: {}", error_text);
}
std::string images_found(std::size_t count)
{
    return fmt::format("총 {}개의 이미지 파일을 발견했습니다. 복사를 시작합니다.", count);
}
std::string output_folder_failure(std::string_view error_text)
{
    return fmt::format("출력 폴더 생성 실패: {}", error_text);
}
std::string listing_failure(std::string_view error_text)
{
    return fmt::format("출력 폴더 파일 목록 읽기 실패: {}", error_text);
}
std::string folder_in_use(std::string_view output_path)
{
    return fmt::format("다른 작업이 이 출력 폴더를 사용하고 있습니다: {}", output_path);
}
std::string names_flush_failure(std::string_view error_text)
{
    return fmt::format("출력 폴더의 파일 이름을 디스크에 기록하지 못했습니다: {}", error_text);
}
std::string copy_status(std::size_t number, std::size_t count)
{
    return fmt::format("복사 중... ({}/{})", number, count);
}
std::string copied(std::string_view source_path, std::string_view target_path)
{
    return fmt::format("{} \u2192 {}", source_path, target_path);
}
std::string skipped(std::string_view source_path, std::string_view name_in_output)
{
    return fmt::format("건너뜀: {} (같은 파일: {})", source_path, name_in_output);
}
std::string copy_failure(std::string_view source_path, std::string_view error_text)
{
    return fmt::format("파일 복사 실패: {} ({})", source_path, error_text);
}
std::string worker_not_started(std::string_view error_text)
{
    return fmt::format("작업 스레드를 시작하지 못했습니다 ({})", error_text);
}
std::string run_broken_off(std::string_view error_text)
{
    return fmt::format("예기치 않은 오류로 작업이 중단되었습니다 ({})", error_text);
}

double seconds_since(std::chrono::steady_clock::time_point start_time)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count();
}

/// The path a user typed, trimmed, absolute and normalised; on failure (no
/// current folder) the trimmed text itself.
fs::path user_path(std::string_view text)
{
    const fs::path typed = path_from_user_text(text);
    std::error_code ec;
    fs::path absolute = absolute_normalized(typed, ec);
    return ec ? typed : absolute;
}

/// The lower-cased names of the files already in `folder`. A link counts
/// when it leads to a file; a listing that fails part way keeps what it
/// read and reports the failure. With `identical`, every file is also taken
/// into its index, the one look at it that this takes serving both.
ExistingNames names_in_output(const platform::OutputFolder& folder, IdenticalFiles* identical, std::error_code& ec)
{
    ExistingNames names;
    platform::DirectoryListing listing;
    listing.open(folder, ec);
    platform::DirEntry entry;
    while (!ec && listing.next(entry, ec)) {
        const bool may_be_file = entry.type == platform::EntryType::Regular ||
                                 entry.type == platform::EntryType::Symlink ||
                                 entry.type == platform::EntryType::Unknown;
        bool is_file = entry.type == platform::EntryType::Regular;
        if (may_be_file && identical != nullptr) {
            // A file gone since the listing still holds its name.
            is_file = identical->add_listed(entry.name) || is_file;
        } else if (may_be_file && !is_file) {
            is_file = folder.is_regular_file(entry.name);
        }
        if (is_file) {
            names.insert(comparison_key(entry.name));
        }
    }
    listing.close();
    return names;
}

} // namespace

CopyController::CopyController(std::shared_ptr<TaskEventChannel> channel)
    : shared_(std::make_shared<Shared>(std::move(channel)))
{
}

// The worker keeps its own reference to the shared state, so a run may
// outlive the controller: closing the window must not wait for a run. A
// worker whose run is over is joined instead, which waits only for the end
// of its thread.
CopyController::~CopyController()
{
    if (!worker_.joinable()) {
        return;
    }
    if (shared_->is_running.load()) {
        worker_.detach();
    } else {
        worker_.join();
    }
}

namespace {

/// Whether two absolute paths name one folder. When both exist their
/// identities decide, so a link, a bind mount or another drive letter is
/// seen through, and on a file system that tells letter case apart Photos
/// and photos stay two folders. A missing output (the run creates it) can
/// only be compared by its text.
bool same_folder(const fs::path& input, const fs::path& output)
{
    const std::optional<platform::FileIdentity> input_identity = platform::identity_of(input);
    const std::optional<platform::FileIdentity> output_identity = platform::identity_of(output);
    if (input_identity && output_identity) {
        return *input_identity == *output_identity;
    }
    return comparison_key(input.native()) == comparison_key(output.native());
}

/// True when `output`, or the nearest part of it that exists, is something
/// other than a folder: the run could neither use nor create it. A part
/// that cannot be looked at is left to the run, which reports its cause.
bool output_blocked_by_file(const fs::path& output)
{
    for (fs::path part = output;; part = part.parent_path()) {
        std::error_code ec;
        const fs::file_status status = fs::status(part, ec);
        if (fs::exists(status)) {
            return !fs::is_directory(status);
        }
        if (status.type() != fs::file_type::not_found || !part.has_relative_path()) {
            return false;
        }
    }
}

} // namespace

std::optional<std::string> CopyController::validate_paths(std::string_view input_path_str,
                                                          std::string_view output_path_str) const
{
    if (text::trim(input_path_str).empty()) {
        return "입력 폴더 경로를 지정해 주세요.";
    }
    if (text::trim(output_path_str).empty()) {
        return "출력 폴더 경로를 지정해 주세요.";
    }
    const fs::path input = user_path(input_path_str);
    const fs::path output = user_path(output_path_str);
    std::error_code ec;
    const fs::file_status input_status = fs::status(input, ec);
    if (ec || !fs::exists(input_status)) {
        return fmt::format("입력 폴더가 존재하지 않습니다: {}", display_text(input));
    }
    if (!fs::is_directory(input_status)) {
        return fmt::format("입력 폴더 경로가 올바르지 않습니다: {}", display_text(input));
    }
    if (same_folder(input, output)) {
        return "입력 폴더와 출력 폴더가 동일합니다. 서로 다른 폴더를 지정해 주세요.";
    }
    if (output_blocked_by_file(output)) {
        return messages::output_not_a_folder(display_text(output));
    }
    return std::nullopt;
}

bool CopyController::start(std::string_view input_dir_str, std::string_view output_dir_str, RunOptions options)
{
    if (shared_->is_running.load()) {
        return false;
    }
    if (auto message = validate_paths(input_dir_str, output_dir_str)) {
        shared_->channel->put(LogMessage{LogType::ERROR, std::move(*message)});
        return false;
    }
    // The last run's worker has put its last item; only the end of its
    // thread is left. It is joined, never detached: with MinGW's threads a
    // thread detached after it has ended hands its record back while the
    // end of that thread still writes to it, and the next thread created
    // gets the record and never runs its function (a run that never
    // starts, and a window that waits for it for ever).
    if (worker_.joinable()) {
        worker_.join();
    }
    shared_->cancel_flag.clear();
    shared_->stats.reset();
    shared_->is_running.store(true);
    try {
        worker_ = std::thread(&CopyController::run_task, shared_, jobs_, std::string(text::trim(input_dir_str)),
                              std::string(text::trim(output_dir_str)), options);
    } catch (const std::system_error& e) {
        shared_->is_running.store(false);
        shared_->channel->put(LogMessage{LogType::ERROR, worker_not_started(e.code().message())});
        return false;
    }
    return true;
}

void CopyController::cancel() noexcept
{
    if (shared_->is_running.load()) {
        shared_->cancel_flag.set();
    }
}

bool CopyController::is_running() const noexcept
{
    return shared_->is_running.load();
}

void CopyController::set_jobs(std::size_t jobs) noexcept
{
    jobs_ = std::max<std::size_t>(jobs, 1);
}

void CopyController::set_step_hook(std::function<void(RunStep)> hook)
{
    shared_->step_hook = std::move(hook);
}

const std::shared_ptr<TaskEventChannel>& CopyController::channel() const noexcept
{
    return shared_->channel;
}

/// One run on the worker thread, phase by phase: resolve the paths, scan,
/// prepare the output folder, list the names in it, copy each file, finish.
/// A phase that ends the run puts its closing records itself and returns
/// false.
class CopyController::Run {
public:
    Run(Shared& shared, std::size_t jobs, RunOptions options)
        : shared_(shared), channel_(*shared.channel), stats_(shared.stats), cancel_flag_(shared.cancel_flag),
          jobs_(jobs), options_(options)
    {
    }

    void execute(const std::string& input_dir_str, const std::string& output_dir_str)
    {
        resolve_paths(input_dir_str, output_dir_str);
        log(LogType::INFO, std::string(kSearchStart));
        channel_.put(ProgressEvent{0, 0, std::string(kSearchStatus), {}});
        if (!hold_existing_output_folder() || !scan() || !prepare_output_folder()) {
            return;
        }
        list_existing_names();
        copy_each();
        finish();
    }

    /// Ends a run that a failure broke off (only running out of memory gets
    /// here) with its one completion event, unless it was already put.
    void break_off(const std::exception& e)
    {
        if (complete_put_) {
            return;
        }
        CompleteEvent complete = completion(shared_.cancel_flag.is_set(), run_broken_off(e.what()));
        log(LogType::ERROR, complete.run_error);
        channel_.put(std::move(complete));
    }

private:
    void log(LogType type, std::string message) { channel_.put(LogMessage{type, std::move(message)}); }
    /// A record of one file: its source and, when it has one, its copy.
    void log_file(LogType type, std::string message, std::string source, std::string target = {})
    {
        channel_.put(LogMessage{type, std::move(message), std::move(source), std::move(target)});
    }

    /// The run's completion, with the time since the start: the one place
    /// the elapsed time is measured.
    CompleteEvent completion(bool is_cancelled, std::string run_error)
    {
        stats_.elapsed_time = seconds_since(start_time_);
        return CompleteEvent{.stats = stats_,
                             .is_cancelled = is_cancelled,
                             .run_error = std::move(run_error),
                             .folder_error_count = folder_error_count_};
    }

    void end_run(CompleteEvent complete)
    {
        // Let go of the folder first: a run started once this one is seen
        // to end must find it free.
        folder_.close();
        channel_.put(std::move(complete));
        complete_put_ = true;
        shared_.reached(RunStep::AfterCompleteEvent);
    }

    /// The run's two folders, absolute and normalised; the run's time
    /// counts from here.
    void resolve_paths(const std::string& input_dir_str, const std::string& output_dir_str)
    {
        input_dir_ = user_path(input_dir_str);
        output_dir_ = user_path(output_dir_str);
        start_time_ = std::chrono::steady_clock::now();
    }

    /// Finds the images; false when the run ended here, cancelled or with
    /// nothing found.
    bool scan()
    {
        shared_.reached(RunStep::BeforeScan);
        try {
            // Held open until the last copy: every source is reached
            // through the folders the scan walked, never through a link.
            tree_.emplace(input_dir_);
            images_ = scan_images(*tree_, output_dir_, SUPPORTED_EXTENSIONS, cancel_flag_, channel_);
        } catch (const std::exception& e) {
            scan_error_ = scan_failure(e.what());
            log(LogType::ERROR, scan_error_);
            images_.clear();
        }
        folder_error_count_ = images_.unreadable_folder_count();

        if (cancel_flag_.is_set()) {
            CompleteEvent complete = completion(true, scan_error_);
            log(LogType::CANCEL, std::string(kCancelledDuringSearch));
            end_run(std::move(complete));
            return false;
        }
        stats_.search_count = static_cast<std::int64_t>(images_.size());
        channel_.put(StatsEvent{stats_});
        if (images_.empty()) {
            CompleteEvent complete = completion(false, scan_error_);
            log(LogType::INFO, std::string(kNoImages));
            log(LogType::DONE, std::string(kCompletion));
            end_run(std::move(complete));
            return false;
        }
        log(LogType::INFO, images_found(images_.size()));
        return true;
    }

    /// Holds an output folder that exists already before the scan, so that
    /// a second run into it is refused at once, not after its scan. False
    /// when the run ended here. One that cannot be opened is left to
    /// `prepare_output_folder`, which reports why.
    bool hold_existing_output_folder()
    {
        std::error_code ec;
        folder_.open(output_dir_, ec);
        return ec || take_lock();
    }

    /// Creates and holds the output folder, unless it is held already;
    /// false when the run ended because it could not be created or is in
    /// use. From here on every file of the folder is reached through it.
    bool prepare_output_folder()
    {
        if (folder_.is_open()) {
            return true;
        }
        std::error_code ec;
        fs::create_directories(output_dir_, ec);
        if (!ec) {
            folder_.open(output_dir_, ec);
        }
        if (ec) {
            end_with_error(output_folder_failure(messages::failure_cause(ec)));
            return false;
        }
        return take_lock();
    }

    /// The folder's lock for the whole run; false when the run ended
    /// because another run holds it.
    bool take_lock()
    {
        if (folder_.lock()) {
            // Copies are flushed together where one flush reaches them all.
            copy_flush_ = !options_.durable                  ? CopyFlush::None
                          : folder_.flushes_files_together() ? CopyFlush::Batched
                                                             : CopyFlush::EachFile;
            return true;
        }
        end_with_error(folder_in_use(display_text(output_dir_)));
        return false;
    }

    void end_with_error(std::string message)
    {
        CompleteEvent complete = completion(false, std::move(message));
        log(LogType::ERROR, complete.run_error);
        end_run(std::move(complete));
    }

    void list_existing_names()
    {
        std::error_code ec;
        // Without the option nothing is read that is not copied.
        if (options_.skip_identical) {
            identical_.emplace(folder_, &*tree_);
        }
        existing_names_ = names_in_output(folder_, identical_ ? &*identical_ : nullptr, ec);
        existing_names_.reserve(existing_names_.size() + images_.size());
        if (ec) {
            ++folder_error_count_;
            log(LogType::ERROR, listing_failure(messages::failure_cause(ec)));
        }
    }

    /// Copies the files, several at once when `jobs_` allows. The data is
    /// copied side by side; the copies wait in the queue until their batch
    /// is on the disk, and names, counts and every item are settled one
    /// file after another in the scan's order, so a run puts the same items
    /// whatever the number of jobs and however the batches fall. A
    /// cancellation stops the handing out; the copies already handed out
    /// end, are flushed, get their names and are reported. The names reach
    /// the disk before the run reports its end.
    void copy_each()
    {
        const std::size_t file_count = images_.size();
        PublishQueue queue(
            PublishQueue::limits_for(platform::free_descriptors()),
            {.announce =
                 [this, file_count](std::size_t index) {
                     channel_.put(ProgressEvent{
                         static_cast<std::int64_t>(index + 1), static_cast<std::int64_t>(file_count),
                         copy_status(index + 1, file_count), display_text(fs::path(images_.path(index)))});
                 },
             .flush = flush_copies,
             .report = [this](std::size_t index, CopyAttempt attempt) { name_and_report(index, std::move(attempt)); }});
        OrderedSteps<CopyAttempt> steps;
        steps.may_start = [this](std::size_t) {
            shared_.reached(RunStep::BeforeHandOut);
            return !cancel_flag_.is_set() && !stopping_.load(std::memory_order_relaxed);
        };
        steps.work = [this, &queue](std::size_t index) { return copy(index, queue); };
        steps.announce = [&queue](std::size_t index) { queue.announce(index); };
        steps.report = [&queue](std::size_t index, CopyAttempt attempt) { queue.add(index, std::move(attempt)); };
        // Files handed out and not yet in the queue: the copies in flight
        // and the finished ones waiting for their turn.
        run_ordered(file_count, jobs_, 2 * jobs_, steps);
        queue.finish();
        flush_names();
        images_ = ImageList{};
    }

    /// Brings the names given to the disk; a failure is the output
    /// folder's, reported as such.
    void flush_names()
    {
        if (copy_flush_ == CopyFlush::None) {
            return;
        }
        std::error_code ec;
        folder_.flush_names(ec);
        if (ec) {
            ++folder_error_count_;
            log(LogType::ERROR, names_flush_failure(messages::failure_cause(ec)));
        }
    }

    /// The data of file `index` copied into the output folder, without a
    /// name; nothing copied when a file the folder held at the start has the
    /// same bytes. Only those files are asked here: they are the same for
    /// every number of jobs, and the copies of this run are asked in turn.
    CopyAttempt copy(std::size_t index, PublishQueue& queue)
    {
        try {
            const fs::path source_path(images_.path(index));
            if (identical_) {
                if (std::optional<PathString> same = identical_->find(source_path, IdenticalFiles::Among::Listed)) {
                    return {std::nullopt, std::move(same), {}};
                }
            }
            const PathString name = source_path.filename().native();
            try {
                return {prepare_copy(source_path, folder_, name, copy_flush_, &*tree_), std::nullopt, {}};
            } catch (const FileError& e) {
                if (e.code() != std::errc::too_many_files_open) {
                    throw;
                }
                // The copies waiting for their flush hold the descriptors:
                // flushed and named now, they give them back.
                queue.flush_early();
                return {prepare_copy(source_path, folder_, name, copy_flush_, &*tree_), std::nullopt, {}};
            }
        } catch (const FileError& e) {
            if (e.stop() != OutputStop::None) {
                // No copy is handed out after this one, even before its
                // turn to be reported comes.
                stopping_.store(true, std::memory_order_relaxed);
            }
            return {std::nullopt, std::nullopt, e.what(), e.stop()};
        } catch (const std::exception& e) {
            return {std::nullopt, std::nullopt, e.what()};
        }
    }

    /// A copy of this run with the bytes of file `index`. Every file before
    /// it has been reported, so the answer is the one a run of one job at a
    /// time gives. A skipped source takes no name, so the numbering of the
    /// files copied is that of a run without it.
    void find_among_copies(const fs::path& source_path, CopyAttempt& attempt)
    {
        // Most copies have no earlier copy of their size: then the source is
        // not opened again on this thread, which every file passes through.
        if (identical_ && attempt.copy && identical_->has_size(attempt.copy->size(), IdenticalFiles::Among::Copied)) {
            if (std::optional<PathString> same = identical_->find(source_path, IdenticalFiles::Among::Copied)) {
                attempt.copy.reset();
                attempt.same_as = std::move(same);
            }
        }
    }

    /// Gives file `index` its name, counts it and puts its result record and
    /// the statistics.
    void name_and_report(std::size_t index, CopyAttempt attempt)
    {
        const fs::path source_path(images_.path(index));
        const std::string source_text = display_text(source_path);
        const PathString source_name = source_path.filename().native();
        find_among_copies(source_path, attempt);
        if (attempt.same_as) {
            ++stats_.skip_count;
            log_file(LogType::SKIP, skipped(source_text, display_text(*attempt.same_as)), source_text,
                     display_text(output_dir_ / *attempt.same_as));
            channel_.put(StatsEvent{stats_});
            return;
        }
        std::string failure = std::move(attempt.failure);
        OutputStop stop = attempt.stop;
        if (attempt.copy) {
            try {
                const TargetChoice choice = publish_copy(*attempt.copy, folder_, source_name, existing_names_);
                if (identical_) {
                    // Only now that it has landed may a later source be
                    // found identical to it.
                    identical_->add_copied(choice.target_path.filename().native(), attempt.copy->size());
                }
                ++stats_.success_count;
                stats_.total_size += static_cast<std::int64_t>(attempt.copy->size());
                if (choice.is_renamed) {
                    ++stats_.rename_count;
                    log_file(LogType::RENAME,
                             copied(display_text(source_name), display_text(choice.target_path.filename())),
                             source_text, display_text(choice.target_path));
                } else {
                    log_file(LogType::SUCCESS, copied(source_text, display_text(choice.target_path)), source_text,
                             display_text(choice.target_path));
                }
                channel_.put(StatsEvent{stats_});
                return;
            } catch (const FileError& e) {
                failure = e.what();
                stop = e.stop();
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }
        if (stop != OutputStop::None) {
            if (stop_ != OutputStop::None) {
                // The run has stopped for the drive already: a copy under
                // way that met the same end is one of those not copied, not
                // a failure of its own.
                return;
            }
            stop_ = stop;
            stopping_.store(true, std::memory_order_relaxed);
        }
        if (!attempt.copy) {
            // The name this file would have had stays taken, as it does
            // for a copy that fails once named.
            get_unique_target_path(folder_, source_name, existing_names_);
        }
        ++stats_.fail_count;
        log_file(LogType::ERROR, copy_failure(source_text, failure), source_text);
        channel_.put(StatsEvent{stats_});
    }

    void finish()
    {
        shared_.reached(RunStep::BeforeClosingCancelCheck);
        // The clock is read first; the flag read after it alone decides
        // whether the run counts as cancelled, however late the request came.
        CompleteEvent complete = completion(false, {});
        complete.is_cancelled = cancel_flag_.is_set();
        if (stop_ != OutputStop::None) {
            // A run the output drive stopped ends on that error, cancelled
            // or not: it is why the rest was not copied.
            complete.run_error = stop_message();
            log(LogType::ERROR, complete.run_error);
        } else {
            log(complete.is_cancelled ? LogType::CANCEL : LogType::DONE,
                std::string(complete.is_cancelled ? kCopyCancelled : kCompletion));
        }
        end_run(std::move(complete));
    }

    /// Why the run stopped handing out copies.
    [[nodiscard]] std::string stop_message() const
    {
        switch (stop_) {
        case OutputStop::NoSpace: return std::string(messages::stopped_for_space());
        case OutputStop::FolderDeleted: return messages::stopped_folder_deleted(display_text(output_dir_));
        case OutputStop::Unwritable:
        case OutputStop::None: break;
        }
        return std::string(messages::stopped_unwritable());
    }

    Shared& shared_;
    TaskEventChannel& channel_;
    CopyStats& stats_;
    const CancelFlag& cancel_flag_;
    const std::size_t jobs_;
    const RunOptions options_;
    fs::path input_dir_;
    fs::path output_dir_;
    std::chrono::steady_clock::time_point start_time_ = std::chrono::steady_clock::now();
    std::optional<SourceTree> tree_; ///< from the scan on
    ImageList images_;
    std::string scan_error_;
    ExistingNames existing_names_;
    platform::OutputFolder folder_; ///< held from its creation (or before the scan) to the run's end
    CopyFlush copy_flush_ = CopyFlush::None;
    std::optional<IdenticalFiles> identical_; ///< with the option only; after `folder_`, which it reads
    std::int64_t folder_error_count_ = 0;
    /// Why the output folder took no more copies: set by the first file, in
    /// the scan's order, whose failure says so.
    OutputStop stop_ = OutputStop::None;
    /// Set as soon as any copy meets such a failure, on whichever thread:
    /// no copy is handed out after it.
    std::atomic<bool> stopping_{false};
    bool complete_put_ = false;
};

void CopyController::run_task(const std::shared_ptr<Shared>& shared, std::size_t jobs, const std::string& input_dir_str,
                              const std::string& output_dir_str, RunOptions options)
{
    {
        // Gone before the run counts as over: it holds the input folder
        // open, which a caller may delete once the run is over.
        Run run(*shared, jobs, options);
        try {
            run.execute(input_dir_str, output_dir_str);
        } catch (const std::exception& e) {
            run.break_off(e);
        }
    }
    // The very last step: a start that came after the completion event but
    // before this is still refused.
    shared->is_running.store(false);
}

} // namespace pelmora
