/*
 * Supplies the Korean wording the program shows: log lines, dialog and window texts, command-line
 * help and errors, undo reports. Fixed wordings come back as views of string literals, which stay
 * valid for the whole run, while wordings with values are formatted into a new std::string. Error
 * codes take a longer path: failure_cause asks for the trash's own causes first, then for the
 * system's text, and puts a short Korean name before that text when it is not in the user's
 * language. Other functions take a cause or path as finished text and insert it unchanged. Nothing
 * here changes at run time, so no call depends on an earlier one.
 */
#include "messages.hpp"

#include "models.hpp"
#include "system_text.hpp"
#include "text.hpp"
#include "trash.hpp"
#include "version.hpp"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <vector>

namespace pelmora::messages {

// The switch has no default on purpose of coverage: a compiler that checks enum switches can then
// point at a LogType that has been added without a label.
std::string_view log_label(LogType type) noexcept
{
    switch (type) {
    case LogType::INFO: return "정보";
    case LogType::SUCCESS: return "성공";
    case LogType::RENAME: return "이름 변경";
    case LogType::SKIP: return "건너뜀";
    case LogType::ERROR: return "오류";
    case LogType::CANCEL: return "취소";
    case LogType::DONE: return "완료";
    }
    // Reached by a value that matches no case. It gives an empty label; without this return the
    // function would run off its end, which is undefined.
    return {};
}

namespace {

// One row of the table that cause_name searches. The key is a plain int rather than std::errc
// because EDQUOT has no enumerator there.
struct CauseName {
    int error; ///< an errno value
    std::string_view name;
};

// The standard gives each std::errc enumerator the value of its errno macro, so the cast is the
// whole conversion. Being constexpr, it lets the table be built at compile time.
constexpr int errno_of(std::errc cause) noexcept
{
    return static_cast<int>(cause);
}

// Short noun phrases, as a Korean desktop names these troubles; each is
// followed by the system's own text, which says the rest.
constexpr CauseName kCauseNames[] = {
    {errno_of(std::errc::no_space_on_device), "공간 부족"},
#ifdef EDQUOT
    {EDQUOT, "디스크 할당량 초과"},
#endif
    {errno_of(std::errc::read_only_file_system), "읽기 전용 드라이브"},
    {errno_of(std::errc::permission_denied), "접근 권한 없음"},
    {errno_of(std::errc::operation_not_permitted), "접근 권한 없음"},
    {errno_of(std::errc::filename_too_long), "이름이 너무 김"},
    // FAT and exFAT refuse characters such as ':' and '?' in a name, and
    // bytes that are no UTF-8, with these two.
    {errno_of(std::errc::invalid_argument), "사용할 수 없는 이름"},
    {errno_of(std::errc::illegal_byte_sequence), "사용할 수 없는 이름"},
    {errno_of(std::errc::not_connected), "연결 끊김"},
    {errno_of(std::errc::io_error), "입출력 오류"},
    {errno_of(std::errc::is_a_directory), "파일이 아니라 폴더임"},
    {errno_of(std::errc::not_a_directory), "폴더가 아님"},
    {errno_of(std::errc::no_such_file_or_directory), "찾을 수 없음"},
    {errno_of(std::errc::too_many_symbolic_link_levels), "순환 링크"},
    {errno_of(std::errc::too_many_files_open), "열린 파일이 너무 많음"},
    {errno_of(std::errc::too_many_files_open_in_system), "열린 파일이 너무 많음"},
};

} // namespace

// Finds the short Korean name by a linear search of the table, where the first matching row wins.
// Returns nullopt for a code that means success, for one with no errno equivalent and for an errno
// that has no row, and failure_cause then shows the system's text alone. Two errno values may
// share a name: permission_denied and operation_not_permitted both give "접근 권한 없음".
std::optional<std::string_view> cause_name(std::error_code code) noexcept
{
    // The table is keyed by errno, but a code may belong to another category with numbers of its
    // own, so the platform translates it first, or reports that there is no equivalent.
    const std::optional<int> error = platform::errno_value(code);
    // A zero code is success and has no cause to name, so it is turned away whatever errno_value
    // returned for it.
    if (!code || !error) {
        return std::nullopt;
    }
    for (const CauseName& row : kCauseNames) {
        if (row.error == *error) {
            return row.name;
        }
    }
    return std::nullopt;
}

namespace {

/// The causes a trash names itself, where the system has none.
std::optional<std::string_view> trash_cause(std::error_code code) noexcept
{
    // An error value has a meaning only within its category. Without this test, an unrelated error
    // that happens to have the same number would be cast to a TrashRefusal and reported as trouble
    // with the trash.
    if (code.category() != platform::trash_category()) {
        return std::nullopt;
    }
    switch (static_cast<platform::TrashRefusal>(code.value())) {
    case platform::TrashRefusal::NoBin: return "휴지통이 응답하지 않음";
    case platform::TrashRefusal::DeletesAtOnce: return "휴지통이 파일을 바로 지우도록 설정됨";
    case platform::TrashRefusal::TooLarge: return "휴지통보다 큰 파일";
    case platform::TrashRefusal::NotKept: return "휴지통에 들어가지 않음";
    }
    // A trash code outside the listed refusals is left unnamed, and failure_cause goes on to the
    // system's text for it.
    return std::nullopt;
}

} // namespace

// Turns an error code into the text a user reads; FileError stores the result as its what(). For a
// full drive whose system text is "No space left on device", the result is "공간 부족 (No space left
// on device)". If the system text is already in the user's language it is returned by itself,
// since the Korean name would only say the same thing twice.
std::string failure_cause(std::error_code code)
{
    // A trash cause is returned without any system text after it, so this has to come before the
    // general path.
    if (const std::optional<std::string_view> trash = trash_cause(code)) {
        return std::string(*trash);
    }
    platform::SystemText system = platform::system_text(code);
    if (!system.in_users_language) {
        if (const std::optional<std::string_view> name = cause_name(code)) {
            return fmt::format("{} ({})", *name, system.text);
        }
    }
    // The text is a member of a local object, not a local itself, so a plain return would copy it.
    // The move is fine here because nothing reads system afterwards.
    return std::move(system.text);
}

std::string_view scan_started() noexcept
{
    return "이미지 검색을 시작합니다.";
}

std::string_view scanning() noexcept
{
    return "이미지 검색 중...";
}

std::string scan_progress(std::int64_t folders, std::int64_t images)
{
    return fmt::format("이미지 검색 중... 폴더 {}개, 이미지 {}개", text::grouped_digits(folders),
                       text::grouped_digits(images));
}

std::string_view cancelled_during_scan() noexcept
{
    return "작업이 사용자에 의해 취소되었습니다.";
}

std::string scan_failed(std::string_view cause)
{
    return fmt::format("이미지 검색 중 오류 발생: {}", cause);
}

std::string_view no_images() noexcept
{
    return "검색된 이미지가 없습니다.";
}

std::string images_found(std::size_t count)
{
    return fmt::format("총 {}개의 이미지 파일을 발견했습니다. 복사를 시작합니다.", count);
}

std::string output_folder_not_created(std::string_view cause)
{
    return fmt::format("출력 폴더 생성 실패: {}", cause);
}

std::string output_folder_in_use(std::string_view path)
{
    return fmt::format("다른 작업이 이 출력 폴더를 사용하고 있습니다: {}", path);
}

std::string output_folder_not_listed(std::string_view cause)
{
    return fmt::format("출력 폴더 파일 목록 읽기 실패: {}", cause);
}

std::string temporaries_removed(std::size_t count)
{
    return fmt::format("이전 작업이 남긴 임시 파일 {}개를 지웠습니다.", count);
}

// The casts are there because grouped_digits is called with std::int64_t, while the counts arrive
// as std::size_t. The number is shown as given, so the caller decides whether it counts from one.
std::string copying(std::size_t number, std::size_t count)
{
    return fmt::format("복사 중... ({}/{})", text::grouped_digits(static_cast<std::int64_t>(number)),
                       text::grouped_digits(static_cast<std::int64_t>(count)));
}

// Rounds the estimate to a coarse step that grows with it. Under a minute it goes up to the next
// multiple of five: 11 gives (11 + 4) / 5 * 5 = 15, and 0 or a negative value is lifted to 5. From
// there on it goes to the nearest minute.
std::string time_left(std::int64_t seconds)
{
    // Finer than the estimate is worth would only make the text jitter:
    // seconds in fives under a minute, whole minutes under an hour.
    const std::int64_t fives = std::max<std::int64_t>(5, (seconds + 4) / 5 * 5);
    // This tests the rounded value, not the seconds. For 56 seconds fives is 60, so the text moves
    // on to minutes and reads "약 1분 남음" instead of "약 60초 남음".
    if (fives < 60) {
        return fmt::format("약 {}초 남음", fives);
    }
    // Adding 30 before the division rounds to the nearest minute: 89 seconds give 1 and 90 give 2.
    // It cannot come to 0, because values up to 55 have already returned above.
    const std::int64_t minutes = (seconds + 30) / 60;
    // The rounded value is tested again, so 3569 seconds read as 59 minutes, while 3570 round to
    // 60 and are shown as one hour.
    if (minutes < 60) {
        return fmt::format("약 {}분 남음", minutes);
    }
    // A whole number of hours leaves out the minutes, so 7200 seconds read "약 2시간 남음" and not "약
    // 2시간 0분 남음".
    if (minutes % 60 == 0) {
        return fmt::format("약 {}시간 남음", minutes / 60);
    }
    // For 5400 seconds minutes is 90, which splits into 90 / 60 = 1 hour and 90 % 60 = 30 minutes.
    return fmt::format("약 {}시간 {}분 남음", minutes / 60, minutes % 60);
}

// Paths are passed as arguments, never as part of the format string. fmt looks for placeholders in
// the format string alone, so a file name with braces in it is printed as it stands. The same
// holds for the other texts that take paths or causes, and must be kept when they are changed.
std::string copied(std::string_view source, std::string_view target)
{
    return fmt::format("{} \u2192 {}", source, target);
}

std::string copied_for_windows(std::string_view source, std::string_view name)
{
    return fmt::format("{} \u2192 {} (Windows에서 쓸 수 없는 이름)", source, name);
}

std::string skipped(std::string_view source, std::string_view same_as)
{
    return fmt::format("{} (같은 파일: {})", source, same_as);
}

std::string copy_failed(std::string_view source, std::string_view cause)
{
    return fmt::format("파일 복사 실패: {} ({})", source, cause);
}

std::string check_failed(std::string_view source, std::string_view cause)
{
    return fmt::format("복사 확인 실패: {} ({})", source, cause);
}

// A clause without a full stop, so that it can stand as the cause within the parentheses of
// check_failed. source_not_regular is worded the same way.
std::string_view copy_differs() noexcept
{
    return "내용이 다릅니다";
}

std::string names_not_flushed(std::string_view cause)
{
    return fmt::format("출력 폴더의 파일 이름을 디스크에 기록하지 못했습니다: {}", cause);
}

std::string_view run_done() noexcept
{
    return "복사 작업이 완료되었습니다.";
}

// The number of files broken off in the middle gets a sentence of its own only when there are
// some; with 0 the text ends after the first sentence rather than reporting zero files.
std::string run_cancelled(std::size_t cut)
{
    if (cut == 0) {
        return "복사 작업이 취소되었습니다.";
    }
    return fmt::format("복사 작업이 취소되었습니다. 복사 중이던 파일 {}개는 중단했습니다.", cut);
}

std::string worker_not_started(std::string_view cause)
{
    return fmt::format("작업 스레드를 시작하지 못했습니다 ({})", cause);
}

std::string run_broken_off(std::string_view cause)
{
    return fmt::format("예기치 않은 오류로 작업이 중단되었습니다 ({})", cause);
}

std::string folder_access_denied(std::string_view path, std::string_view cause)
{
    return fmt::format("접근 권한 없음: {} ({})", path, cause);
}

std::string folder_not_scanned(std::string_view path, std::string_view cause)
{
    return fmt::format("폴더 검색 오류: {} ({})", path, cause);
}

std::string entry_not_examined(std::string_view path, std::string_view cause)
{
    return fmt::format("항목 확인 실패: {} ({})", path, cause);
}

// Reports what the scan left out on purpose, or nullopt when there was nothing, so that the caller
// has no line to write. With trash and system folders counted, folders() at 3 and 5 metadata
// files, the text is "시스템 폴더 3개(휴지통, 시스템 정보)와 macOS 메타데이터 파일 5개는 가져오지 않았습니다."
std::optional<std::string> left_out(const LeftOut& left_out)
{
    // Holds the kinds that were really met, in a fixed order, for the list in parentheses. The
    // views point at literals, so they outlive the vector.
    std::vector<std::string_view> kinds;
    if (left_out.trash_folders > 0) {
        kinds.emplace_back("휴지통");
    }
    if (left_out.thumbnail_folders > 0) {
        kinds.emplace_back("미리보기 이미지");
    }
    if (left_out.system_folders > 0) {
        kinds.emplace_back("시스템 정보");
    }
    // Both phrases are built before it is known which will be used. With no folders this one would
    // read "시스템 폴더 0개()", and the tests below keep it out of the result.
    const std::string folders = fmt::format("시스템 폴더 {}개({})", left_out.folders(), fmt::join(kinds, ", "));
    const std::string files = fmt::format("macOS 메타데이터 파일 {}개", left_out.apple_double_files);
    // The case with both has to be tested first: each of the two tests below is also true then,
    // and would drop half of the report.
    if (left_out.folders() > 0 && left_out.apple_double_files > 0) {
        return fmt::format("{}와 {}는 가져오지 않았습니다.", folders, files);
    }
    if (left_out.folders() > 0) {
        return folders + "는 가져오지 않았습니다.";
    }
    if (left_out.apple_double_files > 0) {
        return files + "는 가져오지 않았습니다.";
    }
    return std::nullopt;
}

std::string source_missing(std::string_view path)
{
    return fmt::format("원본 파일이 존재하지 않습니다: {}", path);
}

std::string_view source_not_regular() noexcept
{
    return "일반 파일이 아닙니다";
}

std::string output_folder_deleted(std::string_view path)
{
    return fmt::format("출력 폴더가 삭제되었습니다: {}", path);
}

// This text, stopped_unwritable and stopped_folder_deleted correspond to the values of OutputStop
// that end a run: NoSpace, Unwritable and FolderDeleted. A new value there needs a wording here.
std::string_view stopped_for_space() noexcept
{
    return "출력 드라이브의 공간이 부족하여 작업을 멈췄습니다.";
}

std::string_view stopped_unwritable() noexcept
{
    return "출력 드라이브에 쓸 수 없어 작업을 멈췄습니다.";
}

std::string stopped_folder_deleted(std::string_view path)
{
    return fmt::format("출력 폴더가 삭제되어 작업을 멈췄습니다: {}", path);
}

std::string_view input_not_given() noexcept
{
    return "입력 폴더 경로를 지정해 주세요.";
}

std::string_view output_not_given() noexcept
{
    return "출력 폴더 경로를 지정해 주세요.";
}

std::string input_missing(std::string_view path)
{
    return fmt::format("입력 폴더가 존재하지 않습니다: {}", path);
}

std::string input_not_a_folder(std::string_view path)
{
    return fmt::format("입력 폴더 경로가 올바르지 않습니다: {}", path);
}

std::string_view same_folders() noexcept
{
    return "입력 폴더와 출력 폴더가 동일합니다. 서로 다른 폴더를 지정해 주세요.";
}

std::string output_not_a_folder(std::string_view path)
{
    return fmt::format("출력 경로가 폴더가 아닙니다: {}", path);
}

std::string images_not_copied(std::int64_t count)
{
    return fmt::format("남은 이미지 {}개는 복사하지 않았습니다.", count);
}

std::string_view cancelled_before_any_copy() noexcept
{
    return "이미지 검색 중에 취소되어 복사한 이미지가 없습니다.";
}

std::string_view cancelled_after_every_image() noexcept
{
    return "모든 이미지를 처리한 뒤에 취소되었습니다.";
}

std::string no_images_with_unread_folders(std::int64_t folder_count)
{
    return fmt::format("검색된 이미지가 없습니다. 읽지 못한 폴더가 {}개 있습니다.", folder_count);
}

// The three ended_with_ texts do not look at their counts. The caller picks the one that fits,
// since a zero passed in would be printed as a failure count of 0.
std::string ended_with_failed_files_and_folders(std::int64_t file_count, std::int64_t folder_count)
{
    return fmt::format("복사 작업이 끝났지만 파일 {}개를 복사하지 못했고, 읽지 못한 폴더가 {}개 있습니다.", file_count,
                       folder_count);
}

std::string ended_with_failed_files(std::int64_t file_count)
{
    return fmt::format("복사 작업이 끝났지만 파일 {}개를 복사하지 못했습니다.", file_count);
}

std::string ended_with_unread_folders(std::int64_t folder_count)
{
    return fmt::format("복사 작업이 끝났지만 읽지 못한 폴더가 {}개 있습니다.", folder_count);
}

std::string summary_lines(std::int64_t search_count, std::int64_t success_count, std::int64_t rename_count,
                          std::int64_t skip_count, std::int64_t fail_count, std::string_view total_size,
                          double elapsed_time)
{
    // The placeholders are filled purely by position, and the five counts have the same type, so
    // two swapped arguments would compile and show wrong figures. The size comes as finished text;
    // the time is cut to two decimals, so 3.14159 reads "3.14 초". There is no newline after the
    // last line.
    return fmt::format("검색된 이미지 수: {} 개\n"
                       "복사 성공 수: {} 개\n"
                       "이름 변경 수: {} 개\n"
                       "건너뜀 수: {} 개\n"
                       "실패 수: {} 개\n"
                       "복사한 총용량: {}\n"
                       "소요 시간: {:.2f} 초",
                       search_count, success_count, rename_count, skip_count, fail_count, total_size, elapsed_time);
}

std::string_view summary_title_failed() noexcept
{
    return "작업 실패";
}

std::string_view summary_title_cancelled() noexcept
{
    return "작업 취소";
}

std::string_view summary_title_done() noexcept
{
    return "작업 완료";
}

std::string run_not_finished(std::string_view run_error)
{
    return fmt::format("복사 작업을 마치지 못했습니다. {}", run_error);
}

std::string cancelled(std::string_view left_undone)
{
    return fmt::format("작업이 취소되었습니다.\n{}", left_undone);
}

// Joins the two parts with an empty line and a heading between them. Line breaks inside either
// part are kept, so both may run over several lines.
std::string summary_text(std::string_view opening, std::string_view lines)
{
    return fmt::format("{}\n\n[결과 통계]\n{}", opening, lines);
}

std::string_view failed_files_heading() noexcept
{
    return "[실패한 파일]";
}

std::string more_failed_files(std::int64_t count)
{
    return fmt::format("외 {}개", count);
}

std::string_view error_title() noexcept
{
    return "오류";
}

std::string_view warning_title() noexcept
{
    return "경고";
}

std::string_view notice_title() noexcept
{
    return "안내";
}

std::string_view close_question_title() noexcept
{
    return "종료 확인";
}

std::string_view close_question() noexcept
{
    return "작업이 진행 중입니다. 취소하고 종료할까요?";
}

std::string_view status_idle() noexcept
{
    return "대기 중";
}

std::string_view status_cancelling() noexcept
{
    return "취소 요청 중...";
}

std::string_view status_cancelled() noexcept
{
    return "취소됨";
}

std::string_view status_done() noexcept
{
    return "완료";
}

std::string_view output_folder_not_given() noexcept
{
    return "출력 폴더 경로가 입력되지 않았습니다.";
}

std::string_view output_folder_not_there_yet() noexcept
{
    return "출력 폴더가 존재하지 않습니다. 먼저 복사를 진행해 주세요.";
}

std::string output_folder_not_a_folder(std::string_view path)
{
    return fmt::format("출력 폴더 경로가 폴더가 아닙니다: {}", path);
}

std::string log_not_written(std::string_view cause)
{
    return fmt::format("로그를 쓰지 못했습니다 ({})", cause);
}

std::string output_not_written(std::string_view cause)
{
    return fmt::format("표준 출력에 쓰지 못했습니다 ({})", cause);
}

// The text brings its own final newline, as window_help does through help_footer. Output code that
// adds another would leave an empty line.
std::string version_text(std::string_view program)
{
    return fmt::format("{} (Pelmora) {}\n"
                       "Copyright (C) {} The Pelmora developers\n"
                       "라이선스 GPLv3+: GNU GPL 버전 3 이상 <https://gnu.org/licenses/gpl.html>.\n"
                       "이 프로그램은 자유 소프트웨어입니다: 자유롭게 바꾸고 다시 배포할 수 있습니다.\n"
                       "법률이 허용하는 범위에서 어떠한 보증도 하지 않습니다.\n",
                       program, kVersion, kCopyrightYear);
}

std::string window_help()
{
    return fmt::format("사용법: pelmora [<옵션>]\n"
                       "폴더 트리의 모든 이미지 파일을 한 폴더에 나란히 모으는 창을 엽니다.\n"
                       "창 없이 같은 작업을 하려면 pelmora-cli를 쓰세요.\n"
                       "\n"
                       "  -h, --help     이 도움말을 보여 주고 끝냅니다\n"
                       "  -V, --version  버전 정보를 보여 주고 끝냅니다\n"
                       "\n"
                       "{}",
                       help_footer());
}

std::string_view no_display() noexcept
{
    return "화면(디스플레이)이 없어 창을 열 수 없습니다. 데스크톱 세션에서 시작하거나, 화면 없이는 "
           "'xvfb-run -a pelmora'로 실행하세요. 창 없이 같은 작업을 하려면 'pelmora-cli 입력 출력'을 쓰세요.";
}

// The undo form is listed without folders or other options, the same rule that undo_takes_no_other
// reports when it is broken. The text has no final newline.
std::string_view cli_usage() noexcept
{
    return "사용법: pelmora-cli [<옵션>]... <입력> <출력>\n"
           "  또는: pelmora-cli --dry-run [<옵션>]... <입력> <출력>\n"
           "  또는: pelmora-cli --undo=<기록>";
}

std::string_view cli_description() noexcept
{
    // Adjacent literals are joined with nothing between them, so the space at the end of the first
    // piece is what separates the two words. The same care is needed wherever a long text here is
    // wrapped again.
    return "<입력> 폴더 트리의 모든 이미지 파일을 <출력> 폴더 하나에 나란히 복사합니다. 이름이 같은 파일에는 "
           "번호를 붙이고, 아무것도 덮어쓰지 않습니다.";
}

std::string_view cli_values_note() noexcept
{
    return "긴 옵션에 꼭 주어야 하는 값은 짧은 옵션에도 꼭 주어야 합니다.";
}

// Returns std::string although the text is fixed: help_jobs and help_record have to insert a
// number, and this way the option texts share one return type.
std::string help_events()
{
    return "로그 대신 실행의 사건마다 JSON 객체를 한 줄씩(JSON Lines) 씁니다";
}

// The upper limit is passed in, not written into the text. jobs_out_of_range takes the same limit,
// and both need the same value or the help and the error message would contradict each other.
std::string help_jobs(std::size_t max_jobs)
{
    return fmt::format("파일 N개를 한꺼번에 복사합니다(1에서 {}까지). 없으면 원본에 맞춰 그때그때 정합니다. "
                       "이름과 로그, 그 순서는 N과 관계없이 같습니다",
                       max_jobs);
}

std::string help_skip_identical()
{
    return "<출력>에 내용이 같은 파일이 이름과 관계없이 이미 있으면 복사하지 않고 [건너뜀] 줄을 씁니다. 없으면, "
           "찾은 이미지와 이름과 크기가 같은 파일이 <출력>에 있을 때 표준 오류에 한 줄로 알리고 모두 복사합니다";
}

std::string help_verify()
{
    return "복사본마다 이름을 붙이기 전에 디스크에서 다시 읽어 원본과 비교합니다. 내용이 다른 복사본은 실패입니다";
}

// The folder names are plain text with no link to the rules of the scan, so a change to what the
// scan leaves out has to be repeated here, and in the shorter list of system_folders_hint.
std::string help_include_system_folders()
{
    return "시스템이 쓰는 폴더도 검색합니다: 휴지통($RECYCLE.BIN, .Trashes, .Trash, .Trash-숫자), 미리보기 이미지"
           "(.thumbnails, THMBNL), 시스템 정보(System Volume Information, .Spotlight-V100, .fseventsd). 없으면 "
           "이런 폴더는 가져오지 않습니다. macOS 메타데이터 파일(._)은 어느 쪽이든 가져오지 않습니다";
}

std::string help_no_space_check()
{
    return "찾은 이미지가 출력 드라이브의 여유 공간보다 커도 복사하고, 드라이브가 가득 차면 멈춥니다. 없으면 그런 "
           "작업은 아무것도 쓰지 않고 거절합니다(상태 2)";
}

std::string help_dry_run()
{
    return "복사하면 할 일(파일마다 붙을 이름, 건너뛸 파일, 필요한 공간)을 보여 주기만 하고, 아무것도 만들거나 "
           "쓰지 않습니다";
}

std::string help_record(std::size_t kept_records)
{
    // Only braces are special to fmt, so the percent signs stand for themselves; the doubled
    // backslashes are C++ escapes and print as one each.
    return fmt::format("작업 기록을 기록 폴더의 새 파일 대신 <파일>에 씁니다. <파일>은 작업 전에 새로 만들며, "
                       "이름이 이미 있거나(파일, 링크, 파이프) 폴더가 없거나 쓸 수 없으면 작업을 거절합니다(상태 "
                       "2). 기록 폴더는 마지막 {}개를 두며, $XDG_STATE_HOME/pelmora/runs 또는 "
                       "~/.local/state/pelmora/runs입니다(Windows: %LOCALAPPDATA%\\Pelmora\\runs)",
                       kept_records);
}

std::string help_undo()
{
    return "<기록>의 작업을 되돌립니다. 자신의 것이고 다른 사용자가 고칠 수 없는 기록만 읽습니다. 그 작업이 만든 "
           "파일 가운데 그 뒤로 바뀌지 않은 파일은 휴지통으로 옮기고, 나머지는 알리고 그대로 둡니다. 작업 전부터 "
           "있던 것은 건드리지 않습니다";
}

std::string help_help()
{
    return "이 도움말을 보여 주고 끝냅니다";
}

std::string help_version()
{
    return "버전 정보를 보여 주고 끝냅니다";
}

std::string help_end_of_options()
{
    return "옵션의 끝: 그 뒤의 인수는 '-'로 시작해도 폴더입니다";
}

std::string_view value_file() noexcept
{
    return "<파일>";
}

std::string_view value_record() noexcept
{
    return "<기록>";
}

std::string_view exit_status_heading() noexcept
{
    return "종료 상태:";
}

// Pairs each exit status with its explanation, in ascending order. The rows only describe the
// statuses, so a change to what the program returns must be made here as well. The two high
// numbers follow the shell's convention of 128 plus the signal number: 128 + 2 for SIGINT and 128
// + 13 for SIGPIPE.
std::vector<HelpRow> cli_exit_statuses()
{
    return {
        {"0", "오류 줄 없이 끝났습니다. --undo: 작업이 만든 파일을 모두 휴지통으로 옮겼거나, 이미 되돌려 작업이 "
              "남긴 그대로인 파일이 없습니다"},
        {"1", "실패한 파일이나 폴더가 있습니다. 또는 작업을 이어 갈 수 없었거나(출력 폴더를 만들 수 없음, 다른 "
              "작업이 사용 중), 출력 드라이브 때문에 멈췄거나(가득 참, 읽기 전용, 사라짐), 로그나 작업 기록을 "
              "쓰지 못했습니다. --dry-run: 실패할 파일이나 읽지 못한 폴더가 있습니다. --undo: 그대로 둔 파일이 "
              "있습니다(옮기지 못한 파일은 다음 --undo가 다시 옮겨 봅니다)"},
        {"2", "인수가 잘못되었거나, 작업 전에 경로를 거절했거나(없는 <입력>, 파일인 <출력>, 같은 폴더 두 번), "
              "--no-space-check 없이 출력 드라이브의 공간이 모자랍니다. 만들 수 없는 --record 파일, 읽을 수 없거나 "
              "믿을 수 없는 --undo 기록, 작업 때의 폴더가 아닌 출력 폴더도 같습니다. 이때는 아무것도 쓰지 "
              "않습니다"},
        {"130", "취소되었습니다(Ctrl-C나 SIGTERM). Ctrl-C를 한 번 더 누르면 바로 끝납니다. --undo: 다음 --undo가 "
                "나머지를 옮깁니다"},
        {"141", "출력을 읽는 쪽이 사라졌습니다(SIGPIPE). 작업은 Ctrl-C 때처럼 멈춥니다"},
    };
}

// Ends with a newline because it closes the help: window_help puts it last and adds nothing after
// it.
std::string help_footer()
{
    return fmt::format("버그 보고 주소: <{}>\n", kBugAddress);
}

std::string unknown_option(std::string_view given)
{
    return fmt::format("알 수 없는 옵션: '{}'", given);
}

std::string did_you_mean(std::string_view option)
{
    return fmt::format("혹시 '{}'?", option);
}

// Lists the options that the typed text could mean, each in quotes, with commas between them and
// "또는" before the last. For "--ver" with --verify and --version the result is "모호한 옵션: '--ver'
// ('--verify' 또는 '--version')"; three options read "'a', 'b' 또는 'c'". The order is the caller's.
// An empty list would leave empty parentheses.
std::string ambiguous_option(std::string_view given, const std::vector<std::string>& options)
{
    std::string listed;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (i > 0) {
            // The separator is written before an entry, so the last gap is recognised on reaching
            // the last entry, where i + 1 equals the size. With two options that is already the
            // first gap, and no comma appears.
            listed += i + 1 == options.size() ? " 또는 " : ", ";
        }
        listed += fmt::format("'{}'", options[i]);
    }
    return fmt::format("모호한 옵션: '{}' ({})", given, listed);
}

