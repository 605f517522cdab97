#pragma once
// Texts of numbers that the window and the runner show: sizes and percentages.

#include <cstdint>
#include <string>

namespace pelmora {

/// A byte count as short text: "1023 Bytes", "1.50 KB", up to "TB".
std::string format_size(std::int64_t size_bytes);

/// "{percent:.1f}%" for `current` of `total`; "0.0%" when `total` is 0.
std::string format_percent(std::int64_t current, std::int64_t total);

} // namespace pelmora
