#include "running_mark.hpp"

namespace pelmora::platform {

// A Linux package manager replaces files under a running program safely.
void mark_running() noexcept {}

} // namespace pelmora::platform