std::string option_needs_value(std::string_view option)
{
    return fmt::format("'{}'에는 값이 필요합니다", option);
}

std::string option_takes_no_value(std::string_view option, std::string_view given)
{
    return fmt::format("'{}'에는 값을 줄 수 없습니다: '{}'", option, given);
}

// Differs from option_needs_value, where no value was given at all. Here one was given but is
// empty, as in "--record=".
std::string option_value_empty(std::string_view option)
{
    return fmt::format("'{}'에는 빈 값을 줄 수 없습니다", option);
}

// Takes the value as the text that was typed, not as a number, so that input which is no number at
// all can be quoted back too.
std::string jobs_out_of_range(std::string_view option, std::size_t max_jobs, std::string_view given)
{
    return fmt::format("'{}'에는 1에서 {}까지의 수를 주세요: '{}'", option, max_jobs, given);
}

std::string_view folders_not_given() noexcept
{
    return "입력 폴더와 출력 폴더를 주세요";
}

std::string output_folder_not_named(std::string_view input)
{
    return fmt::format("'{}' 다음에 출력 폴더를 주세요", input);
}

std::string too_many_arguments(std::string_view extra)
{
    return fmt::format("인수가 너무 많습니다: '{}'", extra);
}

std::string undo_takes_no_other(std::string_view given)
{
    return fmt::format("'--undo'에는 다른 옵션이나 폴더를 함께 줄 수 없습니다: '{}'", given);
}

