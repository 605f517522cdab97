// The texts a run ends with: sizes, percentages and the closing summary,
// whose kind and first line must tell how the run really ended.

#include "summary.hpp"
#include "utils.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace pelmora {
namespace {

// Negative sizes collapse to "0 Bytes", and counts below 1024 print whole, without decimals. The
// unit follows from the value before rounding: 1048575 is still short of one MB, so it is divided
// by 1024 and the resulting 1023.999 rounds up to "1024.00 KB". TB is the last unit, so larger
// sizes keep growing in it: 2^50 bytes read "1024.00 TB".
TEST(SizeText, FollowsTheUnitTable)
{
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {-1, "0 Bytes"},
        {-9'000'000'000, "0 Bytes"},
        {0, "0 Bytes"},
        {1, "1 Bytes"},
        {1023, "1023 Bytes"},
        {1024, "1.00 KB"},
        {1152, "1.12 KB"}, // an exact tie goes to the even digit
        {1536, "1.50 KB"},
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {1073741823, "1024.00 MB"},
        {1073741824, "1.00 GB"},
        {1099511627776, "1.00 TB"},
        {1125899906842624, "1024.00 TB"},
        {1152921504606846976, "1048576.00 TB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(format_size(bytes), text) << bytes;
    }
}

TEST(PercentText, ARunsProgressReadsAHundredOnlyWhenComplete)
{
    // Rounding 99.96 to one decimal gives 100.0, which would announce the end too early, so a run
    // still going is held at 99.9. The second argument lifts that cap for the same value.
    EXPECT_EQ(format_progress_percent(99.96, false), "99.9%");
    EXPECT_EQ(format_progress_percent(99.96, true), "100.0%");
    // 6.25 is exact in binary and lies midway between 6.2 and 6.3; the lower, even digit is
    // expected.
    EXPECT_EQ(format_progress_percent(6.25, false), "6.2%");
    EXPECT_EQ(format_progress_percent(100.0, true), "100.0%");
}

TEST(RateText, OneDecimalBelowTenInUnitsOf1024)
{
    struct Row {
        double bytes_per_second;
        std::string text;
    };
    // The decimal is dropped by the rounded value, not the raw one: 9.96 KB/s is below ten but
    // would round to 10.0, so it reads "10 KB/s". Plain bytes have no decimal even below ten, as
    // 0.0 shows.
    const Row rows[] = {
        {0.0, "0 B/s"},           {512.0, "512 B/s"},          {1536.0, "1.5 KB/s"},
        {9.96 * 1024, "10 KB/s"}, {85.0 * 1048576, "85 MB/s"}, {2.5 * 1073741824, "2.5 GB/s"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(format_rate(row.bytes_per_second), row.text) << row.bytes_per_second;
    }
}

TEST(Summary, ACleanRunReadsLineByLine)
{
    CompleteEvent complete;
    // The counts add up as 9 copied + 3 skipped = 12 found. The 2 renamed files are among the 9
    // copied, not on top of them. fail_count is not set, yet its line must still appear with 0.
    complete.stats = CopyStats{.search_count = 12,
                               .success_count = 9,
                               .rename_count = 2,
                               .skip_count = 3,
                               .total_size = 36921548,
                               .elapsed_time = 3.4712};
    const SummaryDialog dialog = summary_dialog(complete);
    EXPECT_EQ(dialog.kind, DialogKind::Information);
    EXPECT_EQ(dialog.title, "작업 완료");
    // The whole text is compared, so a change of wording, order or spacing fails here. The size is
    // 36921548 / 1048576 = 35.21 MB, and 3.4712 seconds are cut to two decimals.
    EXPECT_EQ(dialog.text, "복사 작업이 완료되었습니다.\n"
                           "\n"
                           "[결과 통계]\n"
                           "검색된 이미지 수: 12 개\n"
                           "복사 성공 수: 9 개\n"
                           "이름 변경 수: 2 개\n"
                           "건너뜀 수: 3 개\n"
                           "실패 수: 0 개\n"
                           "복사한 총용량: 35.21 MB\n"
                           "소요 시간: 3.47 초");
}

// Builds the event of a finished run from just the parts a case cares about. The plan flag, the
// space figures and the left-out counts keep their defaults, so the result describes a real copy
// rather than a preview.
CompleteEvent ending(CopyStats stats, bool is_cancelled = false, std::string run_error = {},
                     std::int64_t folder_error_count = 0)
{
    return CompleteEvent{.stats = stats,
                         .is_cancelled = is_cancelled,
                         .run_error = std::move(run_error),
                         .folder_error_count = folder_error_count};
}

// Takes the event by value and returns the changed copy, so it can wrap a call to ending() inside
// a table row. Within the body the name left_out means the parameter, which hides the function.
CompleteEvent left_out(CompleteEvent complete, LeftOut left_out)
{
    complete.left_out = left_out;
    return complete;
}

// The rows fix which ending wins when several apply. A run error comes first, even after a cancel;
// a cancel comes before failed files; failed files or unreadable folders turn a finished run into
// a warning; otherwise it is plain information, also when nothing was found.
TEST(Summary, KindTitleAndOpeningFollowHowTheRunEnded)
{
    struct Row {
        const char* name;
        CompleteEvent complete;
        DialogKind kind;
        std::string title;
        std::string opening; ///< everything before the empty line
    };
    // These stand for run_error texts. The dialog repeats such a text word for word after its own
    // opening sentence.
    const std::string output_failure = "출력 폴더 생성 실패: Permission denied";
    const std::string scan_failure = "이미지 검색 중 오류 발생: Input/output error";
    const std::string broken_off = "예기치 않은 오류로 작업이 중단되었습니다 (std::bad_alloc)";
    const std::string no_space = "출력 드라이브의 공간이 부족하여 작업을 멈췄습니다.";
    // The images left over are found minus copied, skipped and failed; renamed ones are already
    // among the copied. For the full output drive that is 10 - 4 - 1 - 1 = 4. When the result is
    // 0, as in 3 - 2 - 1, a failed run has no such line, while a cancelled one says that
    // everything was handled, or that the search was still going if nothing had been found.
    // Left-out folders are summed over their kinds: 2 + 1 = 3.
    const Row rows[] = {
        {"clean", ending({.search_count = 3, .success_count = 3}), DialogKind::Information, "작업 완료",
         "복사 작업이 완료되었습니다."},
        {"nothing found", ending({}), DialogKind::Information, "작업 완료", "검색된 이미지가 없습니다."},
        {"nothing found, the input folder unreadable", ending({}, false, {}, 1), DialogKind::Warning, "작업 완료",
         "검색된 이미지가 없습니다. 읽지 못한 폴더가 1개 있습니다."},
        {"files failed", ending({.search_count = 12, .success_count = 11, .fail_count = 1}), DialogKind::Warning,
         "작업 완료", "복사 작업이 끝났지만 파일 1개를 복사하지 못했습니다."},
        {"folders unreadable", ending({.search_count = 4, .success_count = 4}, false, {}, 2), DialogKind::Warning,
         "작업 완료", "복사 작업이 끝났지만 읽지 못한 폴더가 2개 있습니다."},
        {"files failed and folders unreadable",
         ending({.search_count = 5, .success_count = 3, .fail_count = 2}, false, {}, 3), DialogKind::Warning,
         "작업 완료", "복사 작업이 끝났지만 파일 2개를 복사하지 못했고, 읽지 못한 폴더가 3개 있습니다."},
        {"output folder not created", ending({.search_count = 3}, false, output_failure), DialogKind::Error,
         "작업 실패", "복사 작업을 마치지 못했습니다. " + output_failure + "\n남은 이미지 3개는 복사하지 않았습니다."},
        {"stopped by a full output drive",
         ending({.search_count = 10, .success_count = 4, .rename_count = 1, .skip_count = 1, .fail_count = 1}, false,
                no_space),
         DialogKind::Error, "작업 실패",
         "복사 작업을 마치지 못했습니다. " + no_space + "\n남은 이미지 4개는 복사하지 않았습니다."},
        {"stopped by the last file", ending({.search_count = 3, .success_count = 2, .fail_count = 1}, false, no_space),
         DialogKind::Error, "작업 실패", "복사 작업을 마치지 못했습니다. " + no_space},
        {"scan failed", ending({}, false, scan_failure), DialogKind::Error, "작업 실패",
         "복사 작업을 마치지 못했습니다. " + scan_failure},
        {"broken off after a cancel", ending({.search_count = 2, .success_count = 1}, true, broken_off),
         DialogKind::Error, "작업 실패",
         "복사 작업을 마치지 못했습니다. " + broken_off + "\n남은 이미지 1개는 복사하지 않았습니다."},
        {"cancelled during the scan", ending({}, true), DialogKind::Warning, "작업 취소",
         "작업이 취소되었습니다.\n이미지 검색 중에 취소되어 복사한 이미지가 없습니다."},
        {"cancelled mid-copy", ending({.search_count = 10, .success_count = 3, .fail_count = 1}, true),
         DialogKind::Warning, "작업 취소", "작업이 취소되었습니다.\n남은 이미지 6개는 복사하지 않았습니다."},
        {"cancelled after the last file", ending({.search_count = 2, .success_count = 2}, true), DialogKind::Warning,
         "작업 취소", "작업이 취소되었습니다.\n모든 이미지를 처리한 뒤에 취소되었습니다."},
        // A skipped file was handled: it is not left over.
        {"cancelled mid-copy, some skipped",
         ending({.search_count = 10, .success_count = 3, .skip_count = 4, .fail_count = 1}, true), DialogKind::Warning,
         "작업 취소", "작업이 취소되었습니다.\n남은 이미지 2개는 복사하지 않았습니다."},
        {"clean with files skipped", ending({.search_count = 3, .success_count = 1, .skip_count = 2}),
         DialogKind::Information, "작업 완료", "복사 작업이 완료되었습니다."},
        // What the search left out on purpose is no failure, and is said.
        {"clean, system folders and metadata left out",
         left_out(ending({.search_count = 3, .success_count = 3}),
                  {.trash_folders = 2, .thumbnail_folders = 1, .apple_double_files = 12}),
         DialogKind::Information, "작업 완료",
         "복사 작업이 완료되었습니다.\n시스템 폴더 3개(휴지통, 미리보기 이미지)와 macOS 메타데이터 파일 12개는 "
         "가져오지 않았습니다."},
        {"nothing found, a system folder left out", left_out(ending({}), {.system_folders = 1}),
         DialogKind::Information, "작업 완료",
         "검색된 이미지가 없습니다.\n시스템 폴더 1개(시스템 정보)는 가져오지 않았습니다."},
        {"cancelled, metadata left out",
         left_out(ending({.search_count = 2, .success_count = 1}, true), {.apple_double_files = 1}),
         DialogKind::Warning, "작업 취소",
         "작업이 취소되었습니다.\n남은 이미지 1개는 복사하지 않았습니다.\nmacOS 메타데이터 파일 1개는 가져오지 "
         "않았습니다."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SummaryDialog dialog = summary_dialog(row.complete);
        EXPECT_EQ(dialog.kind, row.kind);
        EXPECT_EQ(dialog.title, row.title);
        // The expected statistics come from summary_lines itself, so this checks the opening and
        // how the parts are joined; the wording of the lines is pinned by the tests that spell
        // them out. Equality also shows that no list of failed files follows when none is passed,
        // even if fail_count is above 0.
        EXPECT_EQ(dialog.text, row.opening + "\n\n[결과 통계]\n" + summary_lines(row.complete.stats));
    }
}

/// The files that failed close the summary: the first ten by name, shown
/// as every name is, then how many more. Only a file's failure is one.
TEST(Summary, ListsTheFirstTenFailedFilesThenCountsTheRest)
{
    // The two-digit padding makes order by name equal order by number for the 25 files used;
    // without it "/in/10.jpg" would sort before "/in/2.jpg".
    const auto source = [](std::size_t i) { return fmt::format("/in/{:02}.jpg", i); };
    struct Row {
        std::size_t failed;
        std::string list; ///< everything after the seven lines of statistics
    };
    // Every name brings its own leading line break, so the block can follow the heading directly
    // and the closing count can follow the block.
    std::string ten;
    for (std::size_t i = 0; i < 10; ++i) {
        ten += "\n" + source(i);
    }
    // The counts sit around the limit: 10 files fill the list with no closing line, 11 add a line
    // for 1 more, and 25 leave 25 - 10 = 15.
    const Row rows[] = {
        {0, ""},
        {1, "\n\n[실패한 파일]\n/in/00.jpg"},
        {10, "\n\n[실패한 파일]" + ten},
        {11, "\n\n[실패한 파일]" + ten + "\n외 1개"},
        {25, "\n\n[실패한 파일]" + ten + "\n외 15개"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failed);
        FailedFiles failed;
        // Neither of these two records may reach the list: the first is an error without a source
        // file, the second has a source file but is a success. The row with 0 failures proves it,
        // since its list must stay empty.
        failed.note(LogMessage{LogType::ERROR, "폴더를 읽지 못했습니다: /in/잠김"});
        failed.note(LogMessage{LogType::SUCCESS, "/in/a.jpg \u2192 /out/a.jpg", "/in/a.jpg", "/out/a.jpg"});
        for (std::size_t i = 0; i < row.failed; ++i) {
            failed.note(LogMessage{LogType::ERROR, "파일 복사 실패: " + source(i) + " (x)", source(i)});
        }
        // The record keeps no more names than it will show, however many failures are noted.
        EXPECT_LE(failed.listed.size(), kFailedFilesListed);
        const auto count = static_cast<std::int64_t>(row.failed);
        // One copied file plus the failed ones equals the number found, so nothing is left over.
        // The 1 folder error matches the folder record noted above.
        const CompleteEvent complete =
            ending({.search_count = count + 1, .success_count = 1, .fail_count = count}, false, {}, 1);
        const SummaryDialog dialog = summary_dialog(complete, failed);
        // Comparing the end of the text leaves the opening, which varies with the row, out of the
        // check, but still proves that nothing follows the list.
        EXPECT_TRUE(dialog.text.ends_with(summary_lines(complete.stats) + row.list)) << dialog.text;
    }
}

/// The summary line by line, as a log keeps it: each failed file's line
/// names its file as the record gave it, while the text shows the name as
/// every name is shown.
TEST(Summary, ItsLinesMakeItsTextAndNameTheFailedFiles)
{
    FailedFiles failed;
    // The name holds a line break and U+202E, which reverses the direction of the text after it.
    // Shown raw, they could split the line or disguise the name.
    failed.note(LogMessage{LogType::ERROR, "파일 복사 실패", "/in/two\nlines\u202e.jpg"});
    const SummaryDialog dialog = summary_dialog(ending({.search_count = 1, .fail_count = 1}), failed);
    // front() and back() below are undefined on an empty vector, so the test has to stop here if
    // there are no lines.
    ASSERT_FALSE(dialog.lines.empty());
    std::string joined;
    for (const SummaryLine& line : dialog.lines) {
        // The first line is recognised by its address, which works because the loop variable is a
        // reference; a copy would never match front() and the text would start with a line break.
        joined += (&line == &dialog.lines.front() ? "" : "\n") + line.text;
    }
    EXPECT_EQ(joined, dialog.text);
    // The shown text has the two characters written out as escapes, while the file field keeps the
    // name unchanged, so it still identifies the real file.
    EXPECT_EQ(dialog.lines.back(), (SummaryLine{"/in/two\\nlines\\u202e.jpg", "/in/two\nlines\u202e.jpg"}));
    EXPECT_EQ(dialog.lines.front(), (SummaryLine{"복사 작업이 끝났지만 파일 1개를 복사하지 못했습니다."}));
    // The range stops before the last line, the one failed file; the opening, the headings and the
    // statistics must have an empty file field.
    EXPECT_TRUE(std::all_of(dialog.lines.begin(), dialog.lines.end() - 1,
                            [](const SummaryLine& line) { return line.file.empty(); }));
}

TEST(Summary, APlanReadsLineByLine)
{
    // Of 4 files found, 2 would be copied, 1 skipped and 1 would fail; the renamed one is among
    // the 2. The needed space is given separately from total_size and may be larger, here 8192
    // against 3000 bytes.
    CompleteEvent plan{.stats = {.search_count = 4,
                                 .success_count = 2,
                                 .rename_count = 1,
                                 .skip_count = 1,
                                 .fail_count = 1,
                                 .total_size = 3000,
                                 .elapsed_time = 0.5},
                       .plan = true,
                       .needed_space = 8192,
                       .free_space = 1048576};
    const SummaryDialog dialog = summary_dialog(plan);
    EXPECT_EQ(dialog.kind, DialogKind::Warning) << "a file would fail";
    EXPECT_EQ(dialog.title, "미리 보기");
    // A plan has its own future-tense labels and ends with the two space lines. The elapsed time
    // is set to 0.5 but does not appear. The total is 3000 / 1024 = 2.93 KB.
    EXPECT_EQ(dialog.text, "복사를 시작하면 다음과 같이 됩니다. 파일 1개는 복사하지 못합니다.\n"
                           "미리 보기는 원본이 열리는지만 확인하고 아무것도 복사하지 않으므로, 읽거나 쓰는 중의 "
                           "실패는 미리 알 수 없습니다.\n\n"
                           "[결과 통계]\n"
                           "검색된 이미지 수: 4 개\n"
                           "복사할 파일 수: 2 개\n"
                           "이름을 바꿀 파일 수: 1 개\n"
                           "건너뛸 파일 수: 1 개\n"
                           "실패할 파일 수: 1 개\n"
                           "복사할 총용량: 2.93 KB\n"
                           "필요한 공간: 8.00 KB\n"
                           "출력 드라이브의 남은 공간: 1.00 MB");
}

TEST(Summary, APlanSaysWhenTheCopiesWouldNotFitOrTheRoomIsUnknown)
{
    struct Row {
        const char* what;
        std::uint64_t needed;
        // Empty when the drive could not report its free space, which differs from a reported 0.
        std::optional<std::uint64_t> free;
        bool cancelled;
        DialogKind kind;
        std::string title;
        std::string shown; ///< a line the text holds
    };
    // The shortfall is needed minus free: 3 MB - 1 MB = 2.00 MB. Unknown room is stated but raises
    // no warning, whereas a cancelled plan warns although its 0 bytes would fit.
    const Row rows[] = {
        {"fits", 4096, 8192, false, DialogKind::Information, "미리 보기", "출력 드라이브의 남은 공간: 8.00 KB"},
        {"too little room", 3 * 1048576, 1048576, false, DialogKind::Warning, "미리 보기",
         "출력 드라이브의 공간이 부족합니다: 2.00 MB가 더 필요합니다."},
        {"the drive cannot tell", 4096, std::nullopt, false, DialogKind::Information, "미리 보기",
         "출력 드라이브의 남은 공간: 알 수 없음"},
        {"cancelled", 0, 8192, true, DialogKind::Warning, "미리 보기 취소", "미리 보기가 취소되었습니다."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const CompleteEvent plan{.stats = {.search_count = 1, .success_count = 1},
                                 .is_cancelled = row.cancelled,
                                 .plan = true,
                                 .needed_space = row.needed,
                                 .free_space = row.free};
        const SummaryDialog dialog = summary_dialog(plan);
        EXPECT_EQ(dialog.kind, row.kind);
        EXPECT_EQ(dialog.title, row.title);
        // Just the one telling line is searched for; the full layout of a plan is pinned by the
        // test before.
        EXPECT_NE(dialog.text.find(row.shown), std::string::npos) << dialog.text;
    }
}

} // namespace
} // namespace pelmora
