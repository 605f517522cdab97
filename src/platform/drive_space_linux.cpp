// The space of a drive on Linux: statvfs.

#include "drive_space.hpp"

#include <cerrno>
#include <sys/statvfs.h>

namespace pelmora::platform {

std::optional<DriveSpace> drive_space(const std::filesystem::path& path) noexcept
{
    std::filesystem::path place = path;
    for (;;) {
        struct statvfs info {};
        if (::statvfs(place.c_str(), &info) == 0) {
            if (info.f_blocks == 0) {
                // A drive of no blocks at all does not tell: a FUSE server
                // without statfs (fusefat) answers zeros.
                return std::nullopt;
            }
            // f_frsize is the unit blocks are counted in, and on FAT and
            // exFAT (kernel or FUSE) the cluster a file takes whole.
            const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
            return DriveSpace{static_cast<std::uint64_t>(info.f_bavail) * unit, unit == 0 ? 1 : unit};
        }
        if ((errno != ENOENT && errno != ENOTDIR) || !place.has_relative_path()) {
            return std::nullopt;
        }
        place = place.parent_path();
    }
}

} // namespace pelmora::platform
