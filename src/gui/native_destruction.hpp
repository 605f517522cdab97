#pragma once
// A window whose native window is destroyed behind Qt's back (an X11 client
// destroying it, as a window manager's "kill" or xdotool windowclose can)
// gets no close event from Qt: the program would go on without a window.

#include <functional>

class QWidget;

namespace pelmora {

/// Calls `on_destroyed` once `window`'s native window has been destroyed by
/// someone other than Qt, for as long as `window` lives. Does nothing where
/// the platform cannot destroy a window from outside.
void watch_native_destruction(QWidget* window, std::function<void()> on_destroyed);

} // namespace pelmora
