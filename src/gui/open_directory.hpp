#pragma once
// Showing a folder in the desktop's file manager, and opening a file with
// the desktop's default program for it.

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <string>

class QUrl;

namespace pelmora {

/// Told why the desktop did not show a folder (or open a file), once it is known.
using OpenFailed = std::function<void(const std::string& reason)>;

/// What the desktop is asked to open, as its failures name it.
enum class Opened { Folder, File };

/// Asks the desktop shell to show `dir_path` (relative to the current
/// directory when relative) in the file manager. True when the folder
/// exists and the shell took the request. Where the shell's opener is a
/// program of its own (xdg-open), whether it managed is known only when it
/// ends: then `failed` is told why it did not.
bool open_directory(const std::filesystem::path& dir_path, const OpenFailed& failed = {});

/// Asks the desktop to open the file `file_path` with its default program
/// for it, as a double click in the file manager would. True when the file
/// exists and the shell took the request; `failed` as for `open_directory`.
bool open_file(const std::filesystem::path& file_path, const OpenFailed& failed = {});

/// Runs the opener `program` with `arguments` and calls `failed` when it
/// cannot start or ends with an error. The program is never waited for nor
/// ended: a file manager it became stays open after the window closes.
void run_opener(const QString& program, const QStringList& arguments, const OpenFailed& failed,
                Opened what = Opened::Folder);

/// How each system hands the `url` of a folder or a file on
/// (open_directory_*.cpp).
bool show_in_file_manager(const QUrl& url, const OpenFailed& failed, Opened what);

} // namespace pelmora
