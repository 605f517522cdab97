// Windows and macOS: no other program destroys this program's windows
// without ending the program, so there is nothing to watch.

#include "native_destruction.hpp"

namespace pelmora {

void watch_native_destruction(QWidget* /*window*/, std::function<void()> /*on_destroyed*/) {}

} // namespace pelmora
