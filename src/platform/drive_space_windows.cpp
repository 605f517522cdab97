// The space of a drive on Windows: GetDiskFreeSpaceExW for the bytes this
// user may write, GetDiskFreeSpaceW on the volume's root for its clusters.

#include "drive_space.hpp"

#include "win32.hpp"

#include <string>

namespace pelmora::platform {

namespace {

// Sectors per cluster times bytes per sector, so 8 sectors of 512 bytes give 4096; nothing when
// either call fails.
std::optional<std::uint64_t> cluster_size(const std::filesystem::path& place)
{
    // Room for an added backslash and the closing null: "C:" becomes "C:\", 4 characters with the
    // null.
    std::wstring root(place.native().size() + 2, L'\0');
    if (::GetVolumePathNameW(place.c_str(), root.data(), static_cast<DWORD>(root.size())) == 0) {
        return std::nullopt;
    }
    DWORD sectors_per_cluster = 0;
    DWORD bytes_per_sector = 0;
    DWORD free_clusters = 0;
    DWORD clusters = 0;
    if (::GetDiskFreeSpaceW(root.c_str(), &sectors_per_cluster, &bytes_per_sector, &free_clusters, &clusters) == 0) {
        return std::nullopt;
    }
    return std::uint64_t{sectors_per_cluster} * bytes_per_sector;
}

} // namespace

std::optional<DriveSpace> drive_space(const std::filesystem::path& path) noexcept
{
    // Path copies and the root buffer allocate, and an exception leaving a noexcept function would
    // end the process.
    try {
        std::filesystem::path place = path;
        for (;;) {
            ULARGE_INTEGER available{};
            if (::GetDiskFreeSpaceExW(place.c_str(), &available, nullptr, nullptr) != 0) {
                // An unknown cluster size still leaves the free bytes usable: with a unit of 1,
                // allocated_size rounds nothing up.
                const std::uint64_t unit = cluster_size(place).value_or(1);
                return DriveSpace{available.QuadPart, unit == 0 ? 1 : unit};
            }
            const DWORD error = ::GetLastError();
            // Only a missing place sends the search upwards. At a root, parent_path gives the same
            // path again, so the loop must stop there.
            if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_DIRECTORY) ||
                !place.has_relative_path()) {
                return std::nullopt;
            }
            place = place.parent_path();
        }
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace pelmora::platform
