#include "summary.hpp"

#include "utils.hpp"

#include <fmt/format.h>

namespace pelmora {

namespace {

/// The images found that the run neither copied, skipped nor failed.
std::int64_t not_copied(const CopyStats& stats)
{
    return stats.search_count - stats.success_count - stats.skip_count - stats.fail_count;
}

std::string not_copied_line(std::int64_t count)
{
    return fmt::format("남은 이미지 {}개는 복사하지 않았습니다.", count);
}

/// What a cancelled run left undone. A run cancelled during the search
/// counted nothing, so there is no number to give.
std::string left_undone(const CopyStats& stats)
{
    if (stats.search_count == 0) {
        return "이미지 검색 중에 취소되어 복사한 이미지가 없습니다.";
    }
    if (not_copied(stats) <= 0) {
        return "모든 이미지를 처리한 뒤에 취소되었습니다.";
    }
    return not_copied_line(not_copied(stats));
}

/// The first line of a run that went its whole way but not cleanly.
std::string what_went_wrong(const CopyStats& stats, std::int64_t folder_error_count)
{
    if (stats.search_count == 0) {
        return fmt::format("검색된 이미지가 없습니다. 읽지 못한 폴더가 {}개 있습니다.", folder_error_count);
    }
    if (stats.fail_count > 0 && folder_error_count > 0) {
        return fmt::format("복사 작업이 끝났지만 파일 {}개를 복사하지 못했고, 읽지 못한 폴더가 {}개 있습니다.",
                           stats.fail_count, folder_error_count);
    }
    if (stats.fail_count > 0) {
        return fmt::format("복사 작업이 끝났지만 파일 {}개를 복사하지 못했습니다.", stats.fail_count);
    }
    return fmt::format("복사 작업이 끝났지만 읽지 못한 폴더가 {}개 있습니다.", folder_error_count);
}

} // namespace

std::string summary_lines(const CopyStats& stats)
{
    return fmt::format("검색된 이미지 수: {} 개\n"
                       "복사 성공 수: {} 개\n"
                       "이름 변경 수: {} 개\n"
                       "건너뜀 수: {} 개\n"
                       "실패 수: {} 개\n"
                       "복사한 총용량: {}\n"
                       "소요 시간: {:.2f} 초",
                       stats.search_count, stats.success_count, stats.rename_count, stats.skip_count, stats.fail_count,
                       format_size(stats.total_size), stats.elapsed_time);
}

SummaryDialog summary_dialog(const CompleteEvent& complete)
{
    const CopyStats& stats = complete.stats;
    SummaryDialog dialog;
    std::string opening;
    if (!complete.run_error.empty()) {
        dialog.kind = DialogKind::Error;
        dialog.title = "작업 실패";
        opening = fmt::format("복사 작업을 마치지 못했습니다. {}", complete.run_error);
        // An error that stopped the run early (a full output drive, an
        // output folder not made) leaves images behind: how many is said.
        if (not_copied(stats) > 0) {
            opening += "\n" + not_copied_line(not_copied(stats));
        }
    } else if (complete.is_cancelled) {
        dialog.kind = DialogKind::Warning;
        dialog.title = "작업 취소";
        opening = fmt::format("작업이 취소되었습니다.\n{}", left_undone(stats));
    } else if (stats.fail_count > 0 || complete.folder_error_count > 0) {
        dialog.kind = DialogKind::Warning;
        dialog.title = "작업 완료";
        opening = what_went_wrong(stats, complete.folder_error_count);
    } else {
        dialog.title = "작업 완료";
        opening = stats.search_count == 0 ? "검색된 이미지가 없습니다." : "복사 작업이 완료되었습니다.";
    }
    dialog.text = fmt::format("{}\n\n[결과 통계]\n{}", opening, summary_lines(stats));
    return dialog;
}

} // namespace pelmora
