/*
 * Turns byte counts and progress ratios into short display text, with fixed answers for negative
 * sizes and for totals that are not positive.
 */
#include "utils.hpp"

#include <array>
#include <fmt/format.h>
#include <string_view>

namespace pelmora {

std::string format_size(std::int64_t size_bytes)
{
    if (size_bytes < 0) {
        return "0 Bytes";
    }
    constexpr std::array<std::string_view, 5> units{"Bytes", "KB", "MB", "GB", "TB"};
    auto value = static_cast<double>(size_bytes);
    std::size_t unit = 0;
    // The unit stops at TB, so larger sizes only grow the number; 1536 is divided once and gives
    // "1.50 KB".
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0) {
        return fmt::format("{} {}", size_bytes, units[0]);
    }
    return fmt::format("{:.2f} {}", value, units[unit]);
}

std::string format_percent(std::int64_t current, std::int64_t total)
{
    if (total <= 0) {
        return "0.0%";
    }
    const double percent = static_cast<double>(current) / static_cast<double>(total) * 100.0;
    return fmt::format("{:.1f}%", percent);
}

} // namespace pelmora
