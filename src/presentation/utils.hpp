#pragma once
// Texts of numbers that the window and the runner show: sizes, percentages
// and speeds.

#include <cstdint>
#include <string>

namespace pelmora {

/// A byte count as short text: "1023 Bytes", "1.50 KB", up to "TB".
std::string format_size(std::int64_t size_bytes);

/// "{percent:.1f}%" for a run's progress, which reads "100.0%" only when
/// `complete`: 99.96% of the bytes is "99.9%".
std::string format_progress_percent(double percent, bool complete);

/// A speed as short text: "512 B/s", "8.5 MB/s", "85 MB/s", up to "GB/s";
/// one decimal below 10.
std::string format_rate(double bytes_per_second);

} // namespace pelmora