std::string_view see_help() noexcept
{
    return "자세한 내용은 'pelmora-cli --help'를 보세요.";
}

std::string record_not_written(std::string_view path, std::string_view cause)
{
    return fmt::format("작업 기록을 쓰지 못했습니다: {} ({})", path, cause);
}

// Takes the error code itself, where record_not_written takes finished text, because one cause
// gets a sentence of its own.
std::string record_not_created(std::string_view path, std::error_code ec)
{
    // Comparing with std::errc tests for an equivalent condition, so a platform's own code for an
    // existing file matches as well as EEXIST.
    if (ec == std::errc::file_exists) {
        return fmt::format("작업 기록 파일이 이미 있습니다: {}", path);
    }
    return fmt::format("작업 기록 파일을 만들지 못했습니다: {} ({})", path, failure_cause(ec));
}

std::string no_record_kept(std::string_view path, std::string_view cause)
{
    return fmt::format("작업 기록을 만들지 못해 이 작업은 되돌릴 수 없습니다: {} ({})", path, cause);
}

std::string record_written(std::string_view path)
{
    return fmt::format("작업 기록: {}", path);
}

std::string record_unreadable(std::string_view path, std::string_view cause)
{
    return fmt::format("작업 기록을 읽을 수 없습니다: {} ({})", path, cause);
}

