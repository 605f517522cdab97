// The catalogue's names for the causes of failure, as the records show them.

#include "messages.hpp"

#include "system_text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fmt/format.h>
#include <system_error>

#ifdef _WIN32
#include "win32.hpp"
#endif

namespace pelmora {
namespace {

/// Every common cause gets its Korean name with the system's own text after
/// it; any other cause keeps the system's text alone.
TEST(FailureCause, CommonCausesAreNamedInKoreanBeforeTheSystemsText)
{
    struct Row {
        int error;
        const char* name; ///< nullptr: a cause without a name of its own
        const char* linux_text;
    };
    const Row rows[] = {
        {ENOSPC, "공간 부족", "No space left on device"},
#ifdef EDQUOT
        {EDQUOT, "디스크 할당량 초과", "Disk quota exceeded"},
#endif
        {EROFS, "읽기 전용 드라이브", "Read-only file system"},
        {EACCES, "접근 권한 없음", "Permission denied"},
        {EPERM, "접근 권한 없음", "Operation not permitted"},
        {ENAMETOOLONG, "이름이 너무 김", "File name too long"},
        {EINVAL, "사용할 수 없는 이름", "Invalid argument"},
        {EILSEQ, "사용할 수 없는 이름", "Invalid or incomplete multibyte or wide character"},
        {ENOTCONN, "연결 끊김", "Transport endpoint is not connected"},
        {EIO, "입출력 오류", "Input/output error"},
        {EISDIR, "파일이 아니라 폴더임", "Is a directory"},
        {ENOTDIR, "폴더가 아님", "Not a directory"},
        {ENOENT, "찾을 수 없음", "No such file or directory"},
        {ELOOP, "순환 링크", "Too many levels of symbolic links"},
        {EMFILE, "열린 파일이 너무 많음", "Too many open files"},
        {ENFILE, "열린 파일이 너무 많음", "Too many open files in system"},
        {ETIMEDOUT, nullptr, "Connection timed out"},
        {EXDEV, nullptr, "Invalid cross-device link"},
    };
    for (const Row& row : rows) {
        const std::error_code code(row.error, std::generic_category());
        SCOPED_TRACE(row.linux_text);
#ifdef __linux__
        const std::string system = row.linux_text;
#else
        const std::string system = platform::system_text(code).text;
#endif
        const std::string expected = row.name == nullptr ? system : fmt::format("{} ({})", row.name, system);
        EXPECT_EQ(messages::failure_cause(code), expected);
#ifndef _WIN32
        // errno values come in either category on POSIX.
        EXPECT_EQ(messages::failure_cause(std::error_code(row.error, std::system_category())), expected);
#endif
    }
}

/// Windows describes its own errors in the user's language already: the
/// record shows that text alone, one line without its closing full stop.
TEST(FailureCause, WindowsSystemTextStandsAlone)
{
#ifndef _WIN32
    GTEST_SKIP() << "Windows' own error codes";
#else
    for (const DWORD error : {ERROR_DISK_FULL, ERROR_ACCESS_DENIED, ERROR_INVALID_NAME, ERROR_WRITE_PROTECT}) {
        const std::error_code code(static_cast<int>(error), std::system_category());
        const std::string text = messages::failure_cause(code);
        SCOPED_TRACE(text);
        EXPECT_EQ(text, platform::system_text(code).text);
        EXPECT_TRUE(platform::system_text(code).in_users_language);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        EXPECT_NE(text.back(), '.');
    }
#endif
}

/// xdg-open's documented exit codes, each with what it said after it, for
/// a folder it was to show and for a file it was to open.
TEST(OpenerFailed, EachExitCodeSaysWhy)
{
    struct Row {
        int exit_code;
        std::string_view said;
        std::string_view text;
        bool file = false;
    };
    const Row rows[] = {
        {2, "", "폴더를 찾을 수 없습니다."},
        {3, "xdg-open: no method available",
         "폴더를 보여 줄 프로그램을 찾지 못했습니다. (xdg-open: no method available)"},
        {4, "", "파일 관리자가 폴더를 열지 못했습니다."},
        {1, "", "폴더를 여는 프로그램이 오류 코드 1로 끝났습니다."},
        {-1, "", "폴더를 여는 프로그램이 비정상적으로 끝났습니다."},
        {2, "", "파일을 찾을 수 없습니다.", true},
        {3, "xdg-open: no method available", "파일을 열 프로그램을 찾지 못했습니다. (xdg-open: no method available)",
         true},
        {4, "", "프로그램이 파일을 열지 못했습니다.", true},
        {1, "", "파일을 여는 프로그램이 오류 코드 1로 끝났습니다.", true},
        {-1, "", "파일을 여는 프로그램이 비정상적으로 끝났습니다.", true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(messages::opener_failed(row.exit_code, row.said, row.file), row.text) << row.exit_code;
    }
}

/// The status line's counts are grouped; the time left is rounded to what
/// an estimate is worth.
TEST(StatusTexts, CountsGroupedAndTimeLeftRounded)
{
    EXPECT_EQ(messages::copying(1234, 20005), "복사 중... (1,234/20,005)");
    EXPECT_EQ(messages::scan_progress(1234, 5678), "이미지 검색 중... 폴더 1,234개, 이미지 5,678개");
    const std::pair<std::int64_t, std::string_view> rows[] = {
        {0, "약 5초 남음"},  {12, "약 15초 남음"},   {56, "약 1분 남음"},     {89, "약 1분 남음"},
        {90, "약 2분 남음"}, {3569, "약 59분 남음"}, {3570, "약 1시간 남음"}, {3900, "약 1시간 5분 남음"},
    };
    for (const auto& [seconds, text] : rows) {
        EXPECT_EQ(messages::time_left(seconds), text) << seconds;
    }
}

} // namespace
} // namespace pelmora
