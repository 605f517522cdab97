/*
 * Plays a run through without writing: each image is compared with the listed files, has its
 * source checked, is compared with the copies planned so far, and then gets a name.
 * `list_existing_names` has to come first, as it fills the name set and creates the index that
 * `plan_each` works with. Planned copies are added to both, so the order of the images decides
 * which one is copied and which is skipped or renamed. Results leave as events on the channel and
 * as counts in the caller's `CopyStats`.
 */
#include "plan_phase.hpp"

#include "drive_space.hpp"
#include "errors.hpp"
#include "file_records.hpp"
#include "messages.hpp"
#include "output_folder.hpp"
#include "paths.hpp"

#include <system_error>
#include <utility>

namespace pelmora {

namespace fs = std::filesystem;

PlanPhase::PlanPhase(const platform::OutputFolder& folder, fs::path output_dir, const SourceTree& tree,
                     TaskEventChannel& channel, CopyStats& stats, const CancelFlag& cancel_flag,
                     std::uint64_t allocation_unit)
    : folder_(folder), output_dir_(std::move(output_dir)), tree_(tree), channel_(channel), stats_(stats),
      cancel_flag_(cancel_flag), allocation_unit_(allocation_unit)
{
}

void PlanPhase::list_existing_names(std::size_t file_count, bool skip_identical)
{
    // Without the option the index stays unset, and each lookup in `identical_to` ends at once.
    if (skip_identical) {
        identical_.emplace(folder_, &tree_);
    }
    if (folder_.is_open()) {
        std::error_code ec;
        existing_names_ = names_in_output(folder_, identical_ ? &*identical_ : nullptr, ec);
        // A failed listing does not end the plan: it is counted and logged, and planning goes on
        // with the names read so far.
        if (ec) {
            ++folder_error_count_;
            channel_.put(LogMessage{LogType::ERROR, messages::output_folder_not_listed(messages::failure_cause(ec))});
        }
    }
    existing_names_.reserve(existing_names_.size() + file_count);
}

void PlanPhase::plan_each(const ImageList& images)
{
    const std::size_t file_count = images.size();
    // The flag is read between images, so an image already begun is still planned and its
    // statistics are sent.
    for (std::size_t index = 0; index < file_count && !cancel_flag_.is_set(); ++index) {
        const fs::path source_path(images.path(index));
        channel_.put(ProgressEvent{static_cast<std::int64_t>(index + 1), static_cast<std::int64_t>(file_count),
                                   messages::planning(index + 1, file_count), display_text(source_path)});
        plan_one(source_path, images.size_of(index));
        channel_.put(StatsEvent{stats_});
    }
}

void PlanPhase::put(LogMessage record)
{
    record.plan = true;
    channel_.put(std::move(record));
}

/// What the run does with one file, step by step as `CopyPhase` takes it:
/// a file the folder holds already, the source opened, a file planned
/// before it, the name.
void PlanPhase::plan_one(const fs::path& source_path, std::uint64_t size)
{
    // Listed files are looked up before the source check and planned copies after it: an image
    // that would fail the check can still be skipped for a listed file, but not for a planned one.
    if (std::optional<PathString> same = identical_to(source_path, size, IdenticalFiles::Among::Listed)) {
        report_skipped(source_path, *same);
        return;
    }
    try {
        check_source(source_path, &tree_);
    } catch (const FileError& e) {
        report_failure(source_path, e.what());
        return;
    }
    if (std::optional<PathString> same = identical_to(source_path, size, IdenticalFiles::Among::Copied)) {
        report_skipped(source_path, *same);
        return;
    }
    const TargetChoice choice = get_unique_target_path(folder_, source_path.filename().native(), existing_names_);
    const fs::path target = output_dir_ / choice.target_path.filename();
    if (identical_) {
        // The source path goes in with the target name because no copy exists to compare with. If
        // two images hold the same bytes, the first is planned and the second is reported as
        // skipped, under the first one's target name.
        identical_->add_planned(target.filename().native(), size, source_path);
    }
    // Skipped and failed images have returned by now, so only planned copies count: with units of
    // 4096, an image of 5000 bytes adds 5000 to `total_size` and 8192 to `needed_space_`.
    ++stats_.success_count;
    stats_.total_size += static_cast<std::int64_t>(size);
    needed_space_ += platform::allocated_size(size, allocation_unit_);
    if (choice.is_renamed) {
        ++stats_.rename_count;
    }
    put(file_records::copied(source_path, target, choice.is_renamed, choice.for_windows));
}

std::optional<PathString> PlanPhase::identical_to(const fs::path& source_path, std::uint64_t size,
                                                  IdenticalFiles::Among among)
{
    // Equal bytes need an equal size, so the search itself runs only when the index has a file of
    // this size.
    if (!identical_ || !identical_->has_size(size, among)) {
        return std::nullopt;
    }
    return identical_->find(source_path, among);
}

void PlanPhase::report_skipped(const fs::path& source_path, const PathString& same_as)
{
    ++stats_.skip_count;
    put(file_records::skipped(source_path, output_dir_ / same_as));
}

void PlanPhase::report_failure(const fs::path& source_path, const std::string& failure)
{
    // The name this file would have had stays taken, as in the run.
    get_unique_target_path(folder_, source_path.filename().native(), existing_names_);
    ++stats_.fail_count;
    put(file_records::failed(source_path, failure));
}

} // namespace pelmora
