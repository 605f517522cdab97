/*
 * Runs the command-line copier as a separate process and checks its exit status, standard output,
 * standard error and the files it leaves. Most tests fill an input folder, launch the program
 * through the fixture, wait for it and then read what it wrote; JSON Lines are parsed first, so
 * that they can be compared as values. Tests that need a chosen kind of terminal or a failing
 * writer call cli::run inside the test process with function pointers as streams, whose static
 * state has to be reset before the run. Others hold a file's open, so that an interrupt or a lost
 * reader meets a copy at a known point, and skip where such a hold is not to be had. The last
 * tests start no process: they call the argument parser, the summary, the help text and the event
 * writer directly, mostly from tables of rows.
 */
#include "cli_app.hpp"
#include "drive_space.hpp"
#include "messages.hpp"
#include "text.hpp"
#include "version.hpp"

#include "open_gate.hpp"
#include "publish_queue.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::Facility;
using testing::Process;
using testing::TempDir;
using testing::utf8_path;
using testing::utf8_text;
using testing::write_file;

/// The JSON Lines a run wrote.
std::vector<json> events_of(const std::string& out)
{
    // Empty output gives an empty list, so back() on the result needs a run that wrote at least
    // one line. A line that is not JSON makes json::parse throw, which fails the test.
    std::vector<json> lines;
    std::istringstream in(out);
    // getline drops the "\n" and still returns a last line that lacks one. A blank line would
    // reach the parser as an empty string and throw.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(json::parse(line));
    }
    return lines;
}

/// `text` with each "\n" as the platform's text output ends a line: the log
/// for a person, the help and the messages on standard error follow the
/// platform's convention ("\r\n" on Windows); JSON Lines never do.
std::string text_lines(std::string_view text)
{
#ifdef _WIN32
    std::string out;
    for (const char c : text) {
        // The input has to use bare "\n": a "\r\n" already in it would come out as "\r\r\n".
        if (c == '\n') {
            out.push_back('\r');
        }
        out.push_back(c);
    }
    return out;
#else
    return std::string(text);
#endif
}

// Flattens the events to one name each, so that a whole run can be compared with a plain list. A
// log record goes by its "type" and the rest by their "kind": {"kind":"log","type":"INFO"} gives
// "INFO", {"kind":"stats"} gives "stats". A log record without a type makes at() throw.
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

// GoogleTest builds a new fixture object for each test, so the folders are not shared between
// tests. A second run within one test does meet the output of the first, unless the test removes
// it or names another folder.
class Cli : public ::testing::Test {
protected:
    // Takes the arguments by value, so putting the program's path in front leaves the caller's
    // list as it was. The program is still at work when this returns, which lets a test interrupt
    // it; its output is read after wait().
    Process start(std::vector<std::string> args)
    {
        args.insert(args.begin(), PELMORA_CLI_PATH);
        return Process(args, logs.path());
    }

    TempDir in;
    TempDir out_root;
    // Kept apart from in and out_root, so that records, redirected output and other files the
    // tests put here are neither found by the search nor counted among the copies.
    TempDir logs;
    // Has to stay below out_root, since members are initialised in the order of their declaration.
    // This is a path and no more: the folder does not exist until a run or a test makes it.
    fs::path out = out_root / "out";
};

TEST_F(Cli, EventsAreJsonLinesInOrder)
{
    // Sizes of 5 and 3 bytes make the running sums tell which file is finished: 0, then 5, then 8.
    // The extensions differ, so both files keep their names and both are logged as SUCCESS.
    write_file(in / "a.jpg", "12345");
    write_file(in / "sub" / "a.png", "123");
    Process cli = start({"--events", utf8_text(in.path()), utf8_text(out)});
    ASSERT_EQ(cli.wait(), 0);
    // Looked for in the raw output, because a JSON parser takes "\r" for white space and events_of
    // would let it pass.
    EXPECT_EQ(cli.out().find('\r'), std::string::npos) << "JSON Lines end in \"\\n\" alone";
    const auto events = events_of(cli.out());
    // The checks below index into this order: 0 is the start of the search, 4 the progress record
    // of the first copy, 7 that of the second, 9 the statistics after the second copy, and the
    // last one the completion.
    EXPECT_EQ(kinds_of(events),
              (std::vector<std::string>{"INFO", "progress", "stats", "INFO", "progress", "SUCCESS", "stats", "progress",
                                        "SUCCESS", "stats", "DONE", "complete"}));
    EXPECT_EQ(events[0],
              json::parse(R"({"kind":"log","type":"INFO","label":"정보","message":"이미지 검색을 시작합니다."})"));
    // "current" numbers the file being started while "bytes_done" sums the files already finished,
    // hence 1 beside 0.
    EXPECT_EQ(events[4], (json{{"kind", "progress"},
                               {"current", 1},
                               {"total", 2},
                               {"status_text", "복사 중... (1/2)"},
                               {"current_file", utf8_text(in / "a.jpg")},
                               {"bytes_done", 0},
                               {"bytes_total", 8}}));
    // The bytes of the files finished, each at the size read after the scan.
    EXPECT_EQ(events[7].at("bytes_done"), 5);
    // Both files are finished by now: 5 + 3 = 8, the whole of "bytes_total".
    EXPECT_EQ(events[9].at("bytes_done"), 8);
    const json& last = events.back();
    EXPECT_EQ(last.at("is_cancelled"), false);
    EXPECT_EQ(last.at("run_error"), "");
    EXPECT_EQ(last.at("folder_error_count"), 0);
    EXPECT_EQ(last.at("system_folders_left_out"), 0);
    EXPECT_EQ(last.at("apple_double_left_out"), 0);
    const json& stats = last.at("stats");
    EXPECT_EQ(stats.at("search_count"), 2);
    EXPECT_EQ(stats.at("success_count"), 2);
    EXPECT_EQ(stats.at("total_size"), 8);
    // Pins the number of fields, so that one added to the statistics or dropped from them shows up
    // here.
    EXPECT_EQ(stats.size(), 7U);
    // The time differs from run to run, so the test looks at its JSON type alone.
    EXPECT_TRUE(stats.at("elapsed_time").is_number_float());
    EXPECT_EQ(cli.err(), "");
}

/// A card with a trash folder, thumbnails and a macOS AppleDouble file:
/// left out, and counted in the completion; with
/// --include-system-folders the folders are searched, the AppleDouble file
/// still left out.
TEST_F(Cli, SystemFoldersAreLeftOutUnlessIncluded)
{
    write_file(in / "DCIM" / "IMG_0001.JPG", "photo");
    // The length 4 is given because the literal begins with a zero byte: built from the pointer
    // alone, the string would end there and be empty. With the 60 zero bytes after it the file
    // holds 64 bytes.
    write_file(in / "DCIM" / "._IMG_0001.JPG", std::string("\0\x05\x16\x07", 4) + std::string(60, '\0'));
    write_file(in / ".Trashes" / "501" / "IMG_0002.JPG", "deleted");
    write_file(in / "DCIM" / ".thumbnails" / "IMG_0001.JPG", "thumbnail");
    struct Row {
        std::vector<std::string> options;
        int folders_left_out;
        int copied;
    };
    // Without the option .Trashes and .thumbnails are left out, 2 folders, and DCIM/IMG_0001.JPG
    // is the one file copied. With it no folder is left out and the deleted photo and the
    // thumbnail are copied too, which makes 3.
    const Row rows[] = {{{}, 2, 1}, {{"--include-system-folders"}, 0, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.options.empty() ? "without the option" : "with it");
        // Both rows write to the same folder, so the copies of the first are removed; the second
        // would otherwise run into names already taken.
        fs::remove_all(out);
        std::vector<std::string> args = row.options;
        args.insert(args.begin(), "--events");
        args.push_back(utf8_text(in.path()));
        args.push_back(utf8_text(out));
        Process cli = start(args);
        ASSERT_EQ(cli.wait(), 0);
        const json last = events_of(cli.out()).back();
        EXPECT_EQ(last.at("system_folders_left_out"), row.folders_left_out);
        EXPECT_EQ(last.at("apple_double_left_out"), 1);
        EXPECT_EQ(last.at("stats").at("success_count"), row.copied);
    }
}

TEST_F(Cli, PlainOutputIsLogLinesThenSummary)
{
    write_file(in / "a.jpg");
    Process cli = start({utf8_text(in.path()), utf8_text(out)});
    ASSERT_EQ(cli.wait(), 0);
    const std::string text = cli.out();
    // rfind with position 0 can match nowhere but at the start, so this tests how the output
    // begins without searching the rest. The same form is used in the tests below.
    EXPECT_EQ(text.rfind(text_lines("[정보] 이미지 검색을 시작합니다.\n[정보] 총 1개의 이미지 파일을 발견했습니다. "
                                    "복사를 시작합니다.\n[성공] " +
                                    utf8_text(in / "a.jpg") + " \u2192 " + utf8_text(out / "a.jpg") +
                                    "\n[완료] 복사 작업이 완료되었습니다.\n\n[결과 통계]\n"),
                         0),
              0U)
        << text;
    // The leading and the trailing "\n" pin the whole line, so a longer number ending in 1 would
    // not match.
    EXPECT_NE(text.find(text_lines("\n복사 성공 수: 1 개\n")), std::string::npos);
    EXPECT_EQ(cli.err(), "") << "no progress display when stderr is no terminal";
}

