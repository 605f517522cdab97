// pelmora-cli started without its standard output and error (`>&- 2>&-`,
// a careless launcher): the next file the runner opened used to take
// descriptor 1, and the log was written into a copy.

#include "open_gate.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <fmt/format.h>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

/// What descriptor `fd` of process `pid` leads to; empty when it is closed.
std::string descriptor_target(pid_t pid, int fd)
{
    const std::string link = fmt::format("/proc/{}/fd/{}", pid, fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

TEST(CliDescriptors, ClosedStandardStreamsGetTheNullDeviceAndEveryCopyItsOwnBytes)
{
    TempDir in;
    TempDir out_root;
    const fs::path out = out_root / "out";
    // Files first in the scan's order, one in a folder below: by its open
    // the runner has opened and closed files and folders for a while.
    std::vector<fs::path> sources;
    for (int i = 0; i < 12; ++i) {
        sources.push_back(in / fmt::format("photo{:02}.jpg", i));
        write_file(sources.back(), fmt::format("photo {} ", i) + std::string(30000, static_cast<char>('a' + i)));
    }
    const fs::path held_source = in / "sub" / "held.jpg";
    write_file(held_source, "held photo");
    sources.push_back(held_source);
    testing::HeldOpen held(held_source);
    if (!held.unavailable().empty()) {
        GTEST_SKIP() << "cannot hold an open: " << held.unavailable();
    }

    const std::string in_text = in.path().string();
    const std::string out_text = out.string();
    std::vector<std::string> args{PELMORA_CLI_PATH, "--events", in_text, out_text};
    const std::vector<char*> argv = testing::exec_arguments(args);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0) << std::error_code(errno, std::generic_category()).message();
    if (pid == 0) {
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const bool was_held = held.wait_for_open();
    const std::string output_target = descriptor_target(pid, STDOUT_FILENO);
    const std::string error_target = descriptor_target(pid, STDERR_FILENO);
    held.release();
    int status = 0;
    ::waitpid(pid, &status, 0);

    ASSERT_TRUE(was_held) << "the runner never opened " << held_source;
    EXPECT_EQ(output_target, "/dev/null");
    EXPECT_EQ(error_target, "/dev/null");
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const fs::path& source : sources) {
        EXPECT_EQ(testing::read_file(out / source.filename()), testing::read_file(source)) << source.filename();
    }
}

} // namespace
} // namespace pelmora
