#pragma once
// Fixtures shared by the tests: throw-away folder trees, draining the task
// event channel, and running a piece of a test as an unprivileged user.

#include "models.hpp"
#include "task_channel.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::testing {

/// A fresh folder under the system's temporary folder, removed with
/// everything in it (permissions restored first) when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& relative) const
    {
        return path_ / relative;
    }

private:
    std::filesystem::path path_;
};

/// Writes `content` to `path`, creating missing parent folders.
void write_file(const std::filesystem::path& path, std::string_view content = "x");

/// The whole content of a file.
std::string read_file(const std::filesystem::path& path);

/// Every item now in the channel, oldest first.
std::vector<TaskEvent> drain(TaskEventChannel& channel);

/// The log records among `items`, as "KIND message" lines.
std::vector<std::string> log_lines(const std::vector<TaskEvent>& items);

/// A short text per item ("INFO", "progress 1/2", "stats", "complete"...),
/// for comparing the order of items with a table.
std::vector<std::string> item_kinds(const std::vector<TaskEvent>& items);

/// `source` mounted a second time at `target` (mount --bind) until the object
/// dies. The mount is made in a mount namespace of the test process's own,
/// where the system allows one, so that a test that dies leaves no mount
/// behind. Needs root; `refused()` tells why the system would not mount.
class BindMount {
public:
    BindMount(const std::filesystem::path& source, const std::filesystem::path& target);
    ~BindMount();
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    /// Empty when mounted, else the system's reason for refusing.
    [[nodiscard]] const std::string& refused() const noexcept { return refused_; }

private:
    std::filesystem::path target_;
    std::string refused_;
};

/// Runs `body` in a child process that has dropped root privileges to the
/// "nobody" user, so permission checks really apply; returns what `body`
/// returned. Without root the child keeps the current user.
std::string run_unprivileged(const std::function<std::string()>& body);

/// The uid and gid the unprivileged child runs as.
unsigned unprivileged_uid();
unsigned unprivileged_gid();

} // namespace pelmora::testing
