#pragma once
// Whether the window can be shown at all, asked before the toolkit starts,
// so that a missing display ends in one clear line instead of an abort.

#include <optional>
#include <string>

namespace pelmora {

/// A one-line message for the user when no display can be reached;
/// nothing when the window can be shown.
std::optional<std::string> missing_display_message();

} // namespace pelmora
