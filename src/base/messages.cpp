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

std::string_view search_started() noexcept
{
    return "이미지 검색을 시작합니다.";
}

std::string_view searching() noexcept
{
    return "이미지 검색 중...";
}

std::string_view cancelled_during_search() noexcept
{
    return "작업이 사용자에 의해 취소되었습니다.";
}

std::string search_failed(std::string_view cause)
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

std::string copying(std::size_t number, std::size_t count)
{
    return fmt::format("복사 중... ({}/{})", number, count);
}

std::string copied(std::string_view source, std::string_view target)
{
    return fmt::format("{} \u2192 {}", source, target);
}

std::string skipped(std::string_view source, std::string_view same_as)
{
    return fmt::format("건너뜀: {} (같은 파일: {})", source, same_as);
}

std::string copy_failed(std::string_view source, std::string_view cause)
{
    return fmt::format("파일 복사 실패: {} ({})", source, cause);
}

std::string names_not_flushed(std::string_view cause)
{
    return fmt::format("출력 폴더의 파일 이름을 디스크에 기록하지 못했습니다: {}", cause);
}

std::string_view copy_completed() noexcept
{
    return "복사 작업이 완료되었습니다.";
}

std::string_view copy_cancelled() noexcept
{
    return "복사 작업이 취소되었습니다.";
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

std::string folder_not_searched(std::string_view path, std::string_view cause)
{
    return fmt::format("폴더 검색 오류: {} ({})", path, cause);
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
