#include "std_streams.hpp"

#include "win32.hpp"

#include <fcntl.h>
#include <io.h>

namespace pelmora::platform {

namespace {

/// True when `handle` is a value that names no open handle of this process:
/// one the parent passed without letting it be inherited, or closed since.
/// Such a value is handed out again to the next file opened. NULL (the
/// window program's streams, a console program without them) never is.
bool is_stale(HANDLE handle) noexcept
{
    // -2: the C runtime's mark of a stream without a console.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || handle == reinterpret_cast<HANDLE>(-2)) {
        return false;
    }
    DWORD flags = 0;
    return !::GetHandleInformation(handle, &flags) && ::GetLastError() == ERROR_INVALID_HANDLE;
}

} // namespace

void open_missing_standard_streams() noexcept
{
    constexpr DWORD kStreams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int fd = 0; fd < 3; ++fd) {
        // The C runtime copied the process's standard handles into its
        // descriptors 0 to 2 before `main`; the program writes through those.
        const auto crt_handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
        const HANDLE std_handle = ::GetStdHandle(kStreams[fd]);
        if (!is_stale(crt_handle) && !is_stale(std_handle)) {
            continue;
        }
        const int null_fd = ::_open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (null_fd < 0) {
            continue;
        }
        if (null_fd != fd) {
            ::_dup2(null_fd, fd);
            ::_close(null_fd);
        }
        ::SetStdHandle(kStreams[fd], reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
    }
}

} // namespace pelmora::platform
