#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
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

namespace {

/// Moves the test process into a mount namespace of its own, once, with
/// nothing shared back, so its mounts end with it. Where the system refuses
/// (no namespaces in a container) mounts go to the common namespace and
/// only the destructors take them away.
void use_private_mounts()
{
    static const bool done = [] {
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    (void)done;
}

} // namespace

BindMount::BindMount(const fs::path& source, const fs::path& target) : target_(target)
{
    use_private_mounts();
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        refused_ = fmt::format("mount --bind {} {}: {}", source.string(), target.string(), std::strerror(errno));
    }
}

BindMount::~BindMount()
{
    if (refused_.empty()) {
        ::umount2(target_.c_str(), MNT_DETACH);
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

} // namespace pelmora::testing
