#pragma once
// The image scan: every image file of a folder tree, breadth-first.

#include "cancel_flag.hpp"
#include "config.hpp"
#include "image_list.hpp"
#include "paths.hpp"
#include "task_channel.hpp"

#include <filesystem>
#include <vector>

namespace pelmora {

/// True when `child` is `parent` or lies anywhere below it, comparing the
/// lower-cased texts of the absolute, normalised paths component by
/// component. Links are not resolved. Never fails: a failure answers false.
bool is_same_or_subfolder(const std::filesystem::path& parent, const std::filesystem::path& child) noexcept;

/// Lists every file under `input_dir` whose lower-cased extension is in
/// `allowed_extensions`, folder by folder in breadth-first order and within
/// a folder in listing order. The output folder is never listed when the
/// walk meets it, under whatever path reaches it (an existing output folder
/// is recognised by its identity, a missing one by its text); an input
/// folder inside the output is walked in full. Folder links and reparse
/// points are never entered; no folder is listed twice. A folder that cannot be listed puts one `ERROR`
/// record on `channel` and the walk goes on. When `cancel_flag` is set the
/// walk stops before its next folder or entry and returns what it found.
ImageList scan_images(const std::filesystem::path& input_dir, const std::filesystem::path& output_dir,
                      const ExtensionSet& allowed_extensions, const CancelFlag& cancel_flag, TaskEventChannel& channel);

} // namespace pelmora
