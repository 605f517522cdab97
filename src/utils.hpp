#pragma once
// Small helpers of the window: size text and opening a folder.

#include <cstdint>
#include <filesystem>
#include <string>

namespace pelmora {

/// A byte count as short text: "1023 Bytes", "1.50 KB", up to "TB".
std::string format_size(std::int64_t size_bytes);

/// "{percent:.1f}%" for `current` of `total`; "0.0%" when `total` is 0.
std::string format_percent(std::int64_t current, std::int64_t total);

/// Asks the desktop shell to show `dir_path` (relative to the current
/// directory when relative) in the file manager. True when the folder
/// exists and the shell took the request. Defined by the window's library.
bool open_directory(const std::filesystem::path& dir_path);

} // namespace pelmora
