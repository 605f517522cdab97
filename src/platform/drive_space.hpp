#pragma once
// How much room a drive has left, and in what units it hands it out: what a
// run needs to tell before it writes anything whether its copies fit.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace pelmora::platform {

struct DriveSpace {
    /// Bytes this user may still write there (a quota or the blocks kept
    /// for the system already taken off).
    std::uint64_t free_bytes = 0;
    /// The drive's allocation unit (cluster) in bytes: every file takes a
    /// whole number of them, and a card formatted exFAT often uses 128 KiB.
    std::uint64_t allocation_unit = 1;
};

/// The space of the drive that holds `path`, or of the nearest folder above
/// it that exists, since an output folder is asked about before it is made;
/// nothing when the system cannot tell. Reads, creates nothing.
std::optional<DriveSpace> drive_space(const std::filesystem::path& path) noexcept;

/// The bytes a file of `size` bytes takes on a drive of `allocation_unit`:
/// rounded up to whole units (a unit of 0 counts as 1).
constexpr std::uint64_t allocated_size(std::uint64_t size, std::uint64_t allocation_unit) noexcept
{
    const std::uint64_t unit = allocation_unit == 0 ? 1 : allocation_unit;
    return (size / unit + (size % unit != 0 ? 1 : 0)) * unit;
}

} // namespace pelmora::platform