std::string record_refused(std::string_view path, std::string_view reason)
{
    return fmt::format("이 작업 기록으로는 되돌리지 않습니다: {} ({})", path, reason);
}

// Gives the reason as a short phrase without a full stop, which lets it stand within the
// parentheses of record_refused. A result of None has no reason, and the text is empty.
std::string_view record_distrust(platform::Distrust distrust) noexcept
{
    switch (distrust) {
    case platform::Distrust::Link: return "링크는 따라가지 않음";
    case platform::Distrust::NotRegular: return "일반 파일이 아님";
    case platform::Distrust::OtherOwner: return "다른 사용자의 파일";
    case platform::Distrust::WritableByOthers: return "다른 사용자도 고칠 수 있는 파일";
    case platform::Distrust::NoOwners: return "소유자를 기록하지 않는 드라이브에 있음: 먼저 자신의 폴더로 옮겨 주세요";
    // Listed so that the switch names the value explicitly; it leaves the switch and shares the
    // empty return with values that match no case.
    case platform::Distrust::None: break;
    }
    return {};
}

// The line number is printed as an ordinal with no adjustment, here and in the two functions
// below, so callers have to count lines from one.
std::string record_bad_name(std::size_t line, std::string_view name)
{
    return fmt::format("{}번째 줄의 이름이 파일 이름 하나가 아님: {}", line, name);
}

