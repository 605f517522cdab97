// Windows has no way for a process to hold another's open in the kernel:
// every gate is unavailable, and the tests that need one skip with this.

#include "open_gate.hpp"

namespace pelmora::testing {

OpenGate::OpenGate(const std::filesystem::path& /*path*/, std::function<void()> on_open)
    : on_open_(std::move(on_open)),
      why_("no fanotify: holding an open of a file or folder in the kernel needs Linux's permission events")
{
}

OpenGate::~OpenGate() = default;

void OpenGate::listen() {}

} // namespace pelmora::testing
