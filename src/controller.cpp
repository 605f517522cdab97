#include "controller.hpp"

#include "config.hpp"
#include "copier.hpp"
#include "errors.hpp"
#include "identical.hpp"
#include "paths.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "search.hpp"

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

/// The lower-cased names of the files already in `output_dir`. A link
/// counts when it leads to a file; a listing that fails part way keeps
/// what it read and reports the failure. With `identical`, every file is
/// also taken into its index, the one look at it that this takes serving
/// both.
ExistingNames names_in_output(const fs::path& output_dir, IdenticalFiles* identical, std::error_code& ec)
{
    ExistingNames names;
    platform::DirectoryListing listing;
    listing.open(output_dir, ec);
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
            is_file = platform::is_regular_file(output_dir / entry.name);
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

// The worker keeps its own reference to the shared state and is never
// joined: closing the window must not wait for a run.
CopyController::~CopyController() = default;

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
    shared_->cancel_flag.clear();
    shared_->stats.reset();
    shared_->is_running.store(true);
    try {
        std::thread worker(&CopyController::run_task, shared_, std::string(text::trim(input_dir_str)),
                           std::string(text::trim(output_dir_str)), options);
        worker.detach();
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

void CopyController::set_step_hook(std::function<void(RunStep)> hook)
{
    shared_->step_hook = std::move(hook);
}

const std::shared_ptr<TaskEventChannel>& CopyController::channel() const noexcept
{
    return shared_->channel;
}

/// What the end of a run needs from its steps, kept outside them so that a
/// run that breaks off still ends with its completion.
struct CopyController::RunEnding {
    std::chrono::steady_clock::time_point start_time = std::chrono::steady_clock::now();
    std::int64_t folder_error_count = 0;
    bool complete_put = false;
};

void CopyController::run_task(const std::shared_ptr<Shared>& shared, const std::string& input_dir_str,
                              const std::string& output_dir_str, RunOptions options)
{
    RunEnding ending;
    try {
        run_steps(*shared, ending, input_dir_str, output_dir_str, options);
    } catch (const std::exception& e) {
        // Only running out of memory gets here; the run still ends in order,
        // with one completion event.
        if (!ending.complete_put) {
            CompleteEvent complete{.stats = shared->stats,
                                   .is_cancelled = shared->cancel_flag.is_set(),
                                   .run_error = run_broken_off(e.what()),
                                   .folder_error_count = ending.folder_error_count};
            complete.stats.elapsed_time = seconds_since(ending.start_time);
            shared->channel->put(LogMessage{LogType::ERROR, complete.run_error});
            shared->channel->put(std::move(complete));
        }
    }
    // The very last step: a start that came after the completion event but
    // before this is still refused.
    shared->is_running.store(false);
}

void CopyController::run_steps(Shared& shared, RunEnding& ending, const std::string& input_dir_str,
                               const std::string& output_dir_str, RunOptions options)
{
    TaskEventChannel& channel = *shared.channel;
    CopyStats& stats = shared.stats;
    const CancelFlag& cancel_flag = shared.cancel_flag;
    const auto log = [&channel](LogType type, std::string message) {
        channel.put(LogMessage{type, std::move(message)});
    };

    const fs::path input_dir = user_path(input_dir_str);
    const fs::path output_dir = user_path(output_dir_str);
    ending.start_time = std::chrono::steady_clock::now();
    const auto finish = [&](bool is_cancelled, std::string run_error) {
        stats.elapsed_time = seconds_since(ending.start_time);
        return CompleteEvent{.stats = stats,
                             .is_cancelled = is_cancelled,
                             .run_error = std::move(run_error),
                             .folder_error_count = ending.folder_error_count};
    };
    const auto end_run = [&shared, &ending](CompleteEvent complete) {
        shared.channel->put(std::move(complete));
        ending.complete_put = true;
        shared.reached(RunStep::AfterCompleteEvent);
    };

    log(LogType::INFO, std::string(kSearchStart));
    channel.put(ProgressEvent{0, 0, std::string(kSearchStatus), {}});

    ImageList images;
    std::string scan_error;
    shared.reached(RunStep::BeforeScan);
    try {
        images = scan_images(input_dir, output_dir, SUPPORTED_EXTENSIONS, cancel_flag, channel);
    } catch (const std::exception& e) {
        scan_error = scan_failure(e.what());
        log(LogType::ERROR, scan_error);
        images.clear();
    }
    ending.folder_error_count = images.unreadable_folder_count();

    if (cancel_flag.is_set()) {
        CompleteEvent complete = finish(true, scan_error);
        log(LogType::CANCEL, std::string(kCancelledDuringSearch));
        end_run(std::move(complete));
        return;
    }

    const std::size_t file_count = images.size();
    stats.search_count = static_cast<std::int64_t>(file_count);
    channel.put(StatsEvent{stats});

    if (images.empty()) {
        CompleteEvent complete = finish(false, scan_error);
        log(LogType::INFO, std::string(kNoImages));
        log(LogType::DONE, std::string(kCompletion));
        end_run(std::move(complete));
        return;
    }

    log(LogType::INFO, images_found(file_count));

    std::error_code ec;
    fs::create_directories(output_dir, ec);
    if (!ec && !fs::is_directory(output_dir, ec)) {
        ec = std::make_error_code(std::errc::not_a_directory);
    }
    if (ec) {
        CompleteEvent complete = finish(false, output_folder_failure(ec.message()));
        log(LogType::ERROR, complete.run_error);
        end_run(std::move(complete));
        return;
    }

    // Without the option nothing is read that is not copied.
    std::optional<IdenticalFiles> identical;
    if (options.skip_identical) {
        identical.emplace(output_dir);
    }
    ExistingNames existing_names = names_in_output(output_dir, identical ? &*identical : nullptr, ec);
    existing_names.reserve(existing_names.size() + file_count);
    if (ec) {
        ++ending.folder_error_count;
        log(LogType::ERROR, listing_failure(ec.message()));
    }

    for (std::size_t index = 0; index < file_count; ++index) {
        if (cancel_flag.is_set()) {
            break;
        }
        const fs::path source_path(images.path(index));
        const std::string source_text = display_text(source_path);
        channel.put(ProgressEvent{static_cast<std::int64_t>(index + 1), static_cast<std::int64_t>(file_count),
                                  copy_status(index + 1, file_count), source_text});
        // Decided before the source takes a name: a skipped source takes
        // none, so the numbering of the files copied is that of a run
        // without them.
        if (identical) {
            if (const std::optional<PathString> same = identical->find(source_path)) {
                ++stats.skip_count;
                log(LogType::SKIP, skipped(source_text, display_text(*same)));
                channel.put(StatsEvent{stats});
                continue;
            }
        }
        try {
            const PathString source_name = source_path.filename().native();
            const TargetChoice choice = get_unique_target_path(output_dir, source_name, existing_names);
            // The bytes the copy wrote, which may differ from any size read
            // before it: a file can grow, and some file systems report none.
            const std::uint64_t size = copy_file_safely(source_path, choice.target_path, cancel_flag);
            if (identical) {
                // Only now that it has landed may a later source be found
                // identical to it.
                identical->add_copied(choice.target_path.filename().native(), size);
            }
            ++stats.success_count;
            stats.total_size += static_cast<std::int64_t>(size);
            if (choice.is_renamed) {
                ++stats.rename_count;
                log(LogType::RENAME, copied(display_text(source_name), display_text(choice.target_path.filename())));
            } else {
                log(LogType::SUCCESS, copied(source_text, display_text(choice.target_path)));
            }
        } catch (const CopyCancelled&) {
            break;
        } catch (const std::exception& e) {
            ++stats.fail_count;
            log(LogType::ERROR, copy_failure(source_text, e.what()));
        }
        channel.put(StatsEvent{stats});
    }
    images = ImageList{};

    shared.reached(RunStep::BeforeClosingCancelCheck);
    // The clock is read first; the flag read after it alone decides whether
    // the run counts as cancelled, however late the request came.
    CompleteEvent complete = finish(false, {});
    complete.is_cancelled = cancel_flag.is_set();
    log(complete.is_cancelled ? LogType::CANCEL : LogType::DONE,
        std::string(complete.is_cancelled ? kCopyCancelled : kCompletion));
    end_run(std::move(complete));
}

} // namespace pelmora
