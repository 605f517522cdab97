#pragma once
// The desktop's trash: where a file goes that the user may still want back.
// Linux follows the freedesktop.org Trash specification; Windows uses the
// Recycle Bin. Nothing here ever deletes a file.

#include <filesystem>
#include <system_error>

namespace pelmora::platform {

/// The trash folder that takes `path` (a file or a folder, never followed
/// if it is a link), made where the desktop's rules allow: on Linux the
/// home trash ($XDG_DATA_HOME/Trash) for a file on the home's file system,
/// else the trash at the top of the file's mount, `$topdir/.Trash/$uid`
/// where `.Trash` is a real folder with the sticky bit, else
/// `$topdir/.Trash-$uid` (mode 0700); on Windows the drive's Recycle Bin,
/// which only fixed drives have. With `ec` set, no trash takes it.
std::filesystem::path trash_folder_for(const std::filesystem::path& path, std::error_code& ec);

/// Moves `path` into the trash that `trash_folder_for` names, with what it
/// takes to put it back: on Linux a `.trashinfo` file created first (never
/// replacing one) that holds the original path, percent-encoded (relative
/// to the mount's top for a mount's trash), and the deletion date. On
/// failure `ec` is set and `path` stays where it is.
void move_to_trash(const std::filesystem::path& path, std::error_code& ec);

} // namespace pelmora::platform