/// Gathering the same folder twice with the option copies only what is new.
TEST_F(Cli, SkipIdenticalCopiesOnlyWhatIsNewOnTheSecondRun)
{
    // Both files are 7 bytes long and share a name, so nothing but their content tells them apart.
    // The first run copies them as a.jpg and a_001.jpg.
    write_file(in / "a.jpg", "photo-1");
    write_file(in / "sub" / "a.jpg", "photo-2");
    Process first = start({"--skip-identical", utf8_text(in.path()), utf8_text(out)});
    ASSERT_EQ(first.wait(), 0);
    write_file(in / "new.jpg", "photo-3");
    Process second = start({"--skip-identical", utf8_text(in.path()), utf8_text(out)});
    ASSERT_EQ(second.wait(), 0);
    const std::string text = second.out();
    // The file in sub has to be recognised in a_001.jpg, the name its copy was given, although
    // a.jpg in the output folder has its own name and its size but other content.
    for (const auto& [source, kept] :
         {std::pair{in / "a.jpg", "a.jpg"}, std::pair{in / "sub" / "a.jpg", "a_001.jpg"}}) {
        EXPECT_NE(text.find(text_lines(fmt::format("[건너뜀] {} (같은 파일: {})\n", utf8_text(source), kept))),
                  std::string::npos)
            << text;
    }
    // The three images of the second run are all accounted for: 1 copied, 0 renamed, 2 skipped.
    EXPECT_NE(text.find(text_lines("\n복사 성공 수: 1 개\n이름 변경 수: 0 개\n건너뜀 수: 2 개\n")), std::string::npos)
        << text;
    EXPECT_EQ(testing::read_file(out / "new.jpg"), "photo-3");
    // Counts the entries themselves: a.jpg, a_001.jpg and new.jpg. A duplicate or a leftover file
    // would make it more than 3.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator{}), 3);
}

// The hint goes to standard error and changes nothing else: the status stays 0, and the file is
// copied again under the next free name. The first run finds nothing in the output folder and
// gives no hint.
TEST_F(Cli, ASecondRunIntoTheSameFolderGetsAOneLineHintAndCopiesAll)
{
    write_file(in / "a.jpg", "photo-1");
    Process first = start({utf8_text(in.path()), utf8_text(out)});
    ASSERT_EQ(first.wait(), 0);
    EXPECT_EQ(first.err(), "");
    Process second = start({utf8_text(in.path()), utf8_text(out)});
    ASSERT_EQ(second.wait(), 0);
    EXPECT_EQ(second.err(), text_lines("pelmora-cli: 출력 폴더에 이름과 크기가 같은 파일이 이미 1개 있습니다. "
                                       "같은 파일을 건너뛰려면 --skip-identical을 주십시오.\n"));
    EXPECT_EQ(testing::read_file(out / "a_001.jpg"), "photo-1");
}

TEST_F(Cli, TooLittleSpaceOnTheOutputDriveExitsTwoWithNothingWritten)
{
    // Sparse: its size passes what the drive has free, yet it takes no room.
    const std::optional<platform::DriveSpace> space = platform::drive_space(out_root.path());
    // Without the free space there is no way to choose a file size that is sure to exceed it.
    if (!space) {
        GTEST_SKIP() << "the drive does not tell its free space";
    }
    // Made empty first, since resize_file works on a file that exists.
    write_file(in / "big.jpg", "");
    std::error_code ec;
    // The extra quarter and 1 GiB leave a margin in case space is freed on the drive while the
    // test runs: with 100 GiB free the file is given 126 GiB.
    fs::resize_file(in / "big.jpg", space->free_bytes + space->free_bytes / 4 + (std::uint64_t{1} << 30), ec);
    if (ec) {
        GTEST_SKIP() << "no file that large: " << ec.message(); // Wine
    }
    // The refusal reads the same with --events: a plain line on standard error, not a JSON record.
    for (const bool events : {false, true}) {
        std::vector<std::string> args{utf8_text(in.path()), utf8_text(out)};
        if (events) {
            args.insert(args.begin(), "--events");
        }
        Process cli = start(args);
        ASSERT_EQ(cli.wait(), 2);
        const std::string err = cli.err();
        // The amounts in the middle of the message depend on the drive, so its beginning and its
        // end are compared, and the count of "\n" shows that it is a single line.
        EXPECT_TRUE(err.starts_with("pelmora-cli: 출력 드라이브의 여유 공간이 부족합니다: 필요 ")) << err;
        EXPECT_TRUE(err.ends_with(text_lines(" (그래도 복사하려면 --no-space-check)\n"))) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(Cli, ProgressLineOnATerminal)
{
    PELMORA_SKIP_WITHOUT(Facility::PseudoTerminal);
    write_file(in / "a.jpg");
    // script hands this string to a shell, so the quotes keep a space from splitting a path.
    // Standard output is redirected to a file, which leaves standard error alone on the terminal;
    // what script shows is then the progress line without the log.
    const std::string command = std::string("'") + PELMORA_CLI_PATH + "' '" + in.path().string() + "' '" +
                                out.string() + "' > '" + (logs / "plain").string() + "'";
    // script gives the runner a terminal as stderr and copies what it shows.
    Process terminal({"/usr/bin/script", "-qec", command, "/dev/null"}, logs.path());
    ASSERT_EQ(terminal.wait(), 0) << terminal.err();
    const std::string shown = terminal.out();
    // "\r" goes back to the first column and "\x1b[K" erases from there to the end of the line, so
    // each drawing replaces the one before, even a longer one.
    EXPECT_NE(shown.find("\r\x1b[K100.0% 1/1 " + (in / "a.jpg").string()), std::string::npos) << shown;
    // The clearing sequence is 4 bytes: "\r", the escape byte, "[" and "K".
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K") << "the line is cleared at the end";
    EXPECT_EQ(testing::read_file(logs / "plain").rfind("[정보] 이미지 검색을 시작합니다.\n", 0), 0U);
}

/// Korean folder and file names travel through the command line and back
/// out unchanged; on Windows they come from the wide command line.
TEST_F(Cli, KoreanNamesArriveIntact)
{
    const fs::path folder = in / utf8_path("사진 모음");
    write_file(folder / utf8_path("고양이.jpg"), "12");
    Process cli = start({"--events", utf8_text(folder), utf8_text(out)});
    ASSERT_EQ(cli.wait(), 0) << cli.err();
    const auto events = events_of(cli.out());
    // Guards the index 4 below, which is the progress record of the first copy, as in
    // EventsAreJsonLinesInOrder.
    ASSERT_GE(events.size(), 5U);
    EXPECT_EQ(events[4].at("current_file"), utf8_text(folder / utf8_path("고양이.jpg")));
    EXPECT_EQ(events.back().at("stats").at("success_count"), 1);
    EXPECT_EQ(testing::read_file(out / utf8_path("고양이.jpg")), "12");
}

/// What the runner wrote, by stream, when it runs inside the test.
struct Captured {
    // Static because the runner is given a plain function pointer, which can carry no object. The
    // text therefore outlives a test, and each test that uses it clears both strings before its
    // run.
    static inline std::string out;
    static inline std::string err;

    static std::error_code write(platform::StdStream stream, std::string_view bytes)
    {
        (stream == platform::StdStream::Output ? out : err).append(bytes);
        // A default std::error_code means success, so the runner goes on writing. ReaderGone below
        // returns an error here instead.
        return {};
    }
};

/// A name holding a line break cannot forge a log line, nor one holding an
/// escape sequence retitle the terminal: the plain log shows names as the
/// window does. --events carries the real names.
TEST_F(Cli, NamesReachThePlainLogAsTheWindowShowsThem)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows names hold no control characters";
#else
    // Written as it is, this name would put "[오류] 파일 복사 실패: ..." at the start of a line of its
    // own, just like a real failure.
    const std::string forging = "a\n[오류] 파일 복사 실패: wedding.jpg (Permission denied)\nb.jpg";
    // The same name as the log has to show it: each line break has become a backslash and the
    // letter n, so the whole name stays on one line.
    const std::string shown_forging = "a\\n[오류] 파일 복사 실패: wedding.jpg (Permission denied)\\nb.jpg";
    // "]" and "." are not hexadecimal digits, so they end the escapes before them, and the name
    // holds exactly one escape byte and one "\x07".
    const std::string retitling = "\x1b]0;pwned\x07.jpg";
    write_file(in / forging);
    write_file(in / "sub" / retitling);

    Process plain = start({utf8_text(in.path()), utf8_text(out)});
    ASSERT_EQ(plain.wait(), 0) << plain.err();
    const std::string text = plain.out();
    EXPECT_EQ(text.find_first_of("\x1b\x07"), std::string::npos) << text;
    std::istringstream lines(text);
    // The run ended with status 0, so it logged no error itself. A line that begins with the error
    // label could come from nothing but the file's name.
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.rfind("[오류]", 0), 0U) << line;
    }
    EXPECT_NE(text.find(fmt::format("[성공] {}/{} \u2192 {}/{}\n", utf8_text(in.path()), shown_forging, utf8_text(out),
                                    shown_forging)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("/\\x1b]0;pwned\\x07.jpg\n"), std::string::npos) << text;

    // Goes to a folder of its own: in the first one both names are taken, and the copies would be
    // renamed.
    Process events = start({"--events", utf8_text(in.path()), utf8_text(out_root / "events")});
    ASSERT_EQ(events.wait(), 0) << events.err();
    std::vector<std::string> copied;
    for (const json& event : events_of(events.out())) {
        if (event.at("kind") == "log" && event.at("type") == "SUCCESS") {
            copied.push_back(event.at("message").get<std::string>());
        }
    }
    ASSERT_EQ(copied.size(), 2U);
    // Parsing has undone the JSON escaping, so the message holds the real line breaks again and is
    // compared with the raw name. The file directly in the input folder comes before the one in
    // sub.
    EXPECT_NE(copied[0].find("/" + forging + " \u2192 "), std::string::npos) << copied[0];
    EXPECT_NE(copied[1].find("/" + retitling + " \u2192 "), std::string::npos) << copied[1];
#endif
}