std::string record_line_too_long(std::size_t line)
{
    return fmt::format("{}번째 줄이 너무 김", line);
}

std::string record_bad_line(std::size_t line)
{
    return fmt::format("{}번째 줄이 작업 기록의 줄이 아님", line);
}

std::string_view record_without_header() noexcept
{
    return "작업 기록의 첫 줄이 없음";
}

std::string_view record_of_another_format() noexcept
{
    return "다른 형식의 작업 기록";
}

std::string output_folder_not_the_runs(std::string_view path)
{
    return fmt::format("출력 폴더가 작업 때의 폴더가 아닙니다: {}", path);
}

std::string output_folder_not_opened_for_undo(std::string_view path, std::string_view cause)
{
    return fmt::format("출력 폴더를 열지 못했습니다: {} ({})", path, cause);
}

std::string already_undone(std::string_view path)
{
    return fmt::format("이미 되돌린 작업입니다: {}", path);
}

std::string undo_trashed(std::string_view path)
{
    return fmt::format("휴지통으로 옮겼습니다: {}", path);
}

std::string undo_changed(std::string_view path)
{
    return fmt::format("작업 후 바뀐 파일이라 그대로 두었습니다: {}", path);
}

std::string undo_missing(std::string_view path)
{
    return fmt::format("파일이 없어 그대로 두었습니다 (옮겨졌거나 이름이 바뀜): {}", path);
}

