#include "summary.hpp"

#include "messages.hpp"
#include "utils.hpp"
#include "visible_text.hpp"

#include <optional>
#include <string>
#include <string_view>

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

/// What a cancelled run left undone. A run cancelled during the scan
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

/// What the search left out on purpose, on a line of its own after
/// `opening`.
void add_left_out(std::string& opening, const LeftOut& left_out)
{
    if (std::optional<std::string> line = messages::left_out(left_out)) {
        opening += "\n" + *line;
    }
}

/// `text` as lines of no file, one per line break.
void add_lines(std::vector<SummaryLine>& lines, std::string_view text)
{
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back({std::string(text.substr(start, end - start))});
        if (end == std::string_view::npos) {
            return;
        }
        start = end + 1;
    }
}

/// The list of the files that failed, after an empty line; nothing when
/// none failed.
void add_failed_files(std::vector<SummaryLine>& lines, const FailedFiles& failed)
{
    if (failed.count <= 0) {
        return;
    }
    lines.push_back({});
    lines.push_back({std::string(messages::failed_files_heading())});
    for (const std::string& file : failed.listed) {
        lines.push_back({visible_text(file), file});
    }
    const auto more = failed.count - static_cast<std::int64_t>(failed.listed.size());
    if (more > 0) {
        lines.push_back({messages::more_failed_files(more)});
    }
}

/// The lines as one text, without a line break at its end.
std::string joined(const std::vector<SummaryLine>& lines)
{
    std::string text;
    for (const SummaryLine& line : lines) {
        if (&line != &lines.front()) {
            text += '\n';
        }
        text += line.text;
    }
    return text;
}

/// The summary of a plan: what a run would do, the room it needs and the
/// room there is, and what a plan cannot foresee.
SummaryDialog plan_summary(const CompleteEvent& complete, const FailedFiles& failed)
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
    add_left_out(opening, complete.left_out);
    opening += "\n" + std::string(messages::plan_limits());
    const std::string free_space =
        complete.free_space ? format_size(static_cast<std::int64_t>(*complete.free_space)) : std::string();
    add_lines(dialog.lines,
              messages::summary_text(opening, messages::plan_lines(stats.search_count, stats.success_count,
                                                                   stats.rename_count, stats.skip_count,
                                                                   stats.fail_count, format_size(stats.total_size),
                                                                   format_size(needed), free_space)));
    add_failed_files(dialog.lines, failed);
    dialog.text = joined(dialog.lines);
    return dialog;
}

} // namespace

void FailedFiles::note(const LogMessage& record)
{
    if (record.type != LogType::ERROR || record.source.empty()) {
        return;
    }
    ++count;
    if (listed.size() < kFailedFilesListed) {
        listed.push_back(record.source);
    }
}

std::string summary_lines(const CopyStats& stats)
{
    return messages::summary_lines(stats.search_count, stats.success_count, stats.rename_count, stats.skip_count,
                                   stats.fail_count, format_size(stats.total_size), stats.elapsed_time);
}

SummaryDialog summary_dialog(const CompleteEvent& complete, const FailedFiles& failed)
{
    if (complete.plan) {
        return plan_summary(complete, failed);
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
        opening = stats.search_count == 0 ? messages::no_images() : messages::run_done();
    }
    add_left_out(opening, complete.left_out);
    add_lines(dialog.lines, messages::summary_text(opening, summary_lines(stats)));
    add_failed_files(dialog.lines, failed);
    dialog.text = joined(dialog.lines);
    return dialog;
}

} // namespace pelmora
