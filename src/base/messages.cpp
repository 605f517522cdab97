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

std::string record_not_written(std::string_view path, std::string_view cause)
{
    return fmt::format("작업 기록을 쓰지 못했습니다: {} ({})", path, cause);
}

std::string record_exists(std::string_view path)
{
    return fmt::format("작업 기록 파일이 이미 있습니다: {}", path);
}

std::string record_written(std::string_view path)
{
    return fmt::format("작업 기록: {}", path);
}

std::string record_unreadable(std::string_view path, std::string_view cause)
{
    return fmt::format("작업 기록을 읽을 수 없습니다: {} ({})", path, cause);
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

std::string undo_done(std::size_t trashed, std::size_t kept)
{
    return fmt::format("되돌리기를 마쳤습니다: 파일 {}개를 휴지통으로 옮겼고, {}개는 그대로 두었습니다.", trashed,
                       kept);
}

} // namespace pelmora::messages
