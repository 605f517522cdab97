#include "loop_drive.hpp"

#include "fault_support.hpp"
#include "test_support.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace pelmora::faults {

namespace {

struct ToolRun {
    int exit_code = -1;
    std::string output; ///< stdout and stderr together
};

/// Where `name` is installed: the PATH first, then the system folders that
/// a non-login root shell may lack (mkfs.exfat and losetup live in sbin).
fs::path find_tool(const std::string& name)
{
    std::vector<std::string> dirs;
    if (const char* path = std::getenv("PATH")) {
        std::istringstream entries(path);
        for (std::string dir; std::getline(entries, dir, ':');) {
            dirs.push_back(dir);
        }
    }
    for (const char* dir : {"/usr/local/sbin", "/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        dirs.emplace_back(dir);
    }
    for (const auto& dir : dirs) {
        fs::path candidate = fs::path(dir) / name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    throw std::runtime_error(name + " is not installed (scripts/install-deps installs it)");
}

/// Runs a tool to its end with its output going to `log`. The FUSE drivers
/// fork a daemon that outlives the call: a file rather than a pipe, so no
/// reader waits for that daemon to close its end.
ToolRun run_tool(std::vector<std::string> args, const fs::path& log)
{
    args[0] = find_tool(args[0]).string();
    std::vector<char*> argv = pelmora::testing::exec_arguments(args);
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDONLY);
        const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (null_fd < 0 || log_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(log_fd, STDOUT_FILENO) < 0 ||
            ::dup2(log_fd, STDERR_FILENO) < 0) {
            ::_exit(125);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "waitpid");
        }
    }
    ToolRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(log, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    run.output = text.str();
    return run;
}

std::string describe(const std::vector<std::string>& args, const ToolRun& run)
{
    std::string command;
    for (const auto& arg : args) {
        command += (command.empty() ? "" : " ") + arg;
    }
    return command + " (exit " + std::to_string(run.exit_code) + "): " + run.output;
}

std::vector<std::string> format_command(DriveFormat format, const fs::path& image)
{
    switch (format) {
    case DriveFormat::ExFat: return {"mkfs.exfat", image.string()};
    // A quick format: a full one writes every sector of the image.
    case DriveFormat::Ntfs: return {"mkntfs", "--quick", "--force", "--quiet", image.string()};
    case DriveFormat::Fat32: return {"mkfs.vfat", "-F", "32", image.string()};
    // Every table written now: no initialisation goes on after the mount.
    case DriveFormat::Ext4:
        return {"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", image.string()};
    }
    throw std::logic_error("unknown drive format");
}

std::vector<std::string> mount_command(DriveFormat format, const std::string& device, const fs::path& mount_point)
{
    switch (format) {
    case DriveFormat::ExFat: return {"mount.exfat-fuse", device, mount_point.string()};
    case DriveFormat::Ntfs: return {"ntfs-3g", device, mount_point.string()};
    // fusefat mounts read-only unless asked for writing.
    case DriveFormat::Fat32: return {"fusefat", "-o", "rw+", device, mount_point.string()};
    case DriveFormat::Ext4: break; // the kernel's own driver: see mount_by_kernel
    }
    throw std::logic_error("unknown drive format");
}

bool is_mount_point(const fs::path& dir)
{
    struct stat here {};
    struct stat parent {};
    return ::stat(dir.c_str(), &here) == 0 && ::stat(dir.parent_path().c_str(), &parent) == 0 &&
           here.st_dev != parent.st_dev;
}

void unmount(const fs::path& mount_point) noexcept
{
    // A process that has just left the drive may keep it busy a moment.
    const bool done =
        wait_until([&] { return ::umount2(mount_point.c_str(), 0) == 0 || errno != EBUSY; }, std::chrono::seconds(5));
    if (!done || is_mount_point(mount_point)) {
        ::umount2(mount_point.c_str(), MNT_DETACH);
    }
}

void detach(const std::string& device, const fs::path& log) noexcept
{
    try {
        run_tool({"losetup", "--detach", device}, log);
    } catch (...) {
    }
    // While the FUSE daemon still holds the device, the kernel only marks
    // it for detaching when the last holder lets go: wait for that, so no
    // loop device outlives the test.
    const fs::path backing = fs::path("/sys/block") / fs::path(device).filename() / "loop" / "backing_file";
    wait_until([&] { return ::access(backing.c_str(), F_OK) != 0; }, std::chrono::seconds(10));
}

/// Mounts an ext4 `device` with the kernel's driver; an error text when refused.
std::optional<std::string> mount_by_kernel(const std::string& device, const fs::path& mount_point, bool read_only)
{
    if (::mount(device.c_str(), mount_point.c_str(), "ext4", read_only ? MS_RDONLY : 0, nullptr) != 0) {
        return "the mount was refused: " + std::string(std::strerror(errno));
    }
    return std::nullopt;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

} // namespace

LoopDrive::UndoSteps::~UndoSteps()
{
    while (!steps_.empty()) {
        const auto step = std::move(steps_.back());
        steps_.pop_back();
        step();
    }
}

LoopDrive::LoopDrive(DriveFormat format, const fs::path& work_dir, std::uint64_t size_bytes)
    : mount_point_(work_dir / "mnt"), image_(work_dir / "drive.img")
{
    if (format != DriveFormat::Ext4 && ::access("/dev/fuse", R_OK | W_OK) != 0) {
        unavailable_ = std::string("no usable /dev/fuse: ") + std::strerror(errno);
        return;
    }
    if (::access("/dev/loop-control", F_OK) != 0) {
        unavailable_ = "no loop devices: /dev/loop-control is missing";
        return;
    }
    fs::create_directories(work_dir);
    const fs::path log = work_dir / "drive-tools.log";
    {
        // Sparse: only what the format and the test write takes disk space.
        const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size_bytes)) != 0) {
            const int error = errno;
            if (fd >= 0) {
                ::close(fd);
            }
            throw std::system_error(error, std::generic_category(), "making " + image_.string());
        }
        ::close(fd);
    }

    const auto format_args = format_command(format, image_);
    const ToolRun formatted = run_tool(format_args, log);
    if (formatted.exit_code != 0) {
        throw std::runtime_error("formatting failed: " + describe(format_args, formatted));
    }
    attach_and_mount(format, log, false);
}

