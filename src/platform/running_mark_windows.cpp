#include "running_mark.hpp"

#include "win32.hpp"

namespace pelmora::platform {

void mark_running() noexcept
{
    // Never closed: Windows closes it when the process ends, however it ends.
    ::CreateMutexW(nullptr, FALSE, L"Global\\" PELMORA_RUNNING_MARK);
}

} // namespace pelmora::platform
