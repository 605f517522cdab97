// The same on every system: an open held by the gate until released.

#include "open_gate.hpp"

namespace pelmora::testing {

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