LoopDrive::LoopDrive(fs::path image, const fs::path& work_dir, bool read_only)
    : mount_point_(work_dir / "mnt"), image_(std::move(image))
{
    if (::access("/dev/loop-control", F_OK) != 0) {
        unavailable_ = "no loop devices: /dev/loop-control is missing";
        return;
    }
    fs::create_directories(work_dir);
    attach_and_mount(DriveFormat::Ext4, work_dir / "drive-tools.log", read_only);
}

void LoopDrive::attach_and_mount(DriveFormat format, const fs::path& log, bool read_only)
{
    // The loop device itself stays writable even for a read-only mount, so
    // that ext4 can replay its journal into the image.
    const std::vector<std::string> attach_args{"losetup", "--find", "--show", image_.string()};
    const ToolRun attached = run_tool(attach_args, log);
    const std::string device = trimmed(attached.output);
    if (attached.exit_code != 0 || device.rfind("/dev/loop", 0) != 0) {
        unavailable_ = "no loop device to be had: " + describe(attach_args, attached);
        return;
    }
    undo_.add([device, log] { detach(device, log); });

    fs::create_directories(mount_point_);
    if (format == DriveFormat::Ext4) {
        unavailable_ = mount_by_kernel(device, mount_point_, read_only);
        if (!unavailable_) {
            undo_.add([mount_point = mount_point_] { unmount(mount_point); });
        }
        return;
    }
    const auto mount_args = mount_command(format, device, mount_point_);
    const ToolRun mounted = run_tool(mount_args, log);
    if (mounted.exit_code != 0) {
        unavailable_ = "the mount was refused: " + describe(mount_args, mounted);
        return;
    }
    undo_.add([mount_point = mount_point_] { unmount(mount_point); });
    if (!wait_until([this] { return is_mount_point(mount_point_); }, std::chrono::seconds(10))) {
        unavailable_ = "the mount did not appear: " + describe(mount_args, mounted);
    }
}

LoopDrive::~LoopDrive() = default;

std::pair<int, std::string> check_ext4(const fs::path& image, const fs::path& log)
{
    const ToolRun checked = run_tool({"e2fsck", "-f", "-n", image.string()}, log);
    return {checked.exit_code, checked.output};
}

} // namespace pelmora::faults
