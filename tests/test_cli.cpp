#include "cli/cli_app.hpp"
#include "version.hpp"

#include "support/open_gate.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::TempDir;
using testing::write_file;

/// A started pelmora-cli (or another program) with its output in files.
class Process {
public:
    Process(const std::vector<std::string>& argv, const fs::path& folder)
        : out_path_(folder / "stdout"), err_path_(folder / "stderr"), pid_(::fork())
    {
        if (pid_ == 0) {
            const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            std::vector<char*> args;
            args.reserve(argv.size() + 1);
            for (const auto& arg : argv) {
                args.push_back(const_cast<char*>(arg.c_str()));
            }
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }

    /// The exit status, or 128 + the signal that ended it.
    int wait()
    {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void signal(int number) const { ::kill(pid_, number); }
    [[nodiscard]] std::string out() const { return testing::read_file(out_path_); }
    [[nodiscard]] std::string err() const { return testing::read_file(err_path_); }

    [[nodiscard]] std::vector<json> events() const
    {
        std::vector<json> lines;
        std::istringstream in(out());
        for (std::string line; std::getline(in, line);) {
            lines.push_back(json::parse(line));
        }
        return lines;
    }

private:
    fs::path out_path_;
    fs::path err_path_;
    pid_t pid_ = -1;
};

std::vector<std::string> kinds_of(const std::vector<json>& events)
{
    std::vector<std::string> kinds;
    for (const auto& event : events) {
        std::string kind = event.at("kind").get<std::string>();
        if (kind == "log") {
            kind = event.at("type").get<std::string>();
        }
        kinds.push_back(kind);
    }
    return kinds;
}

class Cli : public ::testing::Test {
protected:
    Process start(std::vector<std::string> args)
    {
        args.insert(args.begin(), PELMORA_CLI_PATH);
        return Process(args, logs.path());
    }

    TempDir in;
    TempDir out_root;
    TempDir logs;
    fs::path out = out_root / "out";
};

TEST_F(Cli, EventsAreJsonLinesInOrder)
{
    write_file(in / "a.jpg", "12345");
    write_file(in / "sub" / "a.png", "123");
    Process cli = start({"--events", in.path().string(), out.string()});
    ASSERT_EQ(cli.wait(), 0);
    const auto events = cli.events();
    EXPECT_EQ(kinds_of(events),
              (std::vector<std::string>{"INFO", "progress", "stats", "INFO", "progress", "SUCCESS", "stats", "progress",
                                        "SUCCESS", "stats", "DONE", "complete"}));
    EXPECT_EQ(events[0],
              json::parse(R"({"kind":"log","type":"INFO","label":"정보","message":"이미지 검색을 시작합니다."})"));
    EXPECT_EQ(events[4], (json{{"kind", "progress"},
                               {"current", 1},
                               {"total", 2},
                               {"status_text", "복사 중... (1/2)"},
                               {"current_file", (in / "a.jpg").string()}}));
    const json& last = events.back();
    EXPECT_EQ(last.at("is_cancelled"), false);
    const json& stats = last.at("stats");
    EXPECT_EQ(stats.at("search_count"), 2);
    EXPECT_EQ(stats.at("success_count"), 2);
    EXPECT_EQ(stats.at("total_size"), 8);
    EXPECT_EQ(stats.size(), 7U);
    EXPECT_TRUE(stats.at("elapsed_time").is_number_float());
    EXPECT_EQ(cli.err(), "");
}

TEST_F(Cli, PlainOutputIsLogLinesThenSummary)
{
    write_file(in / "a.jpg");
    Process cli = start({in.path().string(), out.string()});
    ASSERT_EQ(cli.wait(), 0);
    const std::string text = cli.out();
    EXPECT_EQ(
        text.rfind("[정보] 이미지 검색을 시작합니다.\n[정보] 총 1개의 이미지 파일을 발견했습니다. 복사를 시작합니다.\n"
                   "[성공] " +
                       (in / "a.jpg").string() + " \u2192 " + (out / "a.jpg").string() +
                       "\n[완료] 복사 작업이 완료되었습니다.\n복사 작업이 완료되었습니다.\n\n[결과 통계]\n",
                   0),
        0U)
        << text;
    EXPECT_NE(text.find("\n복사 성공 수: 1 개\n"), std::string::npos);
    EXPECT_EQ(cli.err(), "") << "no progress display when stderr is no terminal";
}

TEST_F(Cli, ProgressLineOnATerminal)
{
    if (::access("/usr/bin/script", X_OK) != 0) {
        GTEST_SKIP() << "script is not installed";
    }
    write_file(in / "a.jpg");
    const std::string command = std::string("'") + PELMORA_CLI_PATH + "' '" + in.path().string() + "' '" +
                                out.string() + "' > '" + (logs / "plain").string() + "'";
    // script gives the runner a terminal as stderr and copies what it shows.
    Process terminal({"/usr/bin/script", "-qec", command, "/dev/null"}, logs.path());
    ASSERT_EQ(terminal.wait(), 0) << terminal.err();
    const std::string shown = terminal.out();
    EXPECT_NE(shown.find("\r\x1b[K100.0% 1/1 " + (in / "a.jpg").string()), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K") << "the line is cleared at the end";
    EXPECT_EQ(testing::read_file(logs / "plain").rfind("[정보] 이미지 검색을 시작합니다.\n", 0), 0U);
}

TEST_F(Cli, ExitStatusOneWhenAnErrorWasLogged)
{
    fs::create_directories(in / "dir");
    fs::create_symlink(in / "dir", in / "x.jpg");
    write_file(in / "b.jpg");
    Process cli = start({"--events", in.path().string(), out.string()});
    EXPECT_EQ(cli.wait(), 1);
    EXPECT_EQ(cli.events().back().at("stats").at("fail_count"), 1);
}

TEST_F(Cli, WrongArgumentsAndRefusedPathsExitTwo)
{
    const std::string usage = "usage: pelmora-cli [--events] INPUT OUTPUT\n";
    const std::vector<std::vector<std::string>> wrong = {{}, {"only-one"}, {"--bogus", "a", "b"}, {"a", "b", "c"}};
    for (const auto& args : wrong) {
        Process cli = start(args);
        EXPECT_EQ(cli.wait(), 2);
        EXPECT_EQ(cli.err(), usage);
        EXPECT_EQ(cli.out(), "");
    }
    Process refused = start({(in / "missing").string(), out.string()});
    EXPECT_EQ(refused.wait(), 2);
    EXPECT_EQ(refused.err(), "pelmora-cli: 입력 폴더가 존재하지 않습니다: " + (in / "missing").string() + "\n");
    EXPECT_EQ(refused.out(), "");
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(Cli, VersionAndHelp)
{
    Process version = start({"--version"});
    EXPECT_EQ(version.wait(), 0);
    EXPECT_EQ(version.out(), "pelmora-cli " + std::string(VERSION) + "\n");
    Process help = start({"--help"});
    EXPECT_EQ(help.wait(), 0);
    EXPECT_EQ(help.out().rfind("usage: pelmora-cli [--events] INPUT OUTPUT\n", 0), 0U);
}

/// The copy of slow.jpg is held at its open, so the interrupt lands while a
/// run is in progress.
TEST_F(Cli, InterruptCancelsTheRunAndExits130)
{
    write_file(in / "slow.jpg");
    write_file(in / "sub" / "later.jpg");
    testing::HeldOpen held(in / "slow.jpg");
    if (!held.unavailable().empty()) {
        GTEST_SKIP() << "cannot hold an open: " << held.unavailable();
    }
    Process cli = start({"--events", in.path().string(), out.string()});
    ASSERT_TRUE(held.wait_for_open());
    cli.signal(SIGINT);
    std::this_thread::sleep_for(200ms); // the main loop looks at the signal at least every 100 ms
    held.release();
    EXPECT_EQ(cli.wait(), 130);
    const auto events = cli.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().at("is_cancelled"), true);
    EXPECT_EQ(events[events.size() - 2].at("message"), "복사 작업이 취소되었습니다.");
    EXPECT_FALSE(fs::exists(out / "later.jpg"));
}

/// The copy is slowed down at the call that sets the temporary file's
/// permissions (under strace), long enough to look into the output folder.
TEST_F(Cli, TemporaryFileWhileCopyIsInFlight)
{
    if (::access("/usr/bin/strace", X_OK) != 0) {
        GTEST_SKIP() << "strace is not installed";
    }
    write_file(in / "photo.jpg", "data");
    fs::create_directories(out);
    Process traced = Process({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                              "inject=fchmod:delay_enter=1000000", PELMORA_CLI_PATH, in.path().string(), out.string()},
                             logs.path());
    std::vector<std::string> seen;
    for (int i = 0; i < 400 && seen.empty(); ++i) {
        std::this_thread::sleep_for(5ms);
        for (const auto& entry : fs::directory_iterator(out)) {
            seen.push_back(entry.path().filename().string());
        }
    }
    const int status = traced.wait();
    if (status != 0 && traced.err().find("ptrace") != std::string::npos) {
        GTEST_SKIP() << "tracing is not allowed here: " << traced.err();
    }
    ASSERT_EQ(status, 0) << traced.err();
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].size(), std::string("photo.jpg").size() + 38);
    EXPECT_EQ(seen[0].rfind(".tmp_", 0), 0U);
    EXPECT_EQ(seen[0].find_first_not_of("0123456789abcdef", 5), 37U);
    EXPECT_EQ(seen[0].substr(37), "_photo.jpg");
    EXPECT_TRUE(fs::exists(out / "photo.jpg"));
}

TEST(CliArguments, Table)
{
    using cli::Action;
    struct Row {
        std::vector<std::string> args;
        Action action;
        bool events;
    };
    const Row rows[] = {
        {{"in", "out"}, Action::Run, false},
        {{"--events", "in", "out"}, Action::Run, true},
        {{"in", "--events", "out"}, Action::Run, true},
        {{"--", "--events", "out"}, Action::Run, false},
        {{"in", "out", "--help"}, Action::Help, false},
        {{"--version"}, Action::Version, false},
        {{"-x", "in", "out"}, Action::Usage, false},
        {{"in"}, Action::Usage, false},
    };
    for (const Row& row : rows) {
        const auto parsed = cli::parse_arguments(row.args);
        EXPECT_EQ(parsed.action, row.action);
        EXPECT_EQ(parsed.options.events, row.events);
    }
    EXPECT_EQ(cli::parse_arguments({"--", "-a", "-b"}).options.input, "-a");
}

TEST(CliEvents, InvalidUtf8ShowsReplacementAndUnknownItemsAreSkipped)
{
    const auto line = cli::event_json(LogMessage{LogType::ERROR, "bad\xff name \"q\""});
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, R"({"kind":"log","type":"ERROR","label":"오류","message":"bad)"
                     "\xEF\xBF\xBD"
                     R"( name \"q\""})");
    EXPECT_EQ(cli::event_json(TaskEvent{}), std::nullopt);
    EXPECT_EQ(cli::log_line(LogMessage{LogType::RENAME, "a → b"}), "[이름 변경] a → b");
}

} // namespace
} // namespace pelmora
