#pragma once
// The output folder of a run: created when missing, held open by its handle
// and locked from the run's start to its end, and the names already in it
// listed once. What goes wrong comes back as the message the run ends on.

#include "copier.hpp"
#include "fs.hpp"
#include "identical.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace pelmora {

/// Holds and locks the output folder `path` when it is there already, so
/// that a second run into it is refused before its scan, not after.
/// Nothing when it is held now, or when it cannot be opened (then
/// `prepare_output_folder` says why); the message when another run holds
/// it.
std::optional<std::string> hold_existing_output_folder(platform::OutputFolder& folder,
                                                       const std::filesystem::path& path);

/// Creates the output folder `path` and the folders above it, unless
/// `folder` holds it already, then holds and locks it: from here on every
/// file of the folder is reached through `folder`. Nothing when it is held;
/// the message when it could not be created or opened, or another run holds
/// it. `created` tells whether the run made the folder.
std::optional<std::string> prepare_output_folder(platform::OutputFolder& folder, const std::filesystem::path& path,
                                                 bool& created);

/// When the copies into `folder` go to the disk: together where one flush
/// reaches them all, each by itself where it cannot, never when the run
/// is not `durable`.
CopyFlush copy_flush_for(const platform::OutputFolder& folder, bool durable);

/// The names of the files already in `folder`, by their `name_key`. A link
/// counts when it leads to a file; a listing that fails part way keeps what
/// it read and reports the failure in `ec`. With `identical`, every file is
/// also taken into its index, the one look at it that this takes serving
/// both.
///
/// With `removed_temporaries`, the run holds the folder's lock, so no other
/// run of this machine writes there: every regular file whose name is a
/// copy's temporary one (`is_temporary_name`), left by a run that was
/// killed, is removed instead of counting as a name, and counted there;
/// every other name is left alone. Where the lock keeps out this machine's
/// runs alone (`OutputFolder::locks_this_machine_only`), only those left
/// untouched for `kTemporaryAbandonedAfter` go: another machine's run may
/// be writing the others.
ExistingNames names_in_output(const platform::OutputFolder& folder, IdenticalFiles* identical, std::error_code& ec,
                              std::size_t* removed_temporaries = nullptr);

/// How long a temporary file on a drive shared with other machines goes
/// unchanged before it counts as left behind.
inline constexpr std::chrono::hours kTemporaryAbandonedAfter{1};

} // namespace pelmora
