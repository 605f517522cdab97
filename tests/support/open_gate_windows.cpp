// Windows has no way for a process to hold another's open in the kernel:
// every gate is unavailable, and the tests that need one skip with this.

#include "support/open_gate.hpp"

namespace pelmora::testing {

OpenGate::OpenGate(const std::filesystem::path& /*path*/, std::function<void()> on_open)
    : on_open_(std::move(on_open)),
      why_("no fanotify: holding an open of a file or folder in the kernel needs Linux's permission events")
{
}

OpenGate::~OpenGate() = default;

void OpenGate::listen() {}

HeldOpen::HeldOpen(const std::filesystem::path& path)
    : gate_(path, [this] {
          opened_.set_value();
          released_future_.wait();
      })
{
}

bool HeldOpen::wait_for_open(std::chrono::seconds limit)
{
    return opened_future_.wait_for(limit) == std::future_status::ready;
}

void HeldOpen::release()
{
    if (!released_once_.exchange(true)) {
        released_.set_value();
    }
}

} // namespace pelmora::testing
