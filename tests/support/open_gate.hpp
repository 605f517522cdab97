#pragma once
// Holding an open of one file or folder in the kernel, so a test can act at
// a fixed point of a copy or a walk instead of racing it. Linux only: it
// uses fanotify permission events, which need CAP_SYS_ADMIN and a kernel
// built with them; `unavailable()` tells why when they are missing. The
// kernel reports opens of files and folders only, never of pipes, devices
// or sockets.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace pelmora::testing {

/// Runs `on_open` at the first open of `path` (a file, or a folder itself)
/// while that open waits; later opens pass at once.
class OpenGate {
public:
    OpenGate(const std::filesystem::path& path, std::function<void()> on_open);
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

/// Holds the first open of `path` until `release` is called or the object
/// goes: whoever opens it (this process or another) waits in the kernel.
class HeldOpen {
public:
    explicit HeldOpen(const std::filesystem::path& path);
    ~HeldOpen() { release(); }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

    [[nodiscard]] const std::string& unavailable() const noexcept { return gate_.unavailable(); }

    /// Waits until the open is being held; false when none came within `limit`.
    bool wait_for_open(std::chrono::seconds limit = std::chrono::seconds(10));

    /// Lets the held open go on (and every later one).
    void release();

private:
    std::promise<void> opened_;
    std::future<void> opened_future_ = opened_.get_future();
    std::promise<void> released_;
    std::shared_future<void> released_future_ = released_.get_future().share();
    std::atomic<bool> released_once_{false};
    OpenGate gate_; ///< last, so it stops before the promises go
};

} // namespace pelmora::testing
