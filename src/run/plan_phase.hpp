#pragma once
// The plan of a run (`messages::plan_button`, `--dry-run`): every file found named, and
// told as copied, renamed or skipped, exactly as a run into the output
// folder as it is now would do it, with nothing written anywhere.

#include "cancel_flag.hpp"
#include "copier.hpp"
#include "fs.hpp"
#include "identical.hpp"
#include "image_list.hpp"
#include "models.hpp"
#include "source_tree.hpp"
#include "task_channel.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pelmora {

/// Takes the place of `CopyPhase` in a plan. The names come from the
/// listing of the output folder alone and from the same naming a copy
/// gets (`get_unique_target_path`), which is what the copies are named
/// when nothing else writes into the folder meanwhile; identical files are
/// found by the same index, a copy planned standing for its source. A
/// source is opened, as its copy would open it, to foresee its failure; its
/// data is neither read nor written. Every record it puts is marked
/// `plan`, with the texts a run gives the same file.
class PlanPhase {
public:
    /// `folder` is the output folder opened for looking only (never
    /// locked), or not open when it is not there yet; `output_dir` its
    /// path. `allocation_unit` is the output drive's.
    PlanPhase(const platform::OutputFolder& folder, std::filesystem::path output_dir, const SourceTree& tree,
              TaskEventChannel& channel, CopyStats& stats, const CancelFlag& cancel_flag,
              std::uint64_t allocation_unit);
    PlanPhase(const PlanPhase&) = delete;
    PlanPhase& operator=(const PlanPhase&) = delete;

    /// As `CopyPhase::list_existing_names`; a folder not there holds none.
    void list_existing_names(std::size_t file_count, bool skip_identical);

    /// Names and reports each file of `images` in order, until the
    /// cancellation flag is set. The sizes are `images.size_of`.
    void plan_each(const ImageList& images);

    [[nodiscard]] std::int64_t folder_error_count() const noexcept { return folder_error_count_; }
    /// The room the copies planned take on the output drive, in whole
    /// allocation units.
    [[nodiscard]] std::uint64_t needed_space() const noexcept { return needed_space_; }

private:
    /// Puts `record` marked as a plan's.
    void put(LogMessage record);
    void plan_one(const std::filesystem::path& source_path, std::uint64_t size);
    /// The name in the output folder of a file with the bytes of
    /// `source_path`, among those there now and those planned before it.
    std::optional<PathString> identical_to(const std::filesystem::path& source_path, std::uint64_t size,
                                           IdenticalFiles::Among among);
    void report_skipped(const std::filesystem::path& source_path, const PathString& same_as);
    void report_failure(const std::filesystem::path& source_path, const std::string& failure);

    const platform::OutputFolder& folder_;
    const std::filesystem::path output_dir_;
    const SourceTree& tree_;
    TaskEventChannel& channel_;
    CopyStats& stats_;
    const CancelFlag& cancel_flag_;
    const std::uint64_t allocation_unit_;
    ExistingNames existing_names_;
    std::optional<IdenticalFiles> identical_; ///< with the option only
    std::int64_t folder_error_count_ = 0;
    std::uint64_t needed_space_ = 0;
};

} // namespace pelmora
