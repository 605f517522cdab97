#include "summary.hpp"

#include "messages.hpp"
#include "utils.hpp"

namespace pelmora {

namespace {

/// The images found that the run neither copied, skipped nor failed.
std::int64_t not_copied(const CopyStats& stats)
{
    return stats.search_count - stats.success_count - stats.skip_count - stats.fail_count;
}

std::string not_copied_line(std::int64_t count)
{
    return messages::images_not_copied(count);
}

/// What a cancelled run left undone. A run cancelled during the search
/// counted nothing, so there is no number to give.
std::string left_undone(const CopyStats& stats)
{
    if (stats.search_count == 0) {
        return std::string(messages::cancelled_before_any_copy());
    }
    if (not_copied(stats) <= 0) {
        return std::string(messages::cancelled_after_every_image());
    }
    return not_copied_line(not_copied(stats));
}

/// The first line of a run that went its whole way but not cleanly.
std::string what_went_wrong(const CopyStats& stats, std::int64_t folder_error_count)
{
    if (stats.search_count == 0) {
        return messages::no_images_with_unread_folders(folder_error_count);
    }
    if (stats.fail_count > 0 && folder_error_count > 0) {
        return messages::ended_with_failed_files_and_folders(stats.fail_count, folder_error_count);
    }
    if (stats.fail_count > 0) {
        return messages::ended_with_failed_files(stats.fail_count);
    }
    return messages::ended_with_unread_folders(folder_error_count);
}

/// The summary of a plan: what a run would do, the room it needs and the
/// room there is, and what a plan cannot foresee.
SummaryDialog plan_summary(const CompleteEvent& complete)
{
    const CopyStats& stats = complete.stats;
    SummaryDialog dialog;
    dialog.title = complete.is_cancelled ? messages::plan_title_cancelled() : messages::plan_title();
    std::string opening;
    if (!complete.run_error.empty()) {
        dialog.kind = DialogKind::Error;
        opening = messages::run_not_finished(complete.run_error);
    } else if (complete.is_cancelled) {
        dialog.kind = DialogKind::Warning;
        opening = messages::plan_cancelled();
    } else {
        opening = messages::plan_opening(stats.fail_count);
        if (stats.fail_count > 0 || complete.folder_error_count > 0) {
            dialog.kind = DialogKind::Warning;
        }
    }
    const auto needed = static_cast<std::int64_t>(complete.needed_space);
    if (complete.free_space && complete.needed_space > *complete.free_space) {
        dialog.kind = complete.run_error.empty() ? DialogKind::Warning : dialog.kind;
        opening += "\n" + messages::plan_space_short(
                              format_size(static_cast<std::int64_t>(complete.needed_space - *complete.free_space)));
    }
    opening += "\n" + std::string(messages::plan_limits());
    const std::string free_space =
        complete.free_space ? format_size(static_cast<std::int64_t>(*complete.free_space)) : std::string();
    dialog.text = messages::summary_text(opening, messages::plan_lines(stats.search_count, stats.success_count,
                                                                       stats.rename_count, stats.skip_count,
                                                                       stats.fail_count, format_size(stats.total_size),
                                                                       format_size(needed), free_space));
    return dialog;
}

} // namespace

std::string summary_lines(const CopyStats& stats)
{
    return messages::summary_lines(stats.search_count, stats.success_count, stats.rename_count, stats.skip_count,
                                   stats.fail_count, format_size(stats.total_size), stats.elapsed_time);
}

SummaryDialog summary_dialog(const CompleteEvent& complete)
{
    if (complete.plan) {
        return plan_summary(complete);
    }
    const CopyStats& stats = complete.stats;
    SummaryDialog dialog;
    std::string opening;
    if (!complete.run_error.empty()) {
        dialog.kind = DialogKind::Error;
        dialog.title = messages::summary_title_failed();
        opening = messages::run_not_finished(complete.run_error);
        // An error that stopped the run early (a full output drive, an
        // output folder not made) leaves images behind: how many is said.
        if (not_copied(stats) > 0) {
            opening += "\n" + not_copied_line(not_copied(stats));
        }
    } else if (complete.is_cancelled) {
        dialog.kind = DialogKind::Warning;
        dialog.title = messages::summary_title_cancelled();
        opening = messages::cancelled(left_undone(stats));
    } else if (stats.fail_count > 0 || complete.folder_error_count > 0) {
        dialog.kind = DialogKind::Warning;
        dialog.title = messages::summary_title_done();
        opening = what_went_wrong(stats, complete.folder_error_count);
    } else {
        dialog.title = messages::summary_title_done();
        opening = stats.search_count == 0 ? messages::no_images() : messages::copy_completed();
    }
    dialog.text = messages::summary_text(opening, summary_lines(stats));
    return dialog;
}

} // namespace pelmora
