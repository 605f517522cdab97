// X11 and Wayland desktops: the window needs a display server named in the
// environment, unless another Qt platform (offscreen, vnc...) was chosen.

#include "display_check.hpp"

#include "messages.hpp"

#include <cstdlib>
#include <string_view>

namespace pelmora {

namespace {

bool is_set(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

std::optional<std::string> missing_display_message()
{
    const char* requested = std::getenv("QT_QPA_PLATFORM");
    const std::string_view platform = requested == nullptr ? std::string_view{} : std::string_view{requested};
    const bool wants_x11 = platform.empty() || platform.starts_with("xcb");
    const bool wants_wayland = platform.empty() || platform.starts_with("wayland");
    if (!wants_x11 && !wants_wayland) {
        return std::nullopt;
    }
    if ((wants_x11 && is_set("DISPLAY")) || (wants_wayland && is_set("WAYLAND_DISPLAY"))) {
        return std::nullopt;
    }
    return "pelmora: " + std::string(messages::no_display());
}

} // namespace pelmora
