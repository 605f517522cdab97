#pragma once
// Showing a folder in the desktop's file manager.

#include <filesystem>

namespace pelmora {

/// Asks the desktop shell to show `dir_path` (relative to the current
/// directory when relative) in the file manager. True when the folder
/// exists and the shell took the request.
bool open_directory(const std::filesystem::path& dir_path);

} // namespace pelmora