std::string undo_no_trash(std::string_view path, std::string_view cause)
{
    return fmt::format("휴지통이 받을 수 없는 파일입니다: {} ({})", path, cause);
}

// Says that nothing was moved, which is true only if the trash has been asked about all the files
// before the first one is moved.
std::string_view undo_refused() noexcept
{
    return "휴지통이 받을 수 없는 파일이 있어 아무것도 옮기지 않았습니다.";
}

std::string undo_not_trashed(std::string_view path, std::string_view cause)
{
    return fmt::format("휴지통으로 옮기지 못했습니다: {} ({})", path, cause);
}

std::string undo_folder_trashed(std::string_view path)
{
    return fmt::format("비어 있는 출력 폴더를 휴지통으로 옮겼습니다: {}", path);
}

// The second count here is of files left alone by decision. undo_partly_done counts files that
// could not be moved, and undo_cancelled those not moved yet; both of these promise that another
// undo will take them up, so the three must not be interchanged.
std::string undo_done(std::size_t trashed, std::size_t kept)
{
    return fmt::format("되돌리기를 마쳤습니다: 파일 {}개를 휴지통으로 옮겼고, {}개는 그대로 두었습니다.", trashed,
                       kept);
}

std::string undo_partly_done(std::size_t trashed, std::size_t left)
{
    return fmt::format("일부만 되돌렸습니다: 파일 {}개를 휴지통으로 옮겼고, {}개는 옮기지 못했습니다. 다시 "
                       "되돌리면 그 파일들을 다시 옮겨 봅니다.",
                       trashed, left);
}

std::string undo_cancelled(std::size_t trashed, std::size_t left)
{
    return fmt::format("되돌리기가 취소되었습니다: 파일 {}개를 휴지통으로 옮겼고, {}개는 아직 그대로입니다. 다시 "
                       "되돌리면 나머지를 옮깁니다.",
                       trashed, left);
}

// The spaces at both ends belong to the title and keep it clear of what is drawn next to it. The
// two titles below have them as well.
std::string_view folders_frame_title() noexcept
{
    return " 폴더 설정 ";
}

std::string_view progress_frame_title() noexcept
{
    return " 진행 상황 ";
}

std::string_view log_frame_title() noexcept
{
    return " 작업 로그 ";
}

std::string_view input_label() noexcept
{
    return "입력 폴더:";
}

std::string_view output_label() noexcept
{
    return "출력 폴더:";
}

std::string_view browse_button() noexcept
{
    return "찾아보기...";
}

// The label from browse_button does not say which folder it is for. This name and
// browse_output_name do, so the two choices can be told apart.
std::string_view browse_input_name() noexcept
{
    return "입력 폴더 찾아보기";
}

std::string_view browse_output_name() noexcept
{
    return "출력 폴더 찾아보기";
}

std::string_view browse_input_title() noexcept
{
    return "입력 폴더 선택";
}

std::string_view browse_output_title() noexcept
{
    return "출력 폴더 선택";
}

std::string relative_path_refused(std::string_view typed)
{
    return fmt::format("전체 경로를 입력해 주세요: {}", typed);
}

// The same words as summary_title_cancelled, but there they report an outcome and here they name
// an action. Keeping equal texts in separate functions lets one be reworded without changing the
// other.
std::string_view cancel_copy() noexcept
{
    return "작업 취소";
}

std::string_view skip_identical_option() noexcept
{
    return "같은 파일은 건너뛰기";
}

std::string_view skip_identical_hint() noexcept
{
    return "출력 폴더에 이미 같은 내용의 파일이 있으면 복사하지 않고 건너뜁니다.";
}

std::string_view verify_option() noexcept
{
    return "복사 후 확인";
}

std::string_view verify_hint() noexcept
{
    return "복사한 파일을 디스크에서 다시 읽어 원본과 비교한 뒤에 이름을 붙입니다.";
}

