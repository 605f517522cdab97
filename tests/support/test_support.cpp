#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/fanotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pelmora::testing {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "pelmora-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Tests take permissions away; give them back so everything can go.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    ::chmod(path_.c_str(), 0700);
    fs::remove_all(path_, ec);
    if (ec) {
        // A second pass after opening folders that the walk could not reach.
        std::string command =
            fmt::format("chmod -R u+rwx '{}' 2>/dev/null; rm -rf '{}'", path_.string(), path_.string());
        [[maybe_unused]] int rc = std::system(command.c_str());
    }
}

void write_file(const fs::path& path, std::string_view content)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<TaskEvent> drain(TaskEventChannel& channel)
{
    std::vector<TaskEvent> items;
    while (auto item = channel.try_take()) {
        items.push_back(std::move(*item));
    }
    return items;
}

std::vector<std::string> log_lines(const std::vector<TaskEvent>& items)
{
    std::vector<std::string> lines;
    for (const auto& item : items) {
        if (const auto* log = std::get_if<LogMessage>(&item)) {
            lines.push_back(fmt::format("{} {}", member_name(log->type), log->message));
        }
    }
    return lines;
}

std::vector<std::string> item_kinds(const std::vector<TaskEvent>& items)
{
    std::vector<std::string> kinds;
    for (const auto& item : items) {
        std::visit(
            [&kinds](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, LogMessage>) {
                    kinds.emplace_back(member_name(value.type));
                } else if constexpr (std::is_same_v<T, ProgressEvent>) {
                    kinds.push_back(fmt::format("progress {}/{}", value.current, value.total));
                } else if constexpr (std::is_same_v<T, StatsEvent>) {
                    kinds.emplace_back("stats");
                } else if constexpr (std::is_same_v<T, CompleteEvent>) {
                    kinds.emplace_back(value.is_cancelled ? "complete cancelled" : "complete");
                } else {
                    kinds.emplace_back("other");
                }
            },
            item);
    }
    return kinds;
}

unsigned unprivileged_uid()
{
    const passwd* nobody = ::getpwnam("nobody");
    return nobody != nullptr ? nobody->pw_uid : 65534U;
}

unsigned unprivileged_gid()
{
    const passwd* nobody = ::getpwnam("nobody");
    return nobody != nullptr ? nobody->pw_gid : 65534U;
}

std::string run_unprivileged(const std::function<std::string()>& body)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (child == 0) {
        ::close(fds[0]);
        if (::geteuid() == 0) {
            const gid_t gid = unprivileged_gid();
            const uid_t uid = unprivileged_uid();
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
                ::_exit(3);
            }
        }
        std::string result;
        try {
            result = body();
        } catch (const std::exception& e) {
            result = std::string("exception: ") + e.what();
        }
        std::size_t written = 0;
        while (written < result.size()) {
            const ssize_t n = ::write(fds[1], result.data() + written, result.size() - written);
            if (n <= 0) {
                ::_exit(4);
            }
            written += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(fmt::format("unprivileged child failed (status {})", status));
    }
    return output;
}

OpenGate::OpenGate(const fs::path& folder, std::function<void()> on_open, Gate gate) : on_open_(std::move(on_open))
{
    fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (fd_ < 0) {
        why_ = std::string("fanotify_init: ") + std::strerror(errno);
        return;
    }
    const std::uint64_t mask = gate == Gate::Folder ? FAN_OPEN_PERM | FAN_ONDIR : FAN_OPEN_PERM | FAN_EVENT_ON_CHILD;
    if (::fanotify_mark(fd_, FAN_MARK_ADD, mask, AT_FDCWD, folder.c_str()) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
        why_ = std::string("fanotify_mark: ") + std::strerror(errno);
        return;
    }
    listener_ = std::thread([this] { listen(); });
}

OpenGate::~OpenGate()
{
    if (listener_.joinable()) {
        [[maybe_unused]] const auto n = ::write(stop_[1], "x", 1);
        listener_.join();
    }
    for (const int fd : {fd_, stop_[0], stop_[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void OpenGate::listen()
{
    alignas(fanotify_event_metadata) char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length <= 0) {
            return;
        }
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            if ((event->mask & FAN_OPEN_PERM) != 0 && !fired_.exchange(true)) {
                on_open_();
            }
            const fanotify_response allow{event->fd, FAN_ALLOW};
            [[maybe_unused]] const auto n = ::write(fd_, &allow, sizeof allow);
            ::close(event->fd);
        }
    }
}

} // namespace pelmora::testing
