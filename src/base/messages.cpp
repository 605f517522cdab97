#include "messages.hpp"

#include "system_text.hpp"

#include <cerrno>
#include <fmt/format.h>

namespace pelmora::messages {

namespace {

struct CauseName {
    int error; ///< an errno value
    std::string_view name;
};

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

std::optional<std::string_view> cause_name(std::error_code code) noexcept
{
    const std::optional<int> error = platform::errno_value(code);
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

std::string failure_cause(std::error_code code)
{
    platform::SystemText system = platform::system_text(code);
    if (!system.in_users_language) {
        if (const std::optional<std::string_view> name = cause_name(code)) {
            return fmt::format("{} ({})", *name, system.text);
        }
    }
    return std::move(system.text);
}

std::string output_folder_deleted(std::string_view path)
{
    return fmt::format("출력 폴더가 삭제되었습니다: {}", path);
}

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

std::string output_not_a_folder(std::string_view path)
{
    return fmt::format("출력 경로가 폴더가 아닙니다: {}", path);
}

std::string log_not_written(std::string_view cause)
{
    return fmt::format("로그를 쓰지 못했습니다 ({})", cause);
}

std::string relative_path_refused(std::string_view typed)
{
    return fmt::format("전체 경로를 입력해 주세요: {}", typed);
}

std::string_view browse_input_name() noexcept
{
    return "입력 폴더 찾아보기";
}

std::string_view browse_output_name() noexcept
{
    return "출력 폴더 찾아보기";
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

std::string opener_failed(int exit_code, std::string_view said)
{
    // The exit codes xdg-open documents.
    std::string why;
    switch (exit_code) {
    case 2: why = "폴더를 찾을 수 없습니다."; break;
    case 3: why = "폴더를 보여 줄 프로그램을 찾지 못했습니다."; break;
    case 4: why = "파일 관리자가 폴더를 열지 못했습니다."; break;
    default:
        why = exit_code < 0 ? std::string("폴더를 여는 프로그램이 비정상적으로 끝났습니다.")
                            : fmt::format("폴더를 여는 프로그램이 오류 코드 {}로 끝났습니다.", exit_code);
        break;
    }
    if (!said.empty()) {
        why += fmt::format(" ({})", said);
    }
    return why;
}

std::string opener_not_started(std::string_view program, std::string_view cause)
{
    return fmt::format("폴더를 여는 프로그램({})을 실행하지 못했습니다: {}", program, cause);
}

} // namespace pelmora::messages
