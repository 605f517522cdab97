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

std::string log_not_written(std::string_view cause)
{
    return fmt::format("로그를 쓰지 못했습니다 ({})", cause);
}

} // namespace pelmora::messages
