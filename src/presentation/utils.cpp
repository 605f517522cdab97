/*
 * Turns sizes, percentages and speeds into short text, dividing sizes and speeds by 1024 per unit.
 */
#include "utils.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <string_view>

namespace pelmora {

std::string format_size(std::int64_t size_bytes)
{
    if (size_bytes < 0) {
        return "0 Bytes";
    }
    constexpr std::array<std::string_view, 5> kUnits{"Bytes", "KB", "MB", "GB", "TB"};
    auto value = static_cast<double>(size_bytes);
    std::size_t unit = 0;
    // 1536 becomes 1.5 after one step and reads "1.50 KB". The bound on `unit` keeps larger values
    // in the last unit.
    while (value >= 1024.0 && unit + 1 < kUnits.size()) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0) {
        return fmt::format("{} {}", size_bytes, kUnits[0]);
    }
    return fmt::format("{:.2f} {}", value, kUnits[unit]);
}

std::string format_progress_percent(double percent, bool complete)
{
    std::string text = fmt::format("{:.1f}%", std::clamp(percent, 0.0, 100.0));
    // Tested on the rounded text, because 99.96 is below 100 yet prints as "100.0%".
    if (!complete && text == "100.0%") {
        return "99.9%";
    }
    return text;
}

std::string format_rate(double bytes_per_second)
{
    constexpr std::array<std::string_view, 4> kUnits{"B/s", "KB/s", "MB/s", "GB/s"};
    double value = std::max(bytes_per_second, 0.0);
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < kUnits.size()) {
        value /= 1024.0;
        ++unit;
    }
    // From 9.95 on, one decimal would round up to "10.0"; 9.97 MB/s therefore reads "10 MB/s".
    if (unit > 0 && value < 9.95) {
        return fmt::format("{:.1f} {}", value, kUnits[unit]);
    }
    return fmt::format("{:.0f} {}", value, kUnits[unit]);
}

} // namespace pelmora
