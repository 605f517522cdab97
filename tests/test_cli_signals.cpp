// pelmora-cli's standard output on a system with signals: a signal that
// arrives while the output pipe is full costs no byte, a reader that leaves
// early stops the run in order before SIGPIPE ends it, and an output that
// refuses the log is said so on standard error.

#include "cli_app.hpp"

#include "open_gate.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::TempDir;
using testing::write_file;

/// pelmora-cli with its standard output on a pipe that the test reads only
/// when it chooses to, so the runner can be caught blocked in a write; or,
/// when `output` is given, on that file.
class PipedCli {
public:
    PipedCli(const std::vector<std::string>& args, const fs::path& err_path, const fs::path& output = {})
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe2");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(output.empty() ? fds[1] : ::open(output.c_str(), O_WRONLY), STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            std::vector<char*> argv{const_cast<char*>(PELMORA_CLI_PATH)};
            for (const auto& arg : args) {
                argv.push_back(const_cast<char*>(arg.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        read_end_ = fds[0];
    }
    ~PipedCli()
    {
        close_reading();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PipedCli(const PipedCli&) = delete;
    PipedCli& operator=(const PipedCli&) = delete;

    /// True once the runner's main thread sleeps in a write to the full pipe.
    [[nodiscard]] bool blocked_in_write() const
    {
        const std::string proc = "/proc/" + std::to_string(pid_);
        std::ifstream syscall_file(proc + "/syscall");
        std::string call;
        if (syscall_file >> call) {
            const std::string stat = testing::read_file(proc + "/stat");
            const std::size_t name_end = stat.rfind(')');
            return call == std::to_string(SYS_write) && name_end != std::string::npos &&
                   stat.compare(name_end, 3, ") S") == 0;
        }
        // Where the kernel does not tell: a pipe with hardly a page free.
        int waiting = 0;
        return ::ioctl(read_end_, FIONREAD, &waiting) == 0 && waiting >= ::fcntl(read_end_, F_GETPIPE_SZ) - 4096;
    }

    void signal(int number) const { ::kill(pid_, number); }

    /// True while a signal sent to the runner waits to be handled.
    [[nodiscard]] bool signal_pending() const
    {
        std::istringstream status(testing::read_file("/proc/" + std::to_string(pid_) + "/status"));
        for (std::string line; std::getline(status, line);) {
            if ((line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) &&
                line.find_first_not_of("0\t ", 7) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    /// What the runner wrote up to the end of its first line, as a reader
    /// that wants one line gets it.
    std::string read_line()
    {
        std::string text;
        char buffer[4096];
        while (text.find('\n') == std::string::npos) {
            const ssize_t n = ::read(read_end_, buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        return text.substr(0, text.find('\n'));
    }

    /// The reader leaves: the pipe has no reader any more.
    void close_reading()
    {
        if (read_end_ >= 0) {
            ::close(read_end_);
            read_end_ = -1;
        }
    }

    /// Everything the runner writes until it closes its output.
    std::string read_all()
    {
        std::string text;
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(read_end_, buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                return text;
            }
        }
    }

    /// The exit status, or 128 + the signal that ended it.
    int wait()
    {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int read_end_ = -1;
};

/// An interrupt that reaches the runner while its output pipe is full and
/// the reader is paused must not cost a byte: once the reader resumes,
/// every line is whole JSON and the stream still ends with the completion.
class CliInterruptedWhileBlocked : public ::testing::TestWithParam<int> {
protected:
    TempDir in;
    TempDir out_root;
    TempDir logs;
    fs::path out = out_root / "out";
};

TEST_P(CliInterruptedWhileBlocked, LosesNoOutput)
{
    // Far more lines than the pipe and the runner's own buffer hold.
    constexpr int file_count = 800;
    for (int i = 0; i < file_count; ++i) {
        write_file(in / fmt::format("folder{:02}", i % 10) / fmt::format("image{:04}.jpg", i));
    }
    PipedCli cli({"--events", in.path().string(), out.string()}, logs / "stderr");
    bool blocked = false;
    for (int i = 0; i < 30000 && !blocked; ++i) {
        std::this_thread::sleep_for(1ms);
        blocked = cli.blocked_in_write();
    }
    ASSERT_TRUE(blocked) << "the runner never filled its output pipe";

    cli.signal(GetParam());
    // The reader stays paused until the runner has handled the signal and
    // is back in its write: a reader that drained the pipe first would let
    // the interrupted write finish in part instead of failing.
    blocked = false;
    for (int i = 0; i < 30000 && !blocked; ++i) {
        std::this_thread::sleep_for(1ms);
        blocked = !cli.signal_pending() && cli.blocked_in_write();
    }
    ASSERT_TRUE(blocked) << "the runner did not go back to its write";
    const std::string text = cli.read_all();
    const int status = cli.wait();
    EXPECT_TRUE(status == cli::kExitOk || status == cli::kExitCancelled) << status;

    std::vector<json> events;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        json event = json::parse(line, nullptr, false);
        ASSERT_FALSE(event.is_discarded()) << "cut line " << events.size() + 1 << ": " << line;
        events.push_back(std::move(event));
    }
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().at("kind"), "complete");
    // No whole line went missing either: the copy loop's progress numbers
    // follow one another, and every copied file has its record.
    std::int64_t expected = 1;
    std::int64_t copied_records = 0;
    for (const json& event : events) {
        if (event.at("kind") == "progress" && event.at("total") != 0) {
            EXPECT_EQ(event.at("current"), expected);
            ++expected;
        } else if (event.at("kind") == "log" && event.at("type") == "SUCCESS") {
            ++copied_records;
        }
    }
    EXPECT_EQ(copied_records, events.back().at("stats").at("success_count"));
    EXPECT_EQ(events.front().at("message"), "이미지 검색을 시작합니다.");
}

INSTANTIATE_TEST_SUITE_P(Signals, CliInterruptedWhileBlocked, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& case_info) {
                             return case_info.param == SIGINT ? std::string("Interrupt") : std::string("Terminate");
                         });

/// The names of the files in `dir`.
std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

/// A reader that takes one line and leaves (`pelmora-cli ... | head -1`)
/// stops the run as Ctrl-C does: the copy under way is cut, no other
/// starts, nothing of either stays; then SIGPIPE ends the runner, as the
/// shell expects of a writer whose reader has gone. The parameter: --events.
class CliReaderLeavesEarly : public ::testing::TestWithParam<bool> {
protected:
    TempDir in;
    TempDir out_root;
    TempDir logs;
    fs::path out = out_root / "out";
};

TEST_P(CliReaderLeavesEarly, RunStopsInOrderThenSigpipeEndsIt)
{
    const std::string first(200000, 'f');
    write_file(in / "first.jpg", first);
    for (int i = 0; i < 20; ++i) {
        write_file(in / "sub" / fmt::format("later{:02}.jpg", i), "later");
    }
    // The first copy is held until the reader has left.
    testing::HeldOpen held(in / "first.jpg");
    if (!held.unavailable().empty()) {
        GTEST_SKIP() << "cannot hold an open: " << held.unavailable();
    }
    std::vector<std::string> args{"--jobs", "1", in.path().string(), out.string()};
    if (GetParam()) {
        args.insert(args.begin(), "--events");
    }
    PipedCli cli(args, logs / "stderr");
    ASSERT_TRUE(held.wait_for_open());
    const std::string line = cli.read_line();
    cli.close_reading();
    std::this_thread::sleep_for(200ms); // the runner looks at its output every 20 ms
    held.release();

    EXPECT_EQ(cli.wait(), 128 + SIGPIPE);
    EXPECT_EQ(line, GetParam() ? R"({"kind":"log","type":"INFO","label":"정보","message":"이미지 검색을 시작합니다."})"
                               : "[정보] 이미지 검색을 시작합니다.");
    EXPECT_EQ(names_in(out), std::vector<std::string>{}) << "the copy under way is cut, no temporary file stays";
    EXPECT_EQ(testing::read_file(logs / "stderr"), "");
}

INSTANTIATE_TEST_SUITE_P(Output, CliReaderLeavesEarly, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& case_info) {
                             return case_info.param ? std::string("Events") : std::string("Plain");
                         });

/// Standard output on a full disk: the reason goes to standard error once,
/// the run goes on to its end, and the exit status tells of the failure.
TEST(CliOutputRefused, SaysSoOnceAndTheRunGoesOn)
{
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    for (const bool events : {false, true}) {
        SCOPED_TRACE(events ? "--events" : "plain");
        const TempDir in;
        const TempDir out;
        const TempDir logs;
        for (int i = 0; i < 5; ++i) {
            write_file(in / fmt::format("image{}.jpg", i));
        }
        std::vector<std::string> args{in.path().string(), out.path().string()};
        if (events) {
            args.insert(args.begin(), "--events");
        }
        PipedCli cli(args, logs / "stderr", "/dev/full");
        EXPECT_EQ(cli.wait(), cli::kExitErrors);
        EXPECT_EQ(testing::read_file(logs / "stderr"),
                  "pelmora-cli: 로그를 쓰지 못했습니다 (공간 부족 (No space left on device))\n");
        EXPECT_EQ(names_in(out.path()).size(), 5U);
    }
}

/// The same for --help and --version, which have nothing else to do.
TEST(CliOutputRefused, HelpAndVersionExitOne)
{
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    for (const char* asked : {"--help", "--version"}) {
        SCOPED_TRACE(asked);
        const TempDir logs;
        PipedCli cli({asked}, logs / "stderr", "/dev/full");
        EXPECT_EQ(cli.wait(), cli::kExitErrors);
        EXPECT_EQ(testing::read_file(logs / "stderr"),
                  "pelmora-cli: 표준 출력에 쓰지 못했습니다 (공간 부족 (No space left on device))\n");
    }
}

} // namespace
} // namespace pelmora