std::string_view system_folders_option() noexcept
{
    return "시스템 폴더도 검색";
}

std::string_view system_folders_hint() noexcept
{
    return "휴지통, 미리보기 이미지와 시스템 정보 폴더(예: $RECYCLE.BIN, .Trashes, .thumbnails, System Volume "
           "Information)도 검색합니다. 끄면 이런 폴더는 가져오지 않습니다.";
}

std::string_view current_file_label() noexcept
{
    return "처리 중인 파일:";
}

std::string_view search_count_title() noexcept
{
    return "검색 이미지";
}

std::string_view success_count_title() noexcept
{
    return "복사 성공";
}

std::string_view rename_count_title() noexcept
{
    return "이름 변경";
}

std::string_view skip_count_title() noexcept
{
    return "건너뜀";
}

std::string_view fail_count_title() noexcept
{
    return "복사 실패";
}

std::string_view failures_only() noexcept
{
    return "실패만 보기";
}

std::string_view save_log() noexcept
{
    return "로그 저장...";
}

std::string_view save_log_title() noexcept
{
    return "로그 저장";
}

std::string_view log_file_filter() noexcept
{
    return "텍스트 파일 (*.txt)";
}

std::string log_not_saved(std::string_view path, std::string_view cause)
{
    return fmt::format("로그를 저장하지 못했습니다: {} ({})", path, cause);
}

std::string_view log_hint() noexcept
{
    return "파일의 줄을 두 번 누르면 그 파일이 있는 폴더가 열립니다.";
}

std::string folder_of_line_missing(std::string_view path)
{
    return fmt::format("폴더가 더 이상 없습니다: {}", path);
}

std::string_view open_output_folder() noexcept
{
    return "출력 폴더 열기";
}

// The reason goes on a line of its own and may be a whole sentence, such as those from
// no_folder_opener, opener_failed and opener_not_started.
std::string output_folder_not_opened(std::string_view path, std::string_view reason)
{
    return fmt::format("출력 폴더를 열지 못했습니다: {}\n{}", path, reason);
}

std::string folder_not_opened(std::string_view path, std::string_view reason)
{
    return fmt::format("폴더를 열지 못했습니다: {}\n{}", path, reason);
}

std::string_view no_folder_opener() noexcept
{
    return "폴더를 보여 줄 파일 관리자가 없거나, 시스템이 요청을 거절했습니다.";
}

// Turns the exit code of a program that was started but failed into a sentence, and adds whatever
// the program said. The flag chooses between the wording for a file and for a folder. With code 1,
// a folder and "x" as its output, the result is "폴더를 여는 프로그램이 오류 코드 1로 끝났습니다. (x)". Call it for
// failures only, since 0 would be reported as an error code as well.
std::string opener_failed(int exit_code, std::string_view said, bool file)
{
    // The exit codes xdg-open documents.
    std::string why;
    switch (exit_code) {
    case 2: why = file ? "파일을 찾을 수 없습니다." : "폴더를 찾을 수 없습니다."; break;
    case 3: why = file ? "파일을 열 프로그램을 찾지 못했습니다." : "폴더를 보여 줄 프로그램을 찾지 못했습니다."; break;
    case 4: why = file ? "프로그램이 파일을 열지 못했습니다." : "파일 관리자가 폴더를 열지 못했습니다."; break;
    // Takes the codes without a sentence of their own, 1 among them, and shows the number so that
    // the cause can still be looked up.
    default: {
        const std::string_view opener = file ? "파일을 여는 프로그램" : "폴더를 여는 프로그램";
        // A negative value is not printed as a number: it is taken to mean that the program ended
        // abnormally, without an exit code worth showing.
        why = exit_code < 0 ? fmt::format("{}이 비정상적으로 끝났습니다.", opener)
                            : fmt::format("{}이 오류 코드 {}로 끝났습니다.", opener, exit_code);
        break;
    }
    }
    // A program that printed nothing would otherwise leave an empty pair of parentheses after the
    // sentence.
    if (!said.empty()) {
        why += fmt::format(" ({})", said);
    }
    return why;
}

// For a program that never ran. There is no exit code to explain then, so the cause of the failed
// start is given as text.
std::string opener_not_started(std::string_view program, std::string_view cause, bool file)
{
    return fmt::format("{}({})을 실행하지 못했습니다: {}", file ? "파일을 여는 프로그램" : "폴더를 여는 프로그램",
                       program, cause);
}

std::string_view open_record() noexcept
{
    return "작업 기록 열기";
}

std::string record_not_opened(std::string_view path, std::string_view reason)
{
    return fmt::format("작업 기록을 열지 못했습니다: {}\n{}", path, reason);
}

std::string record_missing(std::string_view path)
{
    return fmt::format("작업 기록 파일이 더 이상 없습니다: {}", path);
}

std::string_view no_file_opener() noexcept
{
    return "파일을 열 프로그램이 없거나, 시스템이 요청을 거절했습니다.";
}

std::string_view undo_last_run() noexcept
{
    return "마지막 작업 되돌리기";
}

std::string_view undo_hint() noexcept
{
    return "마지막 작업이 복사한 파일 가운데 그 뒤로 바뀌지 않은 파일을 휴지통으로 옮깁니다.";
}

std::string_view undo_question_title() noexcept
{
    return "되돌리기 확인";
}

// Asks even when the number of files to move is 0; whether the question is worth asking is for the
// caller to decide. The line about the folder appears only when the run created it, so that a
// folder which was there before is not mentioned as something to be removed.
std::string undo_question(std::size_t to_trash, std::size_t kept, bool folder_made)
{
    std::string text = fmt::format("마지막 작업을 되돌릴까요?\n\n"
                                   "휴지통으로 옮길 파일: {}개\n"
                                   "작업 후 바뀌었거나 옮겨져 그대로 둘 파일: {}개\n\n"
                                   "작업 전부터 있던 파일은 건드리지 않습니다.",
                                   to_trash, kept);
    // The text so far ends without a newline, so the added sentence has to start with one.
    if (folder_made) {
        text += "\n작업이 만든 출력 폴더는 비게 되면 함께 휴지통으로 옮깁니다.";
    }
    return text;
}

std::string_view undo_done_title() noexcept
{
    return "되돌리기 완료";
}

std::string_view undo_not_done_title() noexcept
{
    return "되돌리지 못함";
}

std::string_view undo_kept_heading() noexcept
{
    return "그대로 둔 파일:";
}

std::string more_lines(std::size_t count)
{
    return fmt::format("... 외 {}개", count);
}

std::string_view status_undoing() noexcept
{
    return "되돌리는 중...";
}

