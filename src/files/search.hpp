#pragma once
// The image scan: every image file of a folder tree, breadth-first.

#include "cancel_flag.hpp"
#include "config.hpp"
#include "image_list.hpp"
#include "paths.hpp"
#include "source_tree.hpp"
#include "task_channel.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace pelmora {

/// True when `child` is `parent` or lies anywhere below it, comparing the
/// lower-cased texts of the absolute, normalised paths component by
/// component. Links are not resolved. Never fails: a failure answers false.
bool is_same_or_subfolder(const std::filesystem::path& parent, const std::filesystem::path& child) noexcept;

/// Whether a scan lists the folders the system keeps for itself
/// (trash, generated thumbnails, indexes; `LeftOut` names them), wherever
/// they are in the tree. An input folder that is itself one is listed.
enum class SystemFolders : std::uint8_t {
    LeftOut, ///< not listed, and counted
    Scanned, ///< scanned as any other folder
};

/// Lists every file under `input_dir` whose lower-cased extension is in
/// `allowed_extensions`, folder by folder in breadth-first order and within
/// a folder by name: by `name_key`, two names of one key by their bytes in
/// UTF-8, whatever order the drive lists them in. The output folder is never
/// listed when the walk meets it, under whatever path reaches it: a folder
/// is left out when the output's path, looked up then, leads to it (by its
/// identity), so a missing output leaves nothing out; an input folder
/// inside the output is walked in full. Folder links and reparse points are
/// never entered, nor is a folder that has become one by the time its turn
/// comes, and a link to a folder is never taken, whatever its name; no
/// folder is listed twice. macOS's AppleDouble files ("._" and their magic
/// number) are never taken, and with `SystemFolders::LeftOut` neither are
/// the system's own folders; the result's `left_out` counts both. A folder
/// that cannot be listed, and an entry whose kind cannot be told, put one
/// `ERROR` record on `channel` and count in the result's
/// `unreadable_folder_count`; the walk goes on. When `cancel_flag` is set
/// the walk stops before its next folder or entry and returns what it found.
ImageList scan_images(const std::filesystem::path& input_dir, const std::filesystem::path& output_dir,
                      const ExtensionSet& allowed_extensions, const CancelFlag& cancel_flag, TaskEventChannel& channel,
                      SystemFolders system_folders = SystemFolders::LeftOut);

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
                      SystemFolders system_folders = SystemFolders::LeftOut, std::size_t held_folders = kHeldFolders);

} // namespace pelmora
