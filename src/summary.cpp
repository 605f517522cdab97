/*
 * Turns a run's counters into the Korean closing text. The dialog puts a title and a first line
 * chosen by outcome above the same statistics that `summary_lines` returns by itself.
 */
#include "summary.hpp"

#include "utils.hpp"

#include <fmt/format.h>

namespace pelmora {

std::string summary_lines(const CopyStats& stats)
{
    // The arguments must keep the order of the labels; an `elapsed_time` of 3.456 shows as 3.46.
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

SummaryDialog summary_dialog(const CopyStats& stats, bool is_cancelled)
{
    SummaryDialog dialog;
    std::string_view first_line;
    // Tested before the count, so a run cancelled with nothing found still reports the
    // cancellation.
    if (is_cancelled) {
        dialog.kind = DialogKind::Warning;
        dialog.title = "작업 취소";
        first_line = "작업이 취소되었습니다.";
    } else if (stats.search_count == 0) {
        dialog.title = "작업 완료";
        first_line = "검색된 이미지가 없습니다.";
    } else {
        dialog.title = "작업 완료";
        first_line = "복사 작업이 완료되었습니다.";
    }
    dialog.text = fmt::format("{}\n\n[결과 통계]\n{}", first_line, summary_lines(stats));
    return dialog;
}

} // namespace pelmora
