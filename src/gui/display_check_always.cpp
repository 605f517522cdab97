// Windows and macOS: the desktop is always there for a program started by
// the user, so there is nothing to check.

#include "display_check.hpp"

namespace pelmora {

std::optional<std::string> missing_display_message()
{
    return std::nullopt;
}

} // namespace pelmora
