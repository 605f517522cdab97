#include "system_text.hpp"

#include "fs.hpp"

#include "win32.hpp"

#include <string_view>

namespace pelmora::platform {

SystemText system_text(std::error_code code)
{
    if (code.category() != std::system_category()) {
        // An errno value: the C runtime's English text.
        return {code.message(), false};
    }
    // FormatMessageW, not the narrow text of std::error_code::message, which
    // comes in the ANSI code page rather than UTF-8.
    wchar_t* buffer = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(code.value()), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        return {code.message(), true};
    }
    std::wstring_view text(buffer, length);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.remove_suffix(1);
    }
    if (!text.empty() && text.back() == L'.') {
        text.remove_suffix(1);
    }
    SystemText result{to_utf8(text), true};
    ::LocalFree(buffer);
    return result;
}

std::optional<int> errno_value(std::error_code code) noexcept
{
    if (code.category() == std::generic_category()) {
        return code.value();
    }
    return std::nullopt;
}

} // namespace pelmora::platform
