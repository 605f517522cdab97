#pragma once
// The image scan: every image file of a folder tree, breadth-first.

#include "cancel_flag.hpp"
#include "config.hpp"
#include "image_list.hpp"
#include "paths.hpp"
#include "source_tree.hpp"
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
/// points are never entered, nor is a folder that has become one by the time
/// its turn comes; no folder is listed twice. A folder that cannot
/// be listed puts one `ERROR` record on `channel`, counts in the result's
/// `unreadable_folder_count`, and the walk goes on. When `cancel_flag` is set the
/// walk stops before its next folder or entry and returns what it found.
ImageList scan_images(const std::filesystem::path& input_dir, const std::filesystem::path& output_dir,
                      const ExtensionSet& allowed_extensions, const CancelFlag& cancel_flag, TaskEventChannel& channel);

/// How many folders a walk holds open at most while subfolders of them wait
/// for their turn. Breadth-first leaves many such folders behind in a wide
/// tree; past the limit a folder is opened again from its nearest held
/// ancestor when its subfolders' turn comes.
inline constexpr std::size_t kHeldFolders = 256;

/// `scan_images` over the tree that `tree` holds open, which names the
/// folders and files found as `tree.path()` does. Every folder is opened
/// from its parent's handle and never through a link: a folder that has
/// become a link (or a file) by the time its turn comes is not readable, and
/// gets its `ERROR` record. At most `held_folders` folders are held open at
/// once besides the top.
ImageList scan_images(const SourceTree& tree, const std::filesystem::path& output_dir,
                      const ExtensionSet& allowed_extensions, const CancelFlag& cancel_flag, TaskEventChannel& channel,
                      std::size_t held_folders = kHeldFolders);

/// Reads the size of each file of `images`, found in `tree`, into the list
/// (links followed): once, after the search, which reads none, so that the
/// run can count its progress in bytes. Each through its folder's open
/// handle, as the copy opens it. A size that cannot be read counts as 0.
/// Stops early, the rest left at 0, when `cancel_flag` is set.
void read_image_sizes(const SourceTree& tree, ImageList& images, const CancelFlag& cancel_flag);

} // namespace pelmora