std::string_view status_undone() noexcept
{
    return "되돌림";
}

std::string_view plan_button() noexcept
{
    return "미리 보기";
}

std::string_view plan_hint() noexcept
{
    return "복사를 시작하면 할 일(파일마다 붙을 이름, 건너뛸 파일, 필요한 공간)을 아무것도 만들거나 쓰지 않고 로그에 "
           "보여 줍니다.";
}

std::string_view close_button() noexcept
{
    return "닫기";
}

std::string_view start_copy() noexcept
{
    return "복사 시작";
}

std::string images_found_for_plan(std::size_t count)
{
    return fmt::format("총 {}개의 이미지 파일을 발견했습니다.", count);
}

std::string_view plan_started() noexcept
{
    return "미리 보기: 복사를 시작하면 할 일을 보여 줍니다. 아무것도 복사하거나 만들지 않습니다.";
}

std::string output_folder_would_be_made(std::string_view path)
{
    return fmt::format("출력 폴더가 아직 없습니다. 복사를 시작하면 만듭니다: {}", path);
}

std::string planning(std::size_t number, std::size_t count)
{
    return fmt::format("미리 보는 중... ({}/{})", number, count);
}

std::string_view plan_done() noexcept
{
    return "미리 보기를 마쳤습니다. 아무것도 복사하지 않았습니다.";
}

std::string_view plan_cancelled() noexcept
{
    return "미리 보기가 취소되었습니다.";
}

std::string_view plan_title() noexcept
{
    return "미리 보기";
}

std::string_view plan_title_cancelled() noexcept
{
    return "미리 보기 취소";
}

// The sentence about files that cannot be copied is added only for a count above 0, so a plan
// without failures does not mention them.
std::string plan_opening(std::int64_t fail_count)
{
    if (fail_count > 0) {
        return fmt::format("복사를 시작하면 다음과 같이 됩니다. 파일 {}개는 복사하지 못합니다.", fail_count);
    }
    return "복사를 시작하면 다음과 같이 됩니다.";
}

std::string plan_lines(std::int64_t search_count, std::int64_t copy_count, std::int64_t rename_count,
                       std::int64_t skip_count, std::int64_t fail_count, std::string_view total_size,
                       std::string_view needed_space, std::string_view free_space)
{
    // As in summary_lines, the arguments fill the lines by position, and the five counts could be
    // swapped unnoticed. The sizes arrive as finished text. An empty free_space means that the
    // free space is not known, and the last line then reads "알 수 없음" instead of ending after the
    // colon.
    return fmt::format("검색된 이미지 수: {} 개\n"
                       "복사할 파일 수: {} 개\n"
                       "이름을 바꿀 파일 수: {} 개\n"
                       "건너뛸 파일 수: {} 개\n"
                       "실패할 파일 수: {} 개\n"
                       "복사할 총용량: {}\n"
                       "필요한 공간: {}\n"
                       "출력 드라이브의 남은 공간: {}",
                       search_count, copy_count, rename_count, skip_count, fail_count, total_size, needed_space,
                       free_space.empty() ? std::string_view("알 수 없음") : free_space);
}

// Takes the shortfall itself, already worked out and formatted, while space_short takes the needed
// and the free amount. Nothing is subtracted here.
std::string plan_space_short(std::string_view missing)
{
    return fmt::format("출력 드라이브의 공간이 부족합니다: {}가 더 필요합니다.", missing);
}

std::string_view plan_limits() noexcept
{
    return "미리 보기는 원본이 열리는지만 확인하고 아무것도 복사하지 않으므로, 읽거나 쓰는 중의 실패는 미리 알 수 "
           "없습니다.";
}

std::string_view status_plan_done() noexcept
{
    return "미리 보기 완료";
}

std::string_view same_files_title() noexcept
{
    return "이미 복사된 파일";
}

std::string same_files_question(std::size_t count)
{
    return fmt::format("출력 폴더에 이름과 크기가 같은 파일이 이미 {}개 있습니다. 같은 파일은 건너뛸까요?", count);
}

// Explains the three possible answers to same_files_question, one on each line. The first word of
// each line has to match the caption of the button it explains.
std::string_view same_files_answers() noexcept
{
    return "예: 내용이 같은 파일은 건너뛰고 새 파일만 복사합니다.\n"
           "아니요: 모두 복사합니다 (이름이 같으면 번호를 붙입니다).\n"
           "취소: 아무것도 복사하지 않습니다.";
}

// Puts the finding of same_files_question as a hint instead of a question, and names the option
// that would skip the files. If that option is renamed, this literal has to follow.
std::string same_files_hint(std::size_t count)
{
    return fmt::format("출력 폴더에 이름과 크기가 같은 파일이 이미 {}개 있습니다. 같은 파일을 건너뛰려면 "
                       "--skip-identical을 주십시오.",
                       count);
}

std::string space_short(std::string_view needed, std::string_view free)
{
    return fmt::format("출력 드라이브의 여유 공간이 부족합니다: 필요 {}, 여유 {}", needed, free);
}

std::string_view space_short_title() noexcept
{
    return "여유 공간 부족";
}

// Begins with the word that go_on returns, so the explanation and the button need to be reworded
// together.
std::string_view space_short_answers() noexcept
{
    return "계속하면 드라이브가 가득 찰 때 복사를 멈춥니다.";
}

std::string_view go_on() noexcept
{
    return "계속";
}

std::string_view stop() noexcept
{
    return "중지";
}

// Builds on space_short, so a change to that sentence shows here too. With "5 GB" needed and "2
// GB" free it reads "출력 드라이브의 여유 공간이 부족합니다: 필요 5 GB, 여유 2 GB (그래도 복사하려면 --no-space-check)".
std::string space_short_refused(std::string_view needed, std::string_view free)
{
    return fmt::format("{} (그래도 복사하려면 --no-space-check)", space_short(needed, free));
}

std::string_view status_asking() noexcept
{
    return "확인을 기다리는 중...";
}

// Free space that cannot be determined is not the same as too little of it: this only says that
// the check was left out. plan_lines shows the same situation as "알 수 없음".
std::string_view space_unknown() noexcept
{
    return "출력 드라이브의 여유 공간을 알 수 없어 확인하지 않았습니다.";
}

// For a run that ended before its first copy. stopped_for_space is for one that was stopped while
// already at work, and would wrongly suggest that some files may have been copied.
std::string_view stopped_before_copy_for_space() noexcept
{
    return "출력 드라이브의 여유 공간이 부족하여 복사하지 않았습니다.";
}

std::string_view cancelled_before_copy() noexcept
{
    return "복사를 시작하기 전에 작업이 취소되었습니다.";
}

} // namespace pelmora::messages