/// Where a terminal cannot carry out escape sequences (an old Windows
/// console) the progress line is erased by spaces over its full width, wide
/// Korean characters counted twice, and no escape byte is written.
TEST_F(Cli, ProgressLineWithoutEscapesIsOverwrittenWithSpaces)
{
    write_file(in / utf8_path("고양이.jpg"));
    Captured::out.clear();
    Captured::err.clear();
    cli::Options options;
    options.input = utf8_text(in.path());
    options.output = utf8_text(out);
    // With the third member true and the fourth false the progress line is drawn without escape
    // bytes. ProgressLineTellsSpeedAndTimeLeftAfterThreeSeconds sets both and gets "\r\x1b[K" in
    // front of each drawing.
    const cli::Streams streams{Captured::write, nullptr, true, false};
    // Stays 0 throughout, so nothing interrupts the run. It is a counter the runner reads, not a
    // signal sent to the test process.
    const std::atomic<int> interrupts{0};
    ASSERT_EQ(cli::run(options, streams, interrupts), cli::kExitOk);

    const std::string& shown = Captured::err;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    const std::string line = "100.0% 1/1 " + utf8_text(in / utf8_path("고양이.jpg"));
    // Measured in bytes, which are at least as many as the columns here, so a line that passes
    // also fits 80 columns.
    ASSERT_LE(line.size(), 80U) << "the line shows the whole path";
    EXPECT_NE(shown.find(fmt::format("\r{}", line)), std::string::npos) << shown;
    // The three syllables take 9 bytes in UTF-8 but 6 columns on the screen, so the 9 are taken
    // off and 6 put back: a line of 60 bytes fills 57 columns. This counts on the rest of the path
    // being ASCII.
    const std::size_t columns = line.size() - std::string("고양이").size() + 6;
    // The inner braces take the width from the next argument, so the empty string is padded to
    // that many spaces. The "\r" after them brings the cursor back to the first column.
    const std::string cleared = fmt::format("\r{:{}}\r", "", columns);
    // Without this the subtraction below could wrap around, as both sizes are unsigned, and substr
    // would throw.
    ASSERT_GE(shown.size(), cleared.size());
    EXPECT_EQ(shown.substr(shown.size() - cleared.size()), cleared) << "the line is cleared at the end";
}

