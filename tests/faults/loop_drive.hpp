#pragma once
// A drive of the kinds users plug in (exFAT, NTFS, FAT32), made for one
// test: a sparse image file formatted by the file system's own tool,
// attached to a loop device and mounted through the file system's FUSE
// driver; or an ext4 disk, mounted by the kernel. Everything is undone when
// the object dies, also when the test failed half-way: unmount, detach the
// loop device.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelmora::faults {

namespace fs = std::filesystem;

enum class DriveFormat { ExFat, Ntfs, Fat32, Ext4 };

class LoopDrive {
public:
    static constexpr std::uint64_t default_size = std::uint64_t{64} << 20;

    /// Builds the drive in `work_dir` (image, mount point, tool log). Throws
    /// when a tool is missing or cannot format the image; `unavailable` tells
    /// why instead when the machine has no FUSE, no loop devices, or refuses
    /// the mount, which are reasons to skip rather than to fail.
    LoopDrive(DriveFormat format, const fs::path& work_dir, std::uint64_t size_bytes = default_size);
    /// Mounts the ext4 image `image` (a copy of a drive's) on `work_dir`/mnt,
    /// read-only unless told otherwise, as the system would after a
    /// restart: its journal is replayed into the image first.
    LoopDrive(fs::path image, const fs::path& work_dir, bool read_only = true);
    ~LoopDrive();
    LoopDrive(const LoopDrive&) = delete;
    LoopDrive& operator=(const LoopDrive&) = delete;

    [[nodiscard]] const std::optional<std::string>& unavailable() const noexcept { return unavailable_; }
    /// The mounted file system's top folder.
    [[nodiscard]] const fs::path& root() const noexcept { return mount_point_; }
    /// The image file behind the drive: what has reached its disk.
    [[nodiscard]] const fs::path& image() const noexcept { return image_; }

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

    /// Attaches `image_` to a loop device and mounts it on `mount_point_`.
    void attach_and_mount(DriveFormat format, const fs::path& log, bool read_only);

    fs::path mount_point_;
    fs::path image_;
    std::optional<std::string> unavailable_;
    UndoSteps undo_;
};

/// What `e2fsck -fn` says of the ext4 image `image` (checked without a
/// change): its exit status (0: clean) and its output.
std::pair<int, std::string> check_ext4(const fs::path& image, const fs::path& log);

} // namespace pelmora::faults
