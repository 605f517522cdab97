/*
 * Gives each kind of log line its fixed Korean label.
 */
#include "models.hpp"

namespace pelmora {

std::string_view label(LogType type) noexcept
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
    // Reached only by a value outside the enumerators; the label is then empty.
    return {};
}

} // namespace pelmora