/// After 3 s of copying the progress line tells the speed and the time
/// left, as the window's status line does: here the first image's open is
/// held by the kernel for longer than that, and the second's for a moment.
TEST_F(Cli, ProgressLineTellsSpeedAndTimeLeftAfterThreeSeconds)
{
    using namespace std::chrono_literals;
    // Files of equal size put the second copy's line at exactly 50.0%: 100,000 of 200,000 bytes
    // are finished when the first is reported.
    write_file(in / "first.jpg", std::string(100'000, 'a'));
    write_file(in / "sub" / "second.jpg", std::string(100'000, 'b'));
    // 3200 ms lies just past the 3 s after which the line tells a speed, so the first copy alone
    // is enough to bring it out.
    testing::OpenGate slow(in / "first.jpg", [] { std::this_thread::sleep_for(3200ms); });
    // Held for longer than a copy waits for its batch's flush: the first is
    // then reported, and the line drawn, while the second is copied.
    testing::OpenGate next(in / "sub" / "second.jpg",
                           [] { std::this_thread::sleep_for(PublishQueue::kMaxAge + 500ms); });
    if (!slow.unavailable().empty() || !next.unavailable().empty()) {
        GTEST_SKIP() << "cannot hold an open: " << slow.unavailable() << next.unavailable();
    }
    Captured::out.clear();
    Captured::err.clear();
    cli::Options options;
    options.input = utf8_text(in.path());
    options.output = utf8_text(out);
    // One copy at a time, so the second image starts once the first is through and the lines come
    // in a fixed order, 1/2 and then 2/2.
    options.run.jobs = 1;
    const cli::Streams streams{Captured::write, nullptr, true, true};
    const std::atomic<int> interrupts{0};
    ASSERT_EQ(cli::run(options, streams, interrupts), cli::kExitOk);
    const std::string& shown = Captured::err;
    // At the first copy there is nothing to reckon a speed from yet, and the path follows "1/2"
    // directly.
    EXPECT_NE(shown.find("\r\x1b[K0.0% 1/2 " + utf8_text(in / "first.jpg")), std::string::npos) << shown;
    // The searches below start from this position, so that the speed and the time left are found
    // behind the second image's count and not somewhere earlier. The figures vary with the machine
    // and are not compared; 100,000 bytes in a little over 3 s come to some 30 KB/s, which keeps
    // the unit at KB/s.
    const std::size_t second = shown.find("50.0% 2/2 \u00b7 ");
    ASSERT_NE(second, std::string::npos) << shown;
    EXPECT_NE(shown.find("KB/s \u00b7 약 ", second), std::string::npos) << shown;
    EXPECT_NE(shown.find("초 남음 " + utf8_text(in / "sub" / "second.jpg"), second), std::string::npos) << shown;
}

/// The progress line shows the name being copied as the window does.
TEST_F(Cli, ProgressLineShowsNamesAsTheWindowDoes)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows names hold no control characters";
#else
    write_file(in / "\x1b]0;pwned\x07.jpg");
    Captured::out.clear();
    Captured::err.clear();
    cli::Options options;
    options.input = utf8_text(in.path());
    options.output = utf8_text(out);
    const cli::Streams streams{Captured::write, nullptr, true, false};
    const std::atomic<int> interrupts{0};
    ASSERT_EQ(cli::run(options, streams, interrupts), cli::kExitOk);
    // The streams forbid escape sequences, so an escape byte in the output could come from the
    // file's name alone.
    EXPECT_EQ(Captured::err.find_first_of("\x1b\x07"), std::string::npos) << Captured::err;
    EXPECT_NE(Captured::err.find("/\\x1b]0;pwned\\x07.jpg"), std::string::npos) << Captured::err;
#endif
}

/// A writer whose reader has gone: every write of the log fails with EPIPE.
struct ReaderGone {
    // Atomic because the runner writes from another thread while the test polls it. It is static
    // for the same reason as the strings of Captured, and has to be set to 0 before a run.
    static inline std::atomic<int> output_writes{0};

    static std::error_code write(platform::StdStream stream, std::string_view /*bytes*/)
    {
        // Only the log's stream has lost its reader. Standard error still takes what it is given,
        // so the broken pipe is the one cause the run can stop for.
        if (stream == platform::StdStream::Output) {
            ++output_writes;
            return std::make_error_code(std::errc::broken_pipe);
        }
        return {};
    }
};

/// A write that finds the reader gone cancels the run as Ctrl-C does: the
/// copy under way lands, no other starts, and the status tells the caller
/// to end by SIGPIPE.
TEST_F(Cli, AWriteThatFindsTheReaderGoneCancelsTheRun)
{
    write_file(in / "first.jpg", "first");
    // Twenty more images leave the run plenty to do, so a cancellation that came too late or not
    // at all would leave copies in the output folder.
    for (int i = 0; i < 20; ++i) {
        write_file(in / "sub" / fmt::format("later{:02}.jpg", i), "later");
    }
    ReaderGone::output_writes = 0;
    cli::Options options;
    options.input = utf8_text(in.path());
    options.output = utf8_text(out);
    // With a single worker first.jpg is the one copy under way while its open is held, and none of
    // the others can have started.
    options.run.jobs = 1;
    const cli::Streams streams{ReaderGone::write, nullptr, false, true};
    const std::atomic<int> interrupts{0};
    std::future<int> status; // before the hold, so that a failed test lets the run end before waiting for it
    testing::HeldOpen held(in / "first.jpg");
    if (!held.unavailable().empty()) {
        GTEST_SKIP() << "cannot hold an open: " << held.unavailable();
    }
    // The launch policy is needed: a deferred task would not begin before get(), and the wait for
    // the open below would be in vain.
    status = std::async(std::launch::async, [&] { return cli::run(options, streams, interrupts); });
    // From here on the copy of first.jpg is known to hang at its open, so whatever happens next
    // happens in the middle of a copy.
    ASSERT_TRUE(held.wait_for_open());
    // The lines before the copy go out within the runner's flush interval.
    for (int i = 0; i < 10000 && ReaderGone::output_writes == 0; ++i) {
        // Polls for up to 10,000 times 1 ms, about 10 s, and ends as soon as the first write has
        // failed.
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(ReaderGone::output_writes, 1);
    std::this_thread::sleep_for(200ms); // the main loop acts on it within 20 ms
    // Released after the pause, not before: a copy let go earlier could land before the run has
    // noticed that the reader is gone.
    held.release();
    // A limited wait makes a run that did not cancel fail the test here; get() alone would wait
    // for as long as the run takes.
    ASSERT_EQ(status.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(status.get(), cli::kExitBrokenPipe);
    EXPECT_EQ(ReaderGone::output_writes, 1) << "nothing more is written to a pipe without a reader";
    // The copy under way when the reader went is cut: nothing of it stays.
    EXPECT_EQ(testing::sorted_names(out), std::vector<std::string>{});
}

// A run that finishes but could not copy a file ends with 1, between 0 for a clean run and 2 for
// one that was refused.
TEST_F(Cli, ExitStatusOneWhenAnErrorWasLogged)
{
    PELMORA_SKIP_WITHOUT(Facility::SymbolicLinks);
    // gone.jpg is never made, so x.jpg is a link that leads nowhere: the search lists it by its
    // name, and the copy then fails.
    testing::create_symlink(in / "gone.jpg", in / "x.jpg");
    write_file(in / "b.jpg");
    Process cli = start({"--events", utf8_text(in.path()), utf8_text(out)});
    EXPECT_EQ(cli.wait(), 1);
    EXPECT_EQ(events_of(cli.out()).back().at("stats").at("fail_count"), 1);
}

/// Twelve files that cannot be copied: the closing summary names the
/// first ten, in the log's order, and counts the rest; every file's record
/// on the wire names its source.
TEST_F(Cli, TheSummaryListsTheFilesThatFailed)
{
    PELMORA_SKIP_WITHOUT(Facility::SymbolicLinks);
    // Two digits keep the order by name equal to the order by number, from 00 to 11.
    for (int i = 0; i < 12; ++i) {
        testing::create_symlink(in / "gone.jpg", in / utf8_path(fmt::format("깨진 {:02}.jpg", i)));
    }
    write_file(in / "good.jpg");

    Process plain = start({utf8_text(in.path()), utf8_text(out)});
    EXPECT_EQ(plain.wait(), 1);
    std::string text = plain.out();
    // With every "\r" gone the checks below can use plain "\n" on each platform, without
    // text_lines.
    std::erase(text, '\r');
    std::vector<std::string> failed;
    const std::string mark = "[오류] 파일 복사 실패: ";
    // Gathers the failed paths in the order of the log: each runs from the end of the mark to the
    // " (" that opens the reason. The paths hold spaces but no " (", so the cut falls in the right
    // place.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        const std::size_t start = at + mark.size();
        failed.push_back(text.substr(start, text.find(" (", start) - start));
    }
    // Has to come before the list is built, which takes the first ten elements and would run past
    // the end of a shorter vector.
    ASSERT_EQ(failed.size(), 12U) << text;
    EXPECT_NE(text.find("\n실패 수: 12 개\n"), std::string::npos) << text;
    // The "초" in front is the end of the elapsed-time line, so the list has to follow the
    // statistics directly. Of the 12 failures 10 are named and the last line counts the other 12 -
    // 10 = 2.
    const std::string listed =
        fmt::format("초\n\n[실패한 파일]\n{}\n외 2개\n", fmt::join(failed.begin(), failed.begin() + 10, "\n"));
    EXPECT_NE(text.find(listed), std::string::npos) << text;

    Process events = start({"--events", utf8_text(in.path()), utf8_text(out_root / "again")});
    EXPECT_EQ(events.wait(), 1);
    std::size_t errors = 0;
    for (const json& event : events_of(events.out())) {
        // value() gives an empty string for progress, statistics and completion records, which
        // have no "type"; at() would throw on them.
        if (event.value("type", "") == "ERROR") {
            ++errors;
            const std::string source = event.at("source").get<std::string>();
            EXPECT_EQ(event.at("message"),
                      fmt::format("파일 복사 실패: {} ({})", source, messages::source_missing(source)));
            // The key is present but empty: the source is known, yet no copy was made that could
            // be named.
            EXPECT_EQ(event.at("target"), "");
        } else if (event.value("type", "") == "SUCCESS") {
            EXPECT_EQ(event.at("source"), utf8_text(in / "good.jpg"));
            EXPECT_EQ(event.at("target"), utf8_text(out_root / "again" / "good.jpg"));
        } else if (event.at("kind") == "log") {
            // Reached by log records that are neither an error nor a success, such as the start of
            // the search. They concern no single file, so the key is absent and not merely empty.
            EXPECT_FALSE(event.contains("source")) << event.dump();
        }
    }
    EXPECT_EQ(errors, 12U);
}

TEST_F(Cli, AFailedRunSaysSoInItsSummaryAndItsCompletion)
{
    // A folder name longer than any file system takes: the path passes the
    // check, and the run cannot create the folder.
    write_file(in / "a.jpg");
    // Names of more than 255 characters are refused by the usual file systems, so 300 is well past
    // the limit, while the text itself is a well-formed path.
    const fs::path unmakeable = out / std::string(300, 'n');

    Process events = start({"--events", utf8_text(in.path()), utf8_text(unmakeable)});
    EXPECT_EQ(events.wait(), 1);
    const json last = events_of(events.out()).back();
    EXPECT_EQ(last.at("kind"), "complete");
    const std::string error = last.at("run_error").get<std::string>();
    // The part after the colon is the system's own wording, so only the beginning is compared. The
    // whole text is kept to be looked for in the plain output below.
    EXPECT_EQ(error.rfind("출력 폴더 생성 실패: ", 0), 0U) << error;
    EXPECT_EQ(last.at("folder_error_count"), 0);

    Process plain = start({utf8_text(in.path()), utf8_text(unmakeable)});
    EXPECT_EQ(plain.wait(), 1);
    const std::string text = plain.out();
    // The error appears twice, first as the log's last record and then in the summary, which here
    // is not shortened. With 1 image found and 0 copied, the summary counts 1 as left.
    EXPECT_NE(text.find(text_lines("[오류] " + error + "\n복사 작업을 마치지 못했습니다. " + error +
                                   "\n남은 이미지 1개는 복사하지 않았습니다.\n\n[결과 통계]\n검색된 이미지 수: 1 개\n"
                                   "복사 성공 수: 0 개\n")),
              std::string::npos)
        << text;
    // A run that failed must not claim to be finished as well.
    EXPECT_EQ(text.find("복사 작업이 완료되었습니다."), std::string::npos) << text;
}

/// Each wrong argument gets its own error, the option meant where one
/// typed comes near it, and the line that points to --help; status 2, and
/// nothing on standard output.
TEST_F(Cli, WrongArgumentsSayWhatIsWrong)
{
    struct Row {
        std::vector<std::string> args;
        std::string error;
        // Left out in a row where no option comes near what was typed; the line with the guess is
        // then expected to be missing.
        std::string suggestion = {};
    };
    // A few rows show how the arguments are cut up. "-jobs" is read as -j with the value "obs", so
    // the complaint is about the number and the guess is --jobs. "--jo=-1" is reported under the
    // full name --jobs. "--ver" fits both --verify and --version, so it is refused and both are
    // named.
    const Row rows[] = {
        {{"--skip-identicl", "a", "b"}, "알 수 없는 옵션: '--skip-identicl'", "--skip-identical"},
        {{"--bogus", "a", "b"}, "알 수 없는 옵션: '--bogus'"},
        {{"--dryrun", "a", "b"}, "알 수 없는 옵션: '--dryrun'", "--dry-run"},
        {{"--Verify", "a", "b"}, "알 수 없는 옵션: '--Verify'", "--verify"},
        {{"--ver", "a", "b"}, "모호한 옵션: '--ver' ('--verify' 또는 '--version')"},
        {{"a", "b", "--record"}, "'--record'에는 값이 필요합니다"},
        {{"--record"}, "'--record'에는 값이 필요합니다"},
        {{"--record=", "a", "b"}, "'--record'에는 빈 값을 줄 수 없습니다"},
        {{"--jobs", "0", "a", "b"}, "'--jobs'에는 1에서 64까지의 수를 주세요: '0'"},
        {{"--jobs", "65", "a", "b"}, "'--jobs'에는 1에서 64까지의 수를 주세요: '65'"},
        {{"--jobs", "abc", "a", "b"}, "'--jobs'에는 1에서 64까지의 수를 주세요: 'abc'"},
        {{"--jobs=", "a", "b"}, "'--jobs'에는 1에서 64까지의 수를 주세요: ''"},
        {{"--jo=-1", "a", "b"}, "'--jobs'에는 1에서 64까지의 수를 주세요: '-1'"},
        {{"-j", "0", "a", "b"}, "'-j'에는 1에서 64까지의 수를 주세요: '0'"},
        {{"a", "b", "-j"}, "'-j'에는 값이 필요합니다"},
        {{"-jobs", "4", "a", "b"}, "'-j'에는 1에서 64까지의 수를 주세요: 'obs'", "--jobs"},
        {{"-skip-identical", "a", "b"}, "알 수 없는 옵션: '-s'", "--skip-identical"},
        {{"-x", "a", "b"}, "알 수 없는 옵션: '-x'"},
        {{"-v"}, "알 수 없는 옵션: '-v'", "-V"},
        {{"--verify=yes", "a", "b"}, "'--verify'에는 값을 줄 수 없습니다: '--verify=yes'"},
        {{}, "입력 폴더와 출력 폴더를 주세요"},
        {{"only-one"}, "'only-one' 다음에 출력 폴더를 주세요"},
        {{"-j", "4", "only-one"}, "'only-one' 다음에 출력 폴더를 주세요"},
        {{"a", "b", "c"}, "인수가 너무 많습니다: 'c'"},
        {{"--undo", "r.jsonl", "--events"}, "'--undo'에는 다른 옵션이나 폴더를 함께 줄 수 없습니다: '--events'"},
        {{"a", "--undo=r.jsonl"}, "'--undo'에는 다른 옵션이나 폴더를 함께 줄 수 없습니다: 'a'"},
        {{"--bad\x1b]0;t\x07"}, "알 수 없는 옵션: '--bad\\x1b]0;t\\x07'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(row.args, " ")));
        // The folders a and b need not exist, because each of these lines is refused for its
        // arguments.
        Process cli = start(row.args);
        EXPECT_EQ(cli.wait(), 2);
        // Builds the two or three lines in the order they are printed: the error, the guess if
        // there is one, the pointer to --help. Comparing the whole text also rules out anything
        // extra.
        std::string expected = "pelmora-cli: " + row.error + "\n";
        if (!row.suggestion.empty()) {
            expected += "혹시 '" + row.suggestion + "'?\n";
        }
        expected += "자세한 내용은 'pelmora-cli --help'를 보세요.\n";
        EXPECT_EQ(cli.err(), text_lines(expected));
        EXPECT_EQ(cli.out(), "");
    }
}

TEST_F(Cli, RefusedPathsExitTwo)
{
    Process refused = start({utf8_text(in / "missing"), utf8_text(out)});
    EXPECT_EQ(refused.wait(), 2);
    EXPECT_EQ(refused.err(),
              text_lines("pelmora-cli: 입력 폴더가 존재하지 않습니다: " + utf8_text(in / "missing") + "\n"));
    EXPECT_EQ(refused.out(), "");
    EXPECT_FALSE(fs::exists(out));

    // An output path that is a file, or passes through one, is refused
    // before the scan.
    write_file(in / "a.jpg");
    write_file(out, "a file where the output folder should be");
    // The second path does not exist itself, but its parent is the file just written, so no folder
    // could be made there. The message names the path as it was given.
    for (const fs::path& output : {out, out / "below"}) {
        Process not_a_folder = start({utf8_text(in.path()), utf8_text(output)});
        EXPECT_EQ(not_a_folder.wait(), 2);
        EXPECT_EQ(not_a_folder.err(),
                  text_lines("pelmora-cli: 출력 경로가 폴더가 아닙니다: " + utf8_text(output) + "\n"));
        EXPECT_EQ(not_a_folder.out(), "");
    }
    // The refusals have to leave the file in the way untouched.
    EXPECT_EQ(testing::read_file(out), "a file where the output folder should be");
}

/// A run's record, where --record puts it and where it goes by default,
/// and its undo through pelmora-cli, with what each exit status says.
TEST_F(Cli, RecordAndUndo)
{
#ifdef _WIN32
    GTEST_SKIP() << "the Recycle Bin is not tried under Wine";
#else
    ::setenv("XDG_DATA_HOME", (logs / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (logs / "state").c_str(), 1);
#endif
    write_file(in / "a.jpg", "first");
    write_file(in / "b" / "a.jpg", "second");
    const fs::path record = logs / "record.jsonl";
    // The child process inherits the two variables set above, so what the program keeps under them
    // lands in the logs folder and not among the files of whoever runs the tests. This run copies
    // a.jpg and a_001.jpg.
    Process run = start({"--record", utf8_text(record), utf8_text(in.path()), utf8_text(out)});
    ASSERT_EQ(run.wait(), 0) << run.err();
    // The line with the record's path is the last thing the run prints, after the statistics.
    EXPECT_TRUE(run.out().ends_with(text_lines("\n작업 기록: " + utf8_text(record) + "\n"))) << run.out();

    // An existing record is not overwritten or added to, since it is what the first run can be
    // undone from.
    Process again = start({"--record", utf8_text(record), utf8_text(in.path()), utf8_text(out)});
    EXPECT_EQ(again.wait(), 2);
    EXPECT_EQ(again.err(), text_lines("pelmora-cli: 작업 기록 파일이 이미 있습니다: " + utf8_text(record) + "\n"));
    // a.jpg and a_001.jpg are taken, so a_002.jpg is the first name this run would have had to use
    // if it had copied anything.
    EXPECT_FALSE(fs::exists(out / "a_002.jpg")) << "refused before the run";

    // Changes the copy after the run, so the undo must leave it where it is: moving it away would
    // take the edit with it.
    write_file(out / "a.jpg", "edited");
    Process undo = start({"--undo", utf8_text(record)});
    EXPECT_EQ(undo.wait(), 1) << "a file was kept";
    // The copy made last is dealt with first: a_001.jpg, then a.jpg. One file is moved and one
    // kept, and the one kept makes the status 1.
    EXPECT_EQ(undo.out(), text_lines("[성공] 휴지통으로 옮겼습니다: " + utf8_text(out / "a_001.jpg") +
                                     "\n[건너뜀] 작업 후 바뀐 파일이라 그대로 두었습니다: " + utf8_text(out / "a.jpg") +
                                     "\n[완료] 되돌리기를 마쳤습니다: 파일 1개를 휴지통으로 옮겼고, 1개는 그대로 "
                                     "두었습니다.\n"));
    EXPECT_EQ(undo.err(), "");

    // The same record a second time is no error and does nothing more, although a.jpg is still in
    // the output folder.
    Process second = start({"--undo", utf8_text(record)});
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(second.out(), text_lines("[정보] 이미 되돌린 작업입니다: " + utf8_text(record) + "\n"));

    write_file(logs / "not-a-record.txt", "hello");
    Process unreadable = start({"--undo", utf8_text(logs / "not-a-record.txt")});
    EXPECT_EQ(unreadable.wait(), 2);
    // The text in the brackets gives the reason and is left open, so only what comes before it is
    // compared.
    EXPECT_TRUE(unreadable.err().starts_with(
        "pelmora-cli: 작업 기록을 읽을 수 없습니다: " + utf8_text(logs / "not-a-record.txt") + " ("))
        << unreadable.err();

    // Without --record: a new file in the user's folder of records.
    write_file(in / "c.png", "third");
    Process plain = start({utf8_text(in.path()), utf8_text(out)});
    ASSERT_EQ(plain.wait(), 0) << plain.err();
    const fs::path folder = logs / "state" / "pelmora" / "runs";
    // Checked first because directory_iterator throws on a folder that does not exist.
    ASSERT_TRUE(fs::is_directory(folder));
    const auto records = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    // Just the last run has put a record here: the first was told to write its record elsewhere,
    // the second was refused, and the undos added none.
    ASSERT_EQ(records, 1);
    // The program chooses the name, so it is read back from the folder; with a single entry the
    // first one is it.
    const fs::path kept = fs::directory_iterator(folder)->path();
    EXPECT_TRUE(plain.out().ends_with(text_lines("\n작업 기록: " + utf8_text(kept) + "\n"))) << plain.out();
}

/// Where the user's folder of records cannot be made, the run goes on, and
/// its log says first that it keeps no record and cannot be undone.
TEST_F(Cli, ARunWithoutItsRecordSaysSoFirst)
{
    // A plain file in the way stops the folder from being created for any user, whereas missing
    // permissions would not stop root.
    write_file(logs / "state", "a file where the folder of records would go");
#ifndef _WIN32
    ::setenv("XDG_STATE_HOME", (logs / "state").c_str(), 1);
    const fs::path folder = logs / "state" / "pelmora" / "runs";
#else
    ::_wputenv_s(L"LOCALAPPDATA", (logs / "state").c_str());
    const fs::path folder = logs / "state" / "Pelmora" / "runs";
#endif
    write_file(in / "a.jpg", "a");

    Process run = start({utf8_text(in.path()), utf8_text(out)});

    // The copy succeeds, as checked below, but the missing record is logged as an error, and that
    // alone makes the status 1.
    EXPECT_EQ(run.wait(), 1);
    // Comes even before the line that announces the search, so the reader knows about it before
    // anything is copied.
    EXPECT_TRUE(run.out().starts_with(
        text_lines("[오류] 작업 기록을 만들지 못해 이 작업은 되돌릴 수 없습니다: " + utf8_text(folder) + " (")))
        << run.out();
    EXPECT_EQ(run.err(), "");
    EXPECT_TRUE(fs::exists(out / "a.jpg"));
}

/// A plan names what the run after it does, marks its records and its
/// completion, and leaves neither the output folder nor a record behind.
TEST_F(Cli, APlanShowsTheRunToComeAndWritesNothing)
{
#ifndef _WIN32
    ::setenv("XDG_STATE_HOME", (logs / "state").c_str(), 1);
#endif
    write_file(in / "a.jpg", "first");
    write_file(in / "b" / "a.jpg", "second");
    Process plan = start({"--dry-run", "--events", utf8_text(in.path()), utf8_text(out)});
    ASSERT_EQ(plan.wait(), 0) << plan.err();
    EXPECT_FALSE(fs::exists(out)) << "a plan makes no output folder";
#ifndef _WIN32
    EXPECT_FALSE(fs::exists(logs / "state")) << "a plan keeps no record";
#endif
    const auto planned = events_of(plan.out());
    const json& complete = planned.back();
    EXPECT_EQ(complete.at("plan"), true);
    EXPECT_EQ(complete.at("stats").at("success_count"), 2);
    // "first" has 5 bytes and "second" 6, together 11.
    EXPECT_EQ(complete.at("stats").at("total_size"), 11);
    // The space needed may be reckoned higher than the sum of the sizes, so 11 is a lower bound.
    EXPECT_GE(complete.at("needed_space").get<std::uint64_t>(), 11U);
    EXPECT_TRUE(complete.at("free_space").is_number_unsigned() || complete.at("free_space").is_null());

    // The plan wrote nothing, so the real run finds the folders exactly as the plan did, and the
    // records of the two can be compared one by one.
    Process run = start({"--events", utf8_text(in.path()), utf8_text(out)});
    ASSERT_EQ(run.wait(), 0) << run.err();
    // Gathers "type message" for each file that is or would be copied, and checks on the way that
    // the record carries the plan mark or lacks it. A missing "plan" key counts as false.
    const auto file_records = [](const std::vector<json>& events, bool plan_marked) {
        std::vector<std::string> records;
        for (const json& event : events) {
            const bool file_record =
                event.at("kind") == "log" && (event.at("type") == "SUCCESS" || event.at("type") == "RENAME");
            if (file_record) {
                EXPECT_EQ(event.value("plan", false), plan_marked) << event.dump();
                records.push_back(event.at("type").get<std::string>() + " " + event.at("message").get<std::string>());
            }
        }
        return records;
    };
    const std::vector<std::string> run_records = file_records(events_of(run.out()), false);
    // The same types, paths and new names in the same order, down to the rename of the second
    // a.jpg.
    EXPECT_EQ(file_records(planned, true), run_records);
    // Keeps the comparison above from passing with two empty lists.
    EXPECT_EQ(run_records.size(), 2U);
    // In a real run the key is absent altogether, not present and false.
    EXPECT_FALSE(events_of(run.out()).back().contains("plan"));
}

TEST_F(Cli, VersionAndHelp)
{
    const std::string version_text = fmt::format("pelmora-cli (Pelmora) {}\n"
                                                 "Copyright (C) {} The Pelmora developers\n"
                                                 "라이선스 GPLv3+: GNU GPL 버전 3 이상 "
                                                 "<https://gnu.org/licenses/gpl.html>.\n",
                                                 kVersion, kCopyrightYear);
    // "--vers" is the shortest form of --version that works, as "--ver" could also mean --verify.
    // What follows on the command line is not looked at, not even an unknown option.
    for (const char* asked : {"--version", "-V", "--vers"}) {
        Process version = start({asked, "ignored", "--bogus"});
        EXPECT_EQ(version.wait(), 0) << asked;
        // Only the beginning is compared, which leaves open what the program prints after the
        // licence line.
        EXPECT_EQ(version.out().rfind(text_lines(version_text), 0), 0U) << version.out();
        EXPECT_EQ(version.err(), "");
    }
    // A single folder in front would be an error without its partner, yet help is shown: the count
    // of folders is not judged once help is asked for.
    for (const char* asked : {"--help", "-h", "--he"}) {
        Process help = start({"in", asked});
        EXPECT_EQ(help.wait(), 0) << asked;
        EXPECT_EQ(help.out(), text_lines(cli::help_text())) << asked;
        EXPECT_EQ(help.err(), "");
    }
    // The arguments are read from left to right and the first one that settles the outcome wins,
    // here the unknown option.
    Process late = start({"--bogus", "--help"});
    EXPECT_EQ(late.wait(), 2) << "an error before --help is still an error";
}

/// The copy of slow.jpg is held at its open, so the interrupt lands while a
/// run is in progress: that copy is cut, and nothing of it stays.
TEST_F(Cli, InterruptCancelsTheRunAndExits130)
{
    PELMORA_SKIP_WITHOUT(Facility::Signals);
    write_file(in / "slow.jpg");
    write_file(in / "sub" / "later.jpg");
    testing::HeldOpen held(in / "slow.jpg");
    if (!held.unavailable().empty()) {
        GTEST_SKIP() << "cannot hold an open: " << held.unavailable();
    }
    // One copy at a time: later.jpg is not under way when the interrupt lands.
    Process cli = start({"--events", "--jobs", "1", utf8_text(in.path()), utf8_text(out)});
    // Without this wait the signal could arrive before the program has started copying, and the
    // test would see another kind of cancellation.
    ASSERT_TRUE(held.wait_for_open());
    cli.interrupt();
    std::this_thread::sleep_for(200ms); // the main loop looks at the signal at least every 100 ms
    // Let go only now, so that the run has noticed the interrupt before the copy can go on. In the
    // other order the copy might finish and be counted.
    held.release();
    // 130 is 128 + 2, the shell's way of telling that SIGINT, signal 2, ended a program.
    EXPECT_EQ(cli.wait(), 130);
    const auto events = events_of(cli.out());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().at("is_cancelled"), true);
    // The log's closing record stands right before the completion, which is always last here,
    // hence size() - 2.
    EXPECT_EQ(events[events.size() - 2].at("message"),
              "복사 작업이 취소되었습니다. 복사 중이던 파일 1개는 중단했습니다.");
    EXPECT_EQ(events.back().at("stats").at("success_count"), 0);
    EXPECT_EQ(testing::sorted_names(out), std::vector<std::string>{});
}

/// A run ended at once (a second Ctrl-C) while a copy hangs at its open:
/// the record already lists the copies named before, and they can be undone.
TEST_F(Cli, TheRecordOfARunEndedAtOnceUndoesWhatItNamed)
{
    PELMORA_SKIP_WITHOUT(Facility::Signals);
#ifndef _WIN32
    ::setenv("XDG_DATA_HOME", (logs / "data").c_str(), 1);
#endif
    // Files directly in the input folder are copied before those in sub, so with one job a.jpg and
    // b.jpg are finished when slow.jpg hangs.
    write_file(in / "a.jpg", "a");
    write_file(in / "b.jpg", "b");
    write_file(in / "sub" / "slow.jpg", "slow");
    testing::HeldOpen held(in / "sub" / "slow.jpg");
    if (!held.unavailable().empty()) {
        GTEST_SKIP() << "cannot hold an open: " << held.unavailable();
    }
    const fs::path record = logs / "record.jsonl";
    Process cli = start({"--jobs", "1", "--record", utf8_text(record), utf8_text(in.path()), utf8_text(out)});
    ASSERT_TRUE(held.wait_for_open());
    // The two copies before it are named within the batch's second.
    const auto named = [&record] {
        const std::string text = testing::read_file(record);
        std::size_t files = 0;
        for (std::size_t at = text.find(R"("kind":"file")"); at != std::string::npos;
             at = text.find(R"("kind":"file")", at + 1)) {
            ++files;
        }
        return files == 2;
    };
    // Waits up to 1000 times 10 ms, about 10 s. The assertion below reads the record once more and
    // shows it if the two entries never came.
    for (int i = 0; i < 1000 && !named(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(named()) << testing::read_file(record);
    cli.interrupt();
    std::this_thread::sleep_for(200ms);
    // The first interrupt asks for an orderly cancellation, which cannot finish while the open is
    // held; the second ends the program at once. The pause between them matters because two
    // pending signals of the same number can merge into one.
    cli.interrupt();
    // Waited for while the file is still held, which proves that the program did not have to wait
    // for the hanging copy. Only then is the hold released.
    EXPECT_EQ(cli.wait(), 130);
    held.release();
    // A run that ends in its own time closes its record with such a line. Its absence shows that
    // the undo below works from a record that was cut short.
    EXPECT_EQ(testing::read_file(record).find(R"("kind":"end")"), std::string::npos) << "no end line";

    Process undo = start({"--undo", utf8_text(record)});
    EXPECT_EQ(undo.wait(), 0) << undo.out() << undo.err();
    EXPECT_FALSE(fs::exists(out)) << "made by the run, empty after the undo";
}

/// The copy is slowed down at the call that sets the new file's permissions
/// (under strace), long enough to look into the output folder: nothing shows
/// there until the copy has its final name.
TEST_F(Cli, NothingShowsWhileCopyIsInFlight)
{
    PELMORA_SKIP_WITHOUT(Facility::SystemCallTracing);
    write_file(in / "photo.jpg", "data");
    // Made beforehand because the loop below lists the folder right away, and directory_iterator
    // would throw if the program had not created it yet.
    fs::create_directories(out);
    // strace holds each fchmod call back by 1,000,000 microseconds, one second, before it takes
    // effect; -f covers the program's threads as well. The trace itself is thrown away, so
    // standard error keeps the messages.
    Process traced = Process({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                              "inject=fchmod:delay_enter=1000000", PELMORA_CLI_PATH, in.path().string(), out.string()},
                             logs.path());
    std::vector<std::string> seen;
    // Up to 400 looks 5 ms apart cover about 2 s, twice the delay. The loop ends after the first
    // look that finds anything, so seen holds what was visible at that moment, a temporary name
    // included.
    for (int i = 0; i < 400 && seen.empty(); ++i) {
        std::this_thread::sleep_for(5ms);
        for (const auto& entry : fs::directory_iterator(out)) {
            seen.push_back(entry.path().filename().string());
        }
    }
    const int status = traced.wait();
    // Some systems and containers forbid tracing. strace then fails with a message that mentions
    // ptrace, which says nothing about the program under test.
    if (status != 0 && traced.err().find("ptrace") != std::string::npos) {
        GTEST_SKIP() << "tracing is not allowed here: " << traced.err();
    }
    ASSERT_EQ(status, 0) << traced.err();
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0], "photo.jpg") << "the first name to show is the final one";
}

// Checks the parser alone, without starting the program. "--" ends the options, so "--events"
// behind it is the input folder; "-" by itself is a folder as well; letters can be joined, and in
// "-hV" the first one decides.
TEST(CliArguments, Table)
{
    using cli::Action;
    // The members with a default come in the order skip_identical, plan, no_space_check, verify,
    // and a row stops after the last one it sets. Each value is given by position, so a new member
    // belongs at the end.
    struct Row {
        std::vector<std::string> args;
        Action action;
        bool events;
        bool skip_identical = false;
        bool plan = false;
        bool no_space_check = false;
        bool verify = false;
    };
    // A refused line reports its switches as off, even those read before the mistake: "--ev --dry
    // --no --ver" gives Usage with all of them false, while "--veri" in its place makes the same
    // line a run with all three on, and verify too. "--rec --events in out" is a run without
    // events, because --record takes "--events" as its value.
    const Row rows[] = {
        {{"--no-space-check", "in", "out"}, Action::Run, false, false, false, true},
        {{"--undo", "r.jsonl", "--no-space-check"}, Action::Usage, false},
        {{"in", "out"}, Action::Run, false},
        {{"--events", "in", "out"}, Action::Run, true},
        {{"in", "--events", "out"}, Action::Run, true},
        {{"--", "--events", "out"}, Action::Run, false},
        {{"--skip-identical", "in", "out"}, Action::Run, false, true},
        {{"in", "--events", "out", "--skip-identical"}, Action::Run, true, true},
        {{"--", "--skip-identical", "out"}, Action::Run, false, false},
        {{"--verify", "in", "out"}, Action::Run, false, false, false, false, true},
        {{"in", "out", "--skip-identical", "--verify"}, Action::Run, false, true, false, false, true},
        {{"--", "--verify", "out"}, Action::Run, false},
        {{"--skip", "in", "out"}, Action::Run, false, true},
        {{"--ev", "--dry", "--no", "--ver", "in", "out"}, Action::Usage, false},
        {{"--ev", "--dry", "--no", "--veri", "in", "out"}, Action::Run, true, false, true, true, true},
        {{"in", "out", "--help"}, Action::Help, false},
        {{"in", "out", "-h"}, Action::Help, false},
        {{"--h"}, Action::Help, false},
        {{"--version"}, Action::Version, false},
        {{"-V", "--bogus"}, Action::Version, false},
        {{"--vers"}, Action::Version, false},
        {{"-hV"}, Action::Help, false},
        {{"-x", "in", "out"}, Action::Usage, false},
        {{"-", "out"}, Action::Run, false},
        {{"in"}, Action::Usage, false},
        {{"--jobs", "4", "in", "out"}, Action::Run, false},
        {{"--jobs=1", "in", "out"}, Action::Run, false},
        {{"-j", "4", "in", "out"}, Action::Run, false},
        {{"-j4", "in", "out"}, Action::Run, false},
        {{"--j=4", "in", "out"}, Action::Run, false},
        {{"-j", "--events", "in", "out"}, Action::Usage, false},
        {{"--jobs", "65", "in", "out"}, Action::Usage, false},
        {{"--jobs", "x", "in", "out"}, Action::Usage, false},
        {{"--jobs=", "in", "out"}, Action::Usage, false},
        {{"--", "--jobs", "out"}, Action::Run, false},
        {{"--record", "r.jsonl", "in", "out"}, Action::Run, false},
        {{"--rec", "--events", "in", "out"}, Action::Run, false},
        {{"in", "out", "--record=r.jsonl", "--events"}, Action::Run, true},
        {{"in", "out", "--record"}, Action::Usage, false},
        {{"--record=", "in", "out"}, Action::Usage, false},
        {{"--undo", "r.jsonl"}, Action::Undo, false},
        {{"--undo=r.jsonl"}, Action::Undo, false},
        {{"--undo"}, Action::Usage, false},
        {{"--undo", "r.jsonl", "in", "out"}, Action::Usage, false},
        {{"--undo", "r.jsonl", "--record", "s.jsonl"}, Action::Usage, false},
        {{"--undo", "r.jsonl", "--skip-identical"}, Action::Usage, false},
        {{"--undo", "r.jsonl", "--verify"}, Action::Usage, false},
        {{"--", "--undo", "r.jsonl"}, Action::Run, false},
        {{"--dry-run", "in", "out"}, Action::Run, false, false, true},
        {{"in", "out", "--dry-run", "--events", "--skip-identical"}, Action::Run, true, true, true},
        {{"--dry-run", "--jobs", "2", "--record", "r.jsonl", "in", "out"}, Action::Run, false, false, true},
        {{"--dry-run", "in"}, Action::Usage, false},
        {{"--undo", "r.jsonl", "--dry-run"}, Action::Usage, false},
        {{"--", "--dry-run", "out"}, Action::Run, false},
    };
    for (const Row& row : rows) {
        // No row names --include-system-folders, so it has to be off in every result. The option
        // has its own checks after the loop.
        EXPECT_FALSE(cli::parse_arguments(row.args).options.run.scan_system_folders);
        SCOPED_TRACE(fmt::format("{}", fmt::join(row.args, " ")));
        const auto parsed = cli::parse_arguments(row.args);
        EXPECT_EQ(parsed.action, row.action);
        EXPECT_EQ(parsed.options.events, row.events);
        EXPECT_EQ(parsed.options.run.skip_identical, row.skip_identical);
        EXPECT_EQ(parsed.options.run.plan, row.plan);
        EXPECT_EQ(parsed.options.no_space_check, row.no_space_check);
        EXPECT_EQ(parsed.options.run.verify, row.verify);
    }
    // Behind "--" even a text that looks like an option is a folder.
    EXPECT_EQ(cli::parse_arguments({"--", "-a", "-b"}).options.input, "-a");
    EXPECT_EQ(cli::parse_arguments({"--jobs", "3", "in", "out"}).options.run.jobs, 3U);
    // 64 is the largest number accepted; 65 is among the refused rows above.
    EXPECT_EQ(cli::parse_arguments({"in", "out", "--jobs=64"}).options.run.jobs, 64U);
    EXPECT_EQ(cli::parse_arguments({"-j7", "in", "out"}).options.run.jobs, 7U);
    // A leading zero does not turn the number into an octal one, and the shortened "--jo" is
    // enough to name --jobs.
    EXPECT_EQ(cli::parse_arguments({"--jo", "05", "in", "out"}).options.run.jobs, 5U);
    EXPECT_EQ(cli::parse_arguments({"--rec", "--events", "in", "out"}).options.record, "--events")
        << "a value is the next argument, whatever it holds";
    EXPECT_EQ(cli::parse_arguments({"in", "out"}).options.run.jobs, RunOptions::kFollowSource) << "the run's default";
    EXPECT_EQ(cli::parse_arguments({"--record", "r.jsonl", "in", "out"}).options.record, "r.jsonl");
    EXPECT_EQ(cli::parse_arguments({"--undo=r.jsonl"}).options.undo, "r.jsonl");
    EXPECT_TRUE(cli::parse_arguments({"--include-system-folders", "in", "out"}).options.run.scan_system_folders);
    EXPECT_TRUE(
        cli::parse_arguments({"--dry-run", "in", "out", "--include-system-folders"}).options.run.scan_system_folders);
    // --undo goes with no other option, and this one is no exception.
    EXPECT_EQ(cli::parse_arguments({"--undo", "r.jsonl", "--include-system-folders"}).action, Action::Usage);
}

/// The plain output's summary leaves out the line of the window's dialog
/// that the run's last record has just said: its end, or its cancellation.
TEST(CliSummary, LeavesOutWhatTheLastRecordSaid)
{
    // One case: the completion the dialog is made from, the last record of the log, and how the
    // shortened text has to begin.
    struct Row {
        const char* what;
        CompleteEvent complete;
        LogMessage closing;
        std::string starts; ///< empty: the dialog's text whole
    };
    const CopyStats two_copied{.search_count = 2, .success_count = 2};
    const CopyStats one_of_three{.search_count = 3, .success_count = 1};
    const CopyStats one_failed{.search_count = 2, .success_count = 1, .fail_count = 1};
    // The first line is dropped for a run that went through or was cancelled, since the closing
    // record has said the same. With no images, failed files or an error of the run the dialog's
    // text stays whole, although the closing record of the first two is the same DONE message. One
    // of three images copied leaves 3 - 1 = 2 in the cancelled row.
    const Row rows[] = {
        {"done",
         {.stats = two_copied},
         {LogType::DONE, "복사 작업이 완료되었습니다."},
         "\n[결과 통계]\n검색된 이미지 수: 2 개\n"},
        {"cancelled",
         {.stats = one_of_three, .is_cancelled = true},
         {LogType::CANCEL, "복사 작업이 취소되었습니다."},
         "남은 이미지 2개는 복사하지 않았습니다.\n\n[결과 통계]\n"},
        {"cancelled during the scan",
         {.is_cancelled = true},
         {LogType::CANCEL, "작업이 사용자에 의해 취소되었습니다."},
         "이미지 검색 중에 취소되어 복사한 이미지가 없습니다.\n\n[결과 통계]\n"},
        {"a plan cancelled",
         {.is_cancelled = true, .plan = true},
         {LogType::CANCEL, "미리 보기가 취소되었습니다.", {}, {}, true},
         "미리 보기는 "},
        {"no images", {}, {LogType::DONE, "복사 작업이 완료되었습니다."}, ""},
        {"failed files", {.stats = one_failed}, {LogType::DONE, "복사 작업이 완료되었습니다."}, ""},
        {"the run's error",
         {.stats = one_of_three, .run_error = "출력 드라이브에 쓸 수 없어 작업을 멈췄습니다."},
         {LogType::ERROR, "출력 드라이브에 쓸 수 없어 작업을 멈췄습니다."},
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const SummaryDialog dialog = summary_dialog(row.complete);
        const std::string text = cli::summary_after_log(dialog, row.closing);
        if (row.starts.empty()) {
            // Equality shows that nothing at all was left out.
            EXPECT_EQ(text, dialog.text);
        } else {
            EXPECT_EQ(text.rfind(row.starts, 0), 0U) << text;
            // What remains has to be the unchanged end of the dialog's text, so the function may
            // cut at the front but not rewrite.
            EXPECT_TRUE(dialog.text.ends_with(text)) << "only the first line goes: " << dialog.text;
        }
    }
}

/// --help: GNU usage lines, every option of the table with its short form
/// and value, and no line wider than 80 columns (a Hangul syllable takes
/// two).
TEST(CliHelp, ListsEveryOptionWithinEightyColumns)
{
    const std::string help = cli::help_text();
    EXPECT_EQ(help.rfind("사용법: pelmora-cli [<옵션>]... <입력> <출력>\n  또는: ", 0), 0U) << help;
    std::istringstream lines(help);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // Measured in columns and not in bytes: a Hangul syllable is 3 bytes long in UTF-8 but
        // takes 2 columns, so size() would reject lines that fit.
        EXPECT_LE(text::display_width(line), 80U) << line;
        EXPECT_FALSE(line.ends_with(' ')) << line;
    }
    // An empty or nearly empty help text would pass the loop above without a complaint.
    EXPECT_GT(count, 20U);
    for (const cli::CliOption& option : cli::option_table()) {
        // The "\n" in front makes the term begin a line, so a mention within some description does
        // not count. "\0" marks an option without a short form; its six spaces are as wide as "
        // -j, ", which keeps the long names in one column.
        std::string term = option.letter != '\0' ? fmt::format("\n  -{}, --{}", option.letter, option.name)
                                                 : fmt::format("\n      --{}", option.name);
        // A null value means that the option takes none. Otherwise it is a function whose text
        // stands behind the "=".
        if (option.value != nullptr) {
            term += "=" + std::string(option.value());
        }
        // A term too long for its column stands on a line of its own.
        EXPECT_TRUE(help.find(term + " ") != std::string::npos || help.find(term + "\n") != std::string::npos) << term;
    }
}

/// The names on the wire: each event's "kind", and a log record's "type",
/// the member's own name of its kind.
TEST(CliEvents, WireNames)
{
    // The expected text is a beginning only, so a row need not repeat the fields that other tests
    // cover.
    struct Row {
        TaskEvent item;
        std::string starts;
    };
    // The comma after each name shows that it ends there and that "type" comes directly after
    // "kind". The search and bytes rows give the whole object, with different numbers in each
    // field so that swapped ones would be noticed.
    const Row rows[] = {
        {LogMessage{LogType::INFO, ""}, R"({"kind":"log","type":"INFO",)"},
        {LogMessage{LogType::SUCCESS, ""}, R"({"kind":"log","type":"SUCCESS",)"},
        {LogMessage{LogType::RENAME, ""}, R"({"kind":"log","type":"RENAME",)"},
        {LogMessage{LogType::SKIP, ""}, R"({"kind":"log","type":"SKIP",)"},
        {LogMessage{LogType::ERROR, ""}, R"({"kind":"log","type":"ERROR",)"},
        {LogMessage{LogType::CANCEL, ""}, R"({"kind":"log","type":"CANCEL",)"},
        {LogMessage{LogType::DONE, ""}, R"({"kind":"log","type":"DONE",)"},
        {ProgressEvent{}, R"({"kind":"progress",)"},
        {StatsEvent{}, R"({"kind":"stats",)"},
        {CompleteEvent{}, R"({"kind":"complete",)"},
        {ScanProgressEvent{1234, 5678}, R"({"kind":"search","folders":1234,"images":5678})"},
        {BytesEvent{100, 300}, R"({"kind":"bytes","bytes_done":100,"bytes_total":300})"},
    };
    for (const Row& row : rows) {
        const std::string line = cli::event_json(row.item);
        EXPECT_TRUE(line.starts_with(row.starts)) << line;
    }
}

/// A record of one file carries its source and its target beside the
/// message, as the run gave them; other records carry neither.
TEST(CliEvents, AFilesRecordNamesItsSourceAndTarget)
{
    struct Row {
        LogMessage record;
        std::string line;
    };
    // The second row's raw string needs the delimiter j, because its text holds a bracket followed
    // by a quote, which would end a plain one. In the third row the byte \xff is not valid UTF-8
    // and comes out as the replacement character, whose bytes stand in an ordinary literal because
    // raw strings know no escapes. An error has an empty target; the INFO record has neither key.
    const Row rows[] = {
        {{LogType::RENAME, "/in/가/안쪽.jpg → 안쪽_001.jpg", "/in/가/안쪽.jpg", "/out/안쪽_001.jpg"},
         R"({"kind":"log","type":"RENAME","label":"이름 변경","message":"/in/가/안쪽.jpg → 안쪽_001.jpg",)"
         R"("source":"/in/가/안쪽.jpg","target":"/out/안쪽_001.jpg"})"},
        {{LogType::ERROR, "파일 복사 실패: /in/b\n.jpg (x)", "/in/b\n.jpg"},
         R"j({"kind":"log","type":"ERROR","label":"오류","message":"파일 복사 실패: /in/b\n.jpg (x)",)j"
         R"("source":"/in/b\n.jpg","target":""})"},
        {{LogType::SKIP, "s", "/in/bad\xff.jpg", "/out/a.jpg"},
         R"({"kind":"log","type":"SKIP","label":"건너뜀","message":"s","source":"/in/bad)"
         "\xEF\xBF\xBD"
         R"(.jpg","target":"/out/a.jpg"})"},
        {{LogType::INFO, "이미지 검색을 시작합니다."},
         R"({"kind":"log","type":"INFO","label":"정보","message":"이미지 검색을 시작합니다."})"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(cli::event_json(row.record), row.line);
    }
}

// File names may hold bytes that are not UTF-8, and the JSON library's default is to throw on
// them. Here the bad byte becomes U+FFFD, and the rest of the message, with its quotes escaped, is
// kept.
TEST(CliEvents, InvalidUtf8ShowsReplacement)
{
    EXPECT_EQ(cli::event_json(LogMessage{LogType::ERROR, "bad\xff name \"q\""}),
              R"({"kind":"log","type":"ERROR","label":"오류","message":"bad)"
              "\xEF\xBF\xBD"
              R"( name \"q\""})");
    // The plain log puts the label in front in brackets, the same text that the JSON record
    // carries as "label".
    EXPECT_EQ(cli::log_line(LogMessage{LogType::RENAME, "a → b"}), "[이름 변경] a → b");
    // The line break, the control bytes and the direction override U+202E are all shown as
    // escapes, so the message stays on one line and reads in the order it was written. Ordinary
    // text, Korean included, passes unchanged.
    EXPECT_EQ(cli::log_line(LogMessage{LogType::SUCCESS, "a\n[오류] b\x1b]0;x\x07 \u202e"}),
              "[성공] a\\n[오류] b\\x1b]0;x\\x07 \\u202e");
}

} // namespace
} // namespace pelmora
