#pragma once
// A drive of the kinds users plug in (exFAT, NTFS, FAT32), made for one
// test: a sparse image file formatted by the file system's own tool,
// attached to a loop device and mounted through the file system's FUSE
// driver. Everything is undone when the object dies, also when the test
// failed half-way: unmount, detach the loop device.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelmora::faults {

namespace fs = std::filesystem;

enum class DriveFormat { ExFat, Ntfs, Fat32 };

class LoopDrive {
public:
    static constexpr std::uint64_t default_size = std::uint64_t{64} << 20;

    /// Builds the drive in `work_dir` (image, mount point, tool log). Throws
    /// when a tool is missing or cannot format the image; `unavailable` tells
    /// why instead when the machine has no FUSE, no loop devices, or refuses
    /// the mount, which are reasons to skip rather than to fail.
    LoopDrive(DriveFormat format, const fs::path& work_dir, std::uint64_t size_bytes = default_size);
    ~LoopDrive();
    LoopDrive(const LoopDrive&) = delete;
    LoopDrive& operator=(const LoopDrive&) = delete;

    [[nodiscard]] const std::optional<std::string>& unavailable() const noexcept { return unavailable_; }
    /// The mounted file system's top folder.
    [[nodiscard]] const fs::path& root() const noexcept { return mount_point_; }

private:
    /// Undo steps, run newest first when the drive dies. A member of its
    /// own so a constructor that throws half-way still runs those it added.
    class UndoSteps {
    public:
        UndoSteps() = default;
        ~UndoSteps();
        UndoSteps(const UndoSteps&) = delete;
        UndoSteps& operator=(const UndoSteps&) = delete;
        void add(std::function<void()> step) { steps_.push_back(std::move(step)); }

    private:
        std::vector<std::function<void()>> steps_;
    };

    fs::path mount_point_;
    std::optional<std::string> unavailable_;
    UndoSteps undo_;
};

} // namespace pelmora::faults
