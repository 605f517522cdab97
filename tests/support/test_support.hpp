#pragma once
// Fixtures shared by the tests: throw-away folder trees, draining the task
// event channel, and running a piece of a test as an unprivileged user.

#include "models.hpp"
#include "task_channel.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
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

/// Holds an open in the kernel until `on_open` has run: the first open of
/// `folder` itself, or with `Gate::FilesInFolder` the first open of a file
/// in it (a copy's temporary file being created, say). With it a test steps
/// in at a fixed point of a run instead of racing it. It uses fanotify
/// permission events, which need CAP_SYS_ADMIN and a kernel built with them;
/// `unavailable()` tells why when they are missing.
class OpenGate {
public:
    enum class Gate { Folder, FilesInFolder };

    OpenGate(const std::filesystem::path& folder, std::function<void()> on_open, Gate gate = Gate::Folder);
    ~OpenGate();
    OpenGate(const OpenGate&) = delete;
    OpenGate& operator=(const OpenGate&) = delete;

    [[nodiscard]] const std::string& unavailable() const noexcept { return why_; }
    [[nodiscard]] bool fired() const noexcept { return fired_; }

private:
    void listen();

    std::function<void()> on_open_;
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<bool> fired_{false};
    std::string why_;
    std::thread listener_;
};

/// Runs `body` in a child process that has dropped root privileges to the
/// "nobody" user, so permission checks really apply; returns what `body`
/// returned. Without root the child keeps the current user.
std::string run_unprivileged(const std::function<std::string()>& body);

/// The uid and gid the unprivileged child runs as.
unsigned unprivileged_uid();
unsigned unprivileged_gid();

} // namespace pelmora::testing
