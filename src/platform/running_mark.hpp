#pragma once
// A mark that the program is running, where its installer and uninstaller
// look before they replace or remove its files.

namespace pelmora::platform {

/// Marks the program as running until it ends: on Windows a named mutex
/// (named by PELMORA_RUNNING_MARK, in the namespace every session shares,
/// so the uninstaller sees another user's Pelmora too); nothing where no
/// installer looks. Call once, first thing in `main`. A mark that cannot be
/// made (another user's is there) changes nothing for the program.
void mark_running() noexcept;

} // namespace pelmora::platform
