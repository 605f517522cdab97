// What the window shows for each request and each item of a run, worked out
// without a window.

#include "answer_slot.hpp"
#include "desktop_requests.hpp"
#include "fs.hpp"
#include "messages.hpp"
#include "new_log_lines.hpp"
#include "presenter.hpp"
#include "run_request_for.hpp"
#include "test_support.hpp"
#include "visible_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <future>
#include <iterator>
#include <thread>
#include <variant>

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

/// What a user types for `relative` below `dir`: UTF-8 on every system.
std::string typed(const TempDir& dir, std::string_view relative)
{
    // Going through utf8_path() and utf8_text() keeps Korean names intact where the system's
    // narrow encoding is not UTF-8.
    return utf8_text(dir / utf8_path(relative));
}

TEST(VisibleText, EscapesWhatWouldBreakOrReorderTheLine)
{
    // The raw text is a string_view with its own length, so a row can hold a NUL byte. "a\0b" is
    // given the length 3, as a plain literal would end at the NUL.
    struct Row {
        std::string_view raw;
        std::string_view shown;
    };
    const Row rows[] = {
        {"", ""},
        {"/사진/바다.jpg", "/사진/바다.jpg"},
        {"C:\\사진\\a.jpg", "C:\\사진\\a.jpg"}, // a backslash is a Windows separator, not an escape
        {"<i>I<i>.jpg", "<i>I<i>.jpg"},
        {"a\nb.jpg", "a\\nb.jpg"},
        {"a\r\n\tb", "a\\r\\n\\tb"},
        {std::string_view("a\0b", 3), "a\\x00b"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"del\x7f", "del\\x7f"},
        {"c1\xc2\x85nel", "c1\\u0085nel"},                 // NEL, a C1 control
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},                  // U+00A0 is no control
        {"evil\xe2\x80\xaegpj.exe", "evil\\u202egpj.exe"}, // right-to-left override
        {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},
        {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},
        {"line\xe2\x80\xa8para\xe2\x80\xa9", "line\\u2028para\\u2029"},
        {"zw\xe2\x80\x8bsp", "zw\xe2\x80\x8bsp"}, // zero-width space: breaks nothing
        {"\xf0\x9f\x98\x80.png", "\xf0\x9f\x98\x80.png"},
        {"bad\xff\xfe.jpg", "bad\\xff\\xfe.jpg"},
        {"cut\xe2\x80", "cut\\xe2\\x80"},           // a sequence that ends too early
        {"over\xc0\xaflong", "over\\xc0\\xaflong"}, // overlong "/"
        {"sur\xed\xa0\x80", "sur\\xed\\xa0\\x80"},  // a UTF-16 surrogate
        {"big\xf4\x90\x80\x80", "big\\xf4\\x90\\x80\\x80"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(visible_text(row.raw), row.shown) << row.shown;
        // The same row goes in once as a view and once as a temporary string, because the text
        // must not depend on which of the two a caller passes.
        EXPECT_EQ(visible_text(std::string(row.raw)), row.shown) << "taken over: " << row.shown;
    }
}

/// A presenter whose run was started for real: the controller copies an
/// empty folder and ends at once; the items under test are fed by hand.
class PresenterTest : public ::testing::Test {
public:
    PresenterTest(const PresenterTest&) = delete;
    PresenterTest& operator=(const PresenterTest&) = delete;

protected:
    // The input folder has to exist before start(), since start_copy() refuses a missing one. The
    // output folder is left out on purpose: a run makes it itself.
    PresenterTest()
    {
        fs::create_directories(dir / utf8_path("in"));
        channel = std::make_shared<TaskEventChannel>();
        controller = std::make_unique<CopyController>(channel);
    }
    // A failed ASSERT can leave a test while a run is still going. Waiting here keeps the
    // temporary folder and the channel in place until that run has ended.
    ~PresenterTest() override { wait_until_idle(); }

    // Brings the presenter into the running state that the hand-fed items need. An ASSERT that
    // fails in here leaves start() alone, not the calling test, which then goes on with a
    // presenter that is not running.
    void start()
    {
        const std::optional<Notice> refused = presenter.start_copy(*controller, typed(dir, "in"), typed(dir, "out"));
        ASSERT_EQ(refused, std::nullopt);
        ASSERT_TRUE(presenter.state().running);
        // Taking the flag also resets it, so a test that later asks take_cleared() sees just the
        // clearings it caused itself.
        ASSERT_TRUE(presenter.log().take_cleared());
        // The order matters: the run may post items until it is idle, so draining earlier could
        // leave some behind. Its CompleteEvent is thrown away with the rest, and that is why the
        // presenter still counts as running after start() although the controller is idle.
        wait_until_idle();
        (void)drain(*channel); // the real run's own items are not under test
    }

    // This asks the controller, not the presenter. The two can differ: after start() the
    // controller is idle while the presenter still shows a run.
    void wait_until_idle() const
    {
        while (controller->is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Members are destroyed in reverse order, so the folder goes last, after the controller and
    // the channel that work with it.
    TempDir dir;
    // Shared with the controller, which posts a run's items here. Tests of real runs take them out
    // one at a time and pass them to the presenter, as the window would.
    std::shared_ptr<TaskEventChannel> channel;
    std::unique_ptr<CopyController> controller;
    // Tests that go through a table assign a new presenter for each row, while the controller and
    // the channel stay the same.
    WindowPresenter presenter;
};

// One ProgressEvent and the three places that show its share. They round differently: the text has
// one decimal, the bar counts thousandths, and the title cuts the bar's value down to whole
// percent.
struct PercentRow {
    std::int64_t current;
    std::int64_t total;
    std::int64_t bytes_done;
    std::int64_t bytes_total;
    std::string_view text;
    int progress;
    std::string_view title;
};

/// The bar counts the bytes of the files finished, and the title shows the
/// bar's own percent.
TEST_F(PresenterTest, ProgressShowsFinishedBytesWithOneDecimalATenthsBarAndTheBarsPercentInTheTitle)
{
    // For 2 of 3 bytes the share is 66.67%: the text rounds to 66.7%, the bar to 667, and the
    // title cuts 667 tenths to 66%. For 1 of 16 it is 6.25%: the text gives 6.2% but the bar
    // rounds up to 63. 1999 of 2000 is 99.95%, which would round to the full value and is held at
    // 99.9% and 999. Without bytes, file 3 of 4 means two files finished, hence 50%.
    const PercentRow rows[] = {
        {1, 1, 0, 20'000'000, "0.0%", 0, "0% \u2014 Pelmora"}, // one large file, still being copied
        {1, 2, 0, 20, "0.0%", 0, "0% \u2014 Pelmora"},         // two files, at the start
        {2, 3, 1, 3, "33.3%", 333, "33% \u2014 Pelmora"},
        {3, 3, 2, 3, "66.7%", 667, "66% \u2014 Pelmora"},
        {2, 16, 1, 16, "6.2%", 63, "6% \u2014 Pelmora"},              // an exact tie goes to the even digit
        {2000, 2000, 1999, 2000, "99.9%", 999, "99% \u2014 Pelmora"}, // 100% only once all is done
        {3, 4, 0, 0, "50.0%", 500, "50% \u2014 Pelmora"},             // files of no bytes count as files
        {5, 0, 0, 0, "0.0%", 0, "0% \u2014 Pelmora"},                 // scanning: no total yet
    };
    for (const PercentRow& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.current << "/" << row.total << ", " << row.bytes_done << " of "
                                          << row.bytes_total << " bytes");
        // Each row needs a presenter of its own. The one before got no CompleteEvent and still
        // counts as running, so a second start_copy() on it would do nothing and the
        // take_cleared() check in start() would fail.
        presenter = WindowPresenter{};
        start();
        presenter.handle_event(
            ProgressEvent{row.current, row.total, "복사 중...", "/in/a.jpg", row.bytes_done, row.bytes_total});
        const WindowState& state = presenter.state();
        EXPECT_EQ(state.percent_text, row.text);
        EXPECT_EQ(state.progress, row.progress);
        EXPECT_EQ(state.window_title, row.title);
        // A total of zero is what marks the scan. The share must not be worked out from it, as
        // that would divide by zero.
        EXPECT_EQ(state.scanning, row.total == 0);
    }
}

/// The bar moves while a large file is copied, never back, and reaches its
/// end only when the last file is finished.
TEST_F(PresenterTest, BarFollowsBytesInFlightForwardOnlyAndEndsWithTheLastFile)
{
    start();
    // The second value of the StatsEvent is the number of bytes in finished files. It starts at 0
    // here and rises to 900 and then 1000 below.
    presenter.handle_event(StatsEvent{CopyStats{.search_count = 2}, 0});
    presenter.handle_event(ProgressEvent{1, 2, "복사 중... (1/2)", "/in/big.jpg", 0, 1000});
    // File 1 is still being copied, so no finished file explains the 400 bytes. The bar takes them
    // from the sample: 400 of 1000 is 40.0%.
    presenter.handle_event(BytesEvent{400, 1000});
    EXPECT_EQ(presenter.state().percent_text, "40.0%");
    // A sample of a copy under way may arrive after a later ordered event.
    presenter.handle_event(StatsEvent{CopyStats{.search_count = 2, .success_count = 1}, 900});
    // 800 is behind the 900 that the StatsEvent has already reported. Taking it over would move
    // the bar back from 90% to 80%.
    presenter.handle_event(BytesEvent{800, 1000});
    EXPECT_EQ(presenter.state().progress, 900);
    EXPECT_EQ(presenter.state().window_title, "90% \u2014 Pelmora");
    // The last file turned out larger than its size read after the scan.
    presenter.handle_event(ProgressEvent{2, 2, "복사 중... (2/2)", "/in/b.jpg", 900, 1000});
    // All 1000 bytes are there, but just one of the two files is counted as done. The bar waits at
    // 999 until the StatsEvent below counts the second file.
    presenter.handle_event(BytesEvent{1000, 1000});
    EXPECT_EQ(presenter.state().percent_text, "99.9%");
    EXPECT_EQ(presenter.state().progress, 999);
    presenter.handle_event(StatsEvent{CopyStats{.search_count = 2, .success_count = 2}, 1000});
    EXPECT_EQ(presenter.state().percent_text, "100.0%");
    EXPECT_EQ(presenter.state().progress, kProgressSteps);
    EXPECT_EQ(presenter.state().window_title, "100% \u2014 Pelmora");
}

/// Speed and time left join the status line once the copying has gone on
/// for 3 s, measured over its last 10 s, by the clock the window shows the
/// items with.
TEST_F(PresenterTest, StatusLineTellsSpeedAndTimeLeftAfterThreeSecondsOverTheLastTen)
{
    using namespace std::chrono_literals;
    // The texts below say MB/s, but the unit is 2^20 bytes, so the amounts are built from it to
    // give whole numbers.
    constexpr std::int64_t MiB = 1 << 20;
    // The test's own time. The presenter reads it through the reference in the clock given to it,
    // so `now += 2s` is all that passes for it, however long the machine takes.
    WindowPresenter::Clock::time_point now{};
    presenter = WindowPresenter({}, platform::run_records_folder(), [&now] { return now; });
    start();
    // 4 s at 85 MiB/s, then 2 minutes' worth at that speed left.
    const std::int64_t total = 340 * MiB + 120 * 85 * MiB;
    // Stands for the start of a file: its number of 20005, and the bytes finished before it. The
    // total stays the same throughout, so just the bytes and the clock decide speed and time left.
    const auto copying = [&](std::int64_t number, std::int64_t bytes_done) {
        presenter.handle_event(ProgressEvent{number, 20005, messages::copying(static_cast<std::size_t>(number), 20005),
                                             "/in/a.jpg", bytes_done, total});
    };
    copying(1, 0);
    now += 2s;
    // 170 MiB in 2 s would already give 85 MB/s, but 2 s is below the 3 s needed, so the line
    // stays without a speed.
    presenter.handle_event(BytesEvent{170 * MiB, total});
    EXPECT_EQ(presenter.state().status_text, "복사 중... (1/20,005)") << "too early to tell";
    now += 2s;
    // 340 MiB in 4 s make 85 MB/s. Left are 120 * 85 MiB, which take 120 s at that speed, hence 2
    // minutes.
    copying(1234, 340 * MiB);
    EXPECT_EQ(presenter.state().status_text, "복사 중... (1,234/20,005) \u00b7 85 MB/s \u00b7 약 2분 남음");
    // Twenty seconds at 17 MiB/s: the last ten alone make the speed.
    std::int64_t done = 340 * MiB;
    for (int second = 0; second < 20; ++second) {
        now += 1s;
        done += 17 * MiB;
        // The speed also follows StatsEvents, not just samples and file starts. After the loop 680
        // MiB are done and 9860 MiB left, which at 17 MiB/s take 580 s and are shown as 10
        // minutes. An average over all 24 s would give about 28 MB/s instead. The file number
        // stays at 1,234, because no ProgressEvent came in between.
        presenter.handle_event(StatsEvent{CopyStats{.search_count = 20005, .success_count = 1234 + second}, done});
    }
    EXPECT_EQ(presenter.state().status_text, "복사 중... (1,234/20,005) \u00b7 17 MB/s \u00b7 약 10분 남음");
    // "취소 요청 중..." stays until a file's own progress replaces it.
    presenter.cancel_copy();
    now += 1s;
    // This sample would refresh the speed on a normal copying line. It must not overwrite the text
    // that tells the user the cancel was heard.
    presenter.handle_event(BytesEvent{done + MiB, total});
    EXPECT_EQ(presenter.state().status_text, "취소 요청 중...");
}

/// A long scan tells how far it has come; a late sample changes nothing
/// once the copying has begun.
TEST_F(PresenterTest, ScanShowsFoldersAndImagesFoundSoFar)
{
    start();
    presenter.handle_event(ProgressEvent{0, 0, "이미지 검색 중...", ""});
    // The first number is the folders, the second the images. Both are shown with thousands
    // separators.
    presenter.handle_event(ScanProgressEvent{1234, 5678});
    EXPECT_EQ(presenter.state().status_text, "이미지 검색 중... 폴더 1,234개, 이미지 5,678개");
    EXPECT_TRUE(presenter.state().scanning);
    presenter.handle_event(ProgressEvent{1, 5678, "복사 중... (1/5,678)", "/in/a.jpg", 0, 100});
    // The sample carries a higher folder count than the last one, so it would change the text if
    // it were still taken as scan progress.
    presenter.handle_event(ScanProgressEvent{1300, 5678});
    EXPECT_EQ(presenter.state().status_text, "복사 중... (1/5,678)");
}

/// A step of a sequence: an item of the channel, or the user's "작업 취소".
struct CancelPressed {};
using Step = std::variant<TaskEvent, CancelPressed>;

// A row's steps go to a freshly started presenter, then everything it shows is compared. `lines`
// holds the records alone; the test adds the summary's lines itself. `summary` stays empty for
// rows whose run has not ended.
struct SequenceRow {
    std::string_view name;
    std::vector<Step> steps;
    WindowState state;
    std::vector<LogLine> lines;
    std::optional<Notice> summary;
};

// The skipped files have no argument here although they have a counter, the fourth. So counts(2,
// 1, 0, 1) is shown as {2, 1, 0, 0, 1}. The size and the time are fixed values that matter just
// for the summary's text.
CopyStats counts(std::int64_t found, std::int64_t copied, std::int64_t renamed, std::int64_t failed)
{
    return CopyStats{.search_count = found,
                     .success_count = copied,
                     .rename_count = renamed,
                     .fail_count = failed,
                     .total_size = 2048,
                     .elapsed_time = 1.5};
}

// The statistics come from the same summary_lines() the presenter's text is compared against, so
// these tests fix the first line and the layout around the numbers, not the wording of each
// number.
std::string summary_of(std::string_view first_line, const CopyStats& stats)
{
    return std::string(first_line) + "\n\n[결과 통계]\n" + summary_lines(stats);
}

/// The lines the log keeps of a summary `text`, after the run's records.
std::vector<LogLine> summary_log_lines(std::string_view text)
{
    std::vector<LogLine> lines;
    // Splits at each line feed and keeps empty pieces, since the blank line before the statistics
    // is a line of the log too: "a\n\nb" gives "a", "" and "b".
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        // For the last piece `end` is npos, so the length is far too large, and substr() cuts it
        // to what is left of the text.
        lines.push_back({.type = LogType::INFO, .text = std::string(text.substr(start, end - start)), .summary = true});
        if (end == std::string_view::npos) {
            return lines;
        }
        // If the text ends in a line feed, start now equals its size. That is still a valid
        // position for find() and substr(), and gives one last empty line.
        start = end + 1;
    }
}

/// `lines` without those of the summary.
std::vector<LogLine> records_of(const std::vector<LogLine>& lines)
{
    std::vector<LogLine> records;
    // Lets tests of real runs count and index the records without depending on how many lines the
    // summary has.
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(records),
                 [](const LogLine& line) { return !line.summary; });
    return records;
}

TEST_F(PresenterTest, SequencesOfItemsEndInTheirState)
{
    const ProgressEvent scanning{0, 0, "이미지 검색 중...", ""};
    const CopyStats clean = counts(2, 2, 1, 0);
    const CopyStats one_failed = counts(2, 1, 0, 1);
    // Four found and two copied leave two, the number the cancelled summary names as not copied.
    const CopyStats cancelled_half_way = counts(4, 2, 0, 0);
    const CopyStats nothing = counts(0, 0, 0, 0);
    // One copied and one failed of five leave three untouched. The failed file counts as dealt
    // with, so it is not among those left over.
    const CopyStats stopped = counts(5, 1, 0, 1);

    // Fields a row leaves out must have their default value, so the rows of ended runs also prove
    // that the current file, the window title and the running flag are reset. The bar is kept
    // where the run stopped. Failed files move it as copied ones do: one copied and one failed of
    // five give 40.0%. Renamed files are already among the copied ones and add nothing. A run
    // error makes the notice an Error, while failed files alone make it a Warning.
    const std::vector<SequenceRow> rows{
        {"scanning",
         {LogMessage{LogType::INFO, "이미지 검색을 시작합니다."}, scanning},
         {.status_text = "이미지 검색 중...", .scanning = true, .running = true, .window_title = "0% \u2014 Pelmora"},
         {{LogType::INFO, "이미지 검색을 시작합니다."}},
         std::nullopt},
        {"copying",
         {scanning, StatsEvent{counts(2, 0, 0, 0)},
          ProgressEvent{1, 2, "복사 중... (1/2)", "/in/사진/바다.jpg", 0, 20'000'000}},
         {.status_text = "복사 중... (1/2)",
          .current_file = "/in/사진/바다.jpg",
          .counters = {2, 0, 0, 0, 0},
          .running = true,
          .window_title = "0% \u2014 Pelmora"},
         {},
         std::nullopt},
        {"a clean run",
         {scanning, StatsEvent{counts(2, 0, 0, 0)}, ProgressEvent{1, 2, "복사 중... (1/2)", "/in/a.jpg"},
          LogMessage{LogType::SUCCESS, "/in/a.jpg \u2192 /out/a.jpg"}, StatsEvent{counts(2, 1, 0, 0)},
          ProgressEvent{2, 2, "복사 중... (2/2)", "/in/b/a.jpg"}, LogMessage{LogType::RENAME, "a.jpg \u2192 a_001.jpg"},
          StatsEvent{clean}, LogMessage{LogType::DONE, "복사 작업이 완료되었습니다."}, CompleteEvent{clean, false}},
         {.status_text = "완료", .percent_text = "100.0%", .progress = 1000, .counters = {2, 2, 1, 0, 0}},
         {{LogType::SUCCESS, "/in/a.jpg \u2192 /out/a.jpg"},
          {LogType::RENAME, "a.jpg \u2192 a_001.jpg"},
          {LogType::DONE, "복사 작업이 완료되었습니다."}},
         Notice{DialogKind::Information, "작업 완료", summary_of("복사 작업이 완료되었습니다.", clean)}},
        {"no images",
         {scanning, StatsEvent{nothing}, LogMessage{LogType::INFO, "검색된 이미지가 없습니다."},
          CompleteEvent{nothing, false}},
         {.status_text = "완료"},
         {{LogType::INFO, "검색된 이미지가 없습니다."}},
         Notice{DialogKind::Information, "작업 완료", summary_of("검색된 이미지가 없습니다.", nothing)}},
        {"cancelled while scanning",
         {scanning, CancelPressed{}},
         {.status_text = "취소 요청 중...",
          .scanning = true,
          .running = true,
          .cancel_requested = true,
          .window_title = "0% \u2014 Pelmora"},
         {},
         std::nullopt},
        {"cancelled while scanning, ended",
         {scanning, CancelPressed{}, LogMessage{LogType::CANCEL, "작업이 사용자에 의해 취소되었습니다."},
          CompleteEvent{nothing, true}},
         {.status_text = "취소됨"},
         {{LogType::CANCEL, "작업이 사용자에 의해 취소되었습니다."}},
         Notice{DialogKind::Warning, "작업 취소",
                summary_of("작업이 취소되었습니다.\n이미지 검색 중에 취소되어 복사한 이미지가 없습니다.", nothing)}},
        // Progress posted before the run saw the flag still replaces "취소 요청 중...".
        {"cancelled half way",
         {scanning, ProgressEvent{2, 4, "복사 중... (2/4)", "/in/b.jpg"}, CancelPressed{},
          ProgressEvent{3, 4, "복사 중... (3/4)", "/in/c.jpg"}, StatsEvent{cancelled_half_way},
          LogMessage{LogType::CANCEL, "복사 작업이 취소되었습니다."}, CompleteEvent{cancelled_half_way, true}},
         {.status_text = "취소됨", .percent_text = "50.0%", .progress = 500, .counters = {4, 2, 0, 0, 0}},
         {{LogType::CANCEL, "복사 작업이 취소되었습니다."}},
         Notice{DialogKind::Warning, "작업 취소",
                summary_of("작업이 취소되었습니다.\n남은 이미지 2개는 복사하지 않았습니다.", cancelled_half_way)}},
        {"a failed file",
         {scanning, ProgressEvent{2, 2, "복사 중... (2/2)", "/in/b.jpg"},
          LogMessage{LogType::ERROR, "파일 복사 실패: /in/b.jpg (접근 권한 없음 (Permission denied))"},
          StatsEvent{one_failed}, CompleteEvent{one_failed, false}},
         {.status_text = "완료", .percent_text = "100.0%", .progress = 1000, .counters = {2, 1, 0, 0, 1}},
         {{LogType::ERROR, "파일 복사 실패: /in/b.jpg (접근 권한 없음 (Permission denied))"}},
         Notice{DialogKind::Warning, "작업 완료",
                summary_of("복사 작업이 끝났지만 파일 1개를 복사하지 못했습니다.", one_failed)}},
        {"the output folder could not be made",
         {scanning, StatsEvent{counts(1, 0, 0, 0)},
          LogMessage{LogType::ERROR, "출력 폴더 생성 실패: /out\n (Not a directory)"},
          CompleteEvent{.stats = counts(1, 0, 0, 0), .run_error = "출력 폴더 생성 실패: /out\n (Not a directory)"}},
         {.status_text = "완료", .counters = {1, 0, 0, 0, 0}},
         {{LogType::ERROR, "출력 폴더 생성 실패: /out\\n (Not a directory)"}},
         Notice{DialogKind::Error, "작업 실패",
                summary_of("복사 작업을 마치지 못했습니다. 출력 폴더 생성 실패: /out\\n (Not a directory)\n"
                           "남은 이미지 1개는 복사하지 않았습니다.",
                           counts(1, 0, 0, 0))}},
        {"stopped by a full output drive",
         {scanning, StatsEvent{counts(5, 0, 0, 0)}, ProgressEvent{2, 5, "복사 중... (2/5)", "/in/b.jpg"},
          LogMessage{LogType::ERROR, "파일 복사 실패: /in/b.jpg (공간 부족 (No space left on device))"},
          StatsEvent{stopped}, LogMessage{LogType::ERROR, "출력 드라이브의 공간이 부족하여 작업을 멈췄습니다."},
          CompleteEvent{.stats = stopped, .run_error = "출력 드라이브의 공간이 부족하여 작업을 멈췄습니다."}},
         {.status_text = "완료", .percent_text = "40.0%", .progress = 400, .counters = {5, 1, 0, 0, 1}},
         {{LogType::ERROR, "파일 복사 실패: /in/b.jpg (공간 부족 (No space left on device))"},
          {LogType::ERROR, "출력 드라이브의 공간이 부족하여 작업을 멈췄습니다."}},
         Notice{DialogKind::Error, "작업 실패",
                summary_of("복사 작업을 마치지 못했습니다. 출력 드라이브의 공간이 부족하여 작업을 멈췄습니다.\n"
                           "남은 이미지 3개는 복사하지 않았습니다.",
                           stopped)}},
        // A name is shown on one line and in its own order; the copy keeps it.
        {"hostile names",
         {ProgressEvent{1, 1, "복사 중... (1/1)", "/in/two\nlines.jpg"},
          LogMessage{LogType::SUCCESS, "/in/evil\u202Egpj.exe \u2192 /out/evil\u202Egpj.exe"},
          LogMessage{LogType::SUCCESS, "/in/<i>I<i>.jpg \u2192 /out/<i>I<i>.jpg"},
          LogMessage{LogType::ERROR, "파일 복사 실패: /in/bad\xff.jpg (\x1b[31m)"}},
         {.status_text = "복사 중... (1/1)",
          .current_file = "/in/two\\nlines.jpg",
          .running = true,
          .window_title = "0% \u2014 Pelmora"},
         {{LogType::SUCCESS, "/in/evil\\u202egpj.exe \u2192 /out/evil\\u202egpj.exe"},
          {LogType::SUCCESS, "/in/<i>I<i>.jpg \u2192 /out/<i>I<i>.jpg"},
          {LogType::ERROR, "파일 복사 실패: /in/bad\\xff.jpg (\\x1b[31m)"}},
         std::nullopt},
    };

    for (const SequenceRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Several rows stop in the middle of a run, and a presenter in that state would ignore the
        // next start.
        presenter = WindowPresenter{};
        start();
        for (const Step& step : row.steps) {
            if (std::holds_alternative<CancelPressed>(step)) {
                // A press goes straight to the presenter and not through the channel, so its place
                // among the steps fixes what it comes before and after.
                presenter.cancel_copy();
            } else {
                presenter.handle_event(std::get<TaskEvent>(step));
            }
        }
        EXPECT_EQ(presenter.state(), row.state);
        // A requested cancel does not free the input fields; they open again when the run has
        // ended.
        EXPECT_EQ(presenter.state().inputs_enabled(), !row.state.running);
        // A run that ended keeps its summary as the log's last lines.
        std::vector<LogLine> lines = row.lines;
        // Rows without a summary must add no lines, which shows that the summary enters the log
        // with the CompleteEvent and not before.
        if (row.summary) {
            std::ranges::copy(summary_log_lines(row.summary->text), std::back_inserter(lines));
        }
        // Gives the lines added since the last call, so this first call returns the whole log of
        // the row.
        EXPECT_EQ(new_log_lines(presenter), lines);
        EXPECT_EQ(presenter.take_summary(), row.summary);
        // Taken once: the next pass neither repeats the lines nor the dialog.
        EXPECT_TRUE(new_log_lines(presenter).empty());
        EXPECT_EQ(presenter.take_summary(), std::nullopt);
    }
}

TEST_F(PresenterTest, ARealRunShownItemByItem)
{
    // Both photos end up directly in the output folder. Their names differ just in the case of the
    // extension, yet the second one is renamed, on every file system. The text file must not be
    // counted at all.
    write_file(dir / utf8_path("in/a/사진.jpg"), "1234");
    write_file(dir / utf8_path("in/b/사진.JPG"), "12345");
    write_file(dir / utf8_path("in/notes.txt"));
    // start() is not used here because it throws the run's items away, and they are what is
    // tested. The space before the input path must be trimmed for the folder to be found.
    ASSERT_EQ(presenter.start_copy(*controller, " " + typed(dir, "in"), typed(dir, "out")), std::nullopt);
    std::optional<Notice> summary;
    // The worker posts while this loop takes, as a window would do between its other work. An
    // empty channel means no item yet, not the end: the loop ends once the CompleteEvent has been
    // handled and a summary exists.
    while (!summary) {
        if (std::optional<TaskEvent> item = channel->try_take()) {
            presenter.handle_event(*item);
            summary = presenter.take_summary();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const WindowState& state = presenter.state();
    // In order: found, copied, renamed, skipped, failed. The renamed file is counted in both the
    // second and the third.
    EXPECT_EQ(state.counters, (std::array<std::int64_t, kCounterCount>{2, 2, 1, 0, 0}));
    EXPECT_EQ(state.status_text, "완료");
    EXPECT_EQ(state.percent_text, "100.0%");
    EXPECT_FALSE(state.running);
    EXPECT_EQ(summary->title, "작업 완료");
    const std::vector<LogLine> all_lines = new_log_lines(presenter);
    const std::vector<LogLine> lines = records_of(all_lines);
    // The opening, one more line of the scan, the two files and the closing line. Stopping here on
    // another count keeps the indexes below within the vector.
    ASSERT_EQ(lines.size(), 5U);
    EXPECT_EQ(std::vector<LogLine>(all_lines.begin() + 5, all_lines.end()), summary_log_lines(summary->text))
        << "the summary comes last";
    EXPECT_EQ(lines.front(), (LogLine{LogType::INFO, "이미지 검색을 시작합니다."}));
    EXPECT_EQ(lines.back(), (LogLine{LogType::DONE, "복사 작업이 완료되었습니다."}));
    // The copied and the renamed file's lines open the output folder.
    EXPECT_EQ(lines[2].type, LogType::SUCCESS);
    EXPECT_EQ(lines[3].type, LogType::RENAME);
    // The separators are made the system's own on the expected side, since the line's path comes
    // from the run in that form.
    EXPECT_EQ(lines[2].folder(), (dir / "out").make_preferred());
    EXPECT_EQ(lines[3].folder(), (dir / "out").make_preferred());
}

TEST(TypedPath, HomeWholePathsAndSpacesKeptOnlyWhereTheyNameSomething)
{
    TempDir dir;
    // This folder is not created, so "~" must be replaced by its path alone, without a look at the
    // disk.
    const fs::path home = dir / utf8_path("홈");
    fs::create_directories(dir / utf8_path("끝에 공백 "));
    /// A path as read: its text and whether it is whole.
    struct Read {
        std::string text;
        bool whole;

        bool operator==(const Read&) const = default;
    };
    // Paths are compared as UTF-8 text, so a trailing separator or a folder left unjoined would
    // show, which comparing by meaning could hide.
    const auto read = [](std::string_view typed, const fs::path& home_folder) {
        const TypedPath path = interpret_typed_path(typed, home_folder);
        return Read{utf8_text(path.path), path.whole};
    };
    struct Row {
        std::string typed;
        Read read;
    };
    // An empty field counts as whole, so that it is reported as missing and not as a relative
    // path. The wide space U+3000 is trimmed like a normal one. Whole paths are tidied, with
    // "a/../b" becoming "b" although no "a" exists, while a relative path such as "./out" stays as
    // typed.
    std::vector<Row> rows{
        {"", {"", true}},
        {" \u3000", {"", true}},
        {"~", {utf8_text(home), true}},
        {"~/사진", {utf8_text(home / utf8_path("사진")), true}},
        {" ~/사진/ ", {utf8_text(home / utf8_path("사진")), true}},
        {"~사진", {"~사진", false}}, // another user's home is not guessed
        {"사진", {"사진", false}},
        {" val/out ", {"val/out", false}},
        {"./out", {"./out", false}},
        {typed(dir, "a/../b"), {utf8_text(dir / "b"), true}},
        {typed(dir, "없는 폴더 "), {utf8_text(dir / utf8_path("없는 폴더")), true}},
    };
    // The same typed text gives different results by system, so these rows are chosen while the
    // test runs. The folder with the space at its end was created above, which is what makes the
    // space count as part of the name.
    if (platform::names_may_end_in_space()) {
        // A folder whose name ends in a space keeps it; a space that names
        // nothing is trimmed.
        rows.push_back({typed(dir, "끝에 공백 "), {utf8_text(dir / utf8_path("끝에 공백 ")), true}});
        rows.push_back({" " + typed(dir, "끝에 공백 "), {utf8_text(dir / utf8_path("끝에 공백 ")), true}});
    } else {
        // Where names cannot end in one, a trailing space is always trimmed.
        rows.push_back({typed(dir, "끝에 공백 "), {utf8_text(dir / utf8_path("끝에 공백")), true}});
    }
    for (const Row& row : rows) {
        EXPECT_EQ(read(row.typed, home), row.read) << row.typed;
    }
    // Without a home folder "~" is a name like any other, and not a whole path.
    EXPECT_EQ(read("~/사진", {}), (Read{"~/사진", false}));
}

/// "~/…" copies into the home folder, a relative path is refused, a folder
/// whose name ends in a space is the one copied from, and the fields are
/// given the paths used.
TEST(TypedPath, TheRunGetsThePathsAsRead)
{
    if (!platform::names_may_end_in_space()) {
        GTEST_SKIP() << "names here cannot end in a space";
    }
    TempDir dir;
    write_file(dir / utf8_path("사진 /a.jpg"), "1234");
    auto channel = std::make_shared<TaskEventChannel>();
    CopyController controller(channel);
    // The temporary folder plays the home folder, so "~/출력" below leads into it and not into the
    // real home of whoever runs the test.
    WindowPresenter presenter(dir.path());

    EXPECT_EQ(presenter.start_copy(controller, typed(dir, "사진 "), "val/out"),
              (Notice{DialogKind::Error, "오류", "전체 경로를 입력해 주세요: val/out"}));
    EXPECT_FALSE(presenter.state().running);
    // A refused start must leave the fields as the user typed them, so there are no texts to put
    // into them.
    EXPECT_EQ(presenter.take_field_texts(), std::nullopt);

    ASSERT_EQ(presenter.start_copy(controller, typed(dir, "사진 "), " ~/출력"), std::nullopt);
    // On a start the fields get the paths as read: "~" is written out, the space in front is gone,
    // and the space that belongs to the folder's name is kept.
    EXPECT_EQ(presenter.take_field_texts(),
              (FieldTexts{utf8_text(dir / utf8_path("사진 ")), utf8_text(dir / utf8_path("출력"))}));
    while (!presenter.take_summary()) {
        if (std::optional<TaskEvent> item = channel->try_take()) {
            presenter.handle_event(*item);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_EQ(presenter.state().counters[static_cast<std::size_t>(Counter::Success)], 1);
    EXPECT_EQ(read_file(dir / utf8_path("출력/a.jpg")), "1234");
    // The tilde has to be replaced by the home folder, not joined to it as a folder called "~".
    EXPECT_FALSE(fs::exists(dir / "~"));
}

/// A run's log of every kind, the files' lines with their paths.
std::vector<LogMessage> mixed_log(const TempDir& dir)
{
    const std::string in = typed(dir, "in");
    const std::string out = typed(dir, "out");
    return {
        {LogType::INFO, "이미지 검색을 시작합니다."},
        {LogType::SUCCESS, in + "/a.jpg → " + out + "/a.jpg", in + "/a.jpg", out + "/a.jpg"},
        {LogType::ERROR, "파일 복사 실패: " + in + "/깨진/b.jpg (접근 권한 없음)", in + "/깨진/b.jpg"},
        {LogType::RENAME, in + "/c/a.jpg → a_001.jpg", in + "/c/a.jpg", out + "/a_001.jpg"},
        {LogType::ERROR, "폴더를 읽지 못했습니다: " + in + "/잠김"},
        {LogType::DONE, "복사 작업이 완료되었습니다."},
    };
}

// Just the texts are compared in the filtered view, because a shown line may also carry a file
// path, which the expected messages do not hold in the same field.
std::vector<std::string> texts_of(const std::vector<LogLine>& lines)
{
    std::vector<std::string> texts;
    texts.reserve(lines.size());
    for (const LogLine& line : lines) {
        texts.push_back(line.text);
    }
    return texts;
}

TEST_F(PresenterTest, FailuresOnlyShowsTheErrorLinesAndBackEverything)
{
    start();
    const std::vector<LogMessage> log = mixed_log(dir);
    for (std::size_t i = 0; i < 3; ++i) {
        presenter.handle_event(log[i]);
    }
    EXPECT_EQ(new_log_lines(presenter).size(), 3U);

    presenter.log().set_failures_only(true);
    // Changing the filter counts as clearing: the window has to empty its view, and
    // new_log_lines() then starts again from the first line that passes the filter.
    EXPECT_TRUE(presenter.log().take_cleared());
    EXPECT_EQ(texts_of(new_log_lines(presenter)), (std::vector<std::string>{log[2].message}));
    // Lines that come while filtered are shown when they are failures.
    for (std::size_t i = 3; i < log.size(); ++i) {
        presenter.handle_event(log[i]);
    }
    EXPECT_FALSE(presenter.log().take_cleared());
    EXPECT_EQ(texts_of(new_log_lines(presenter)), (std::vector<std::string>{log[4].message}));
    // The rows of the view are the failures' lines.
    ASSERT_NE(presenter.log().shown_line(1), nullptr);
    EXPECT_EQ(presenter.log().shown_line(1)->text, log[4].message);
    EXPECT_EQ(presenter.log().shown_line(2), nullptr);
    presenter.log().set_failures_only(true); // again: nothing to redraw
    EXPECT_FALSE(presenter.log().take_cleared());

    presenter.log().set_failures_only(false);
    EXPECT_TRUE(presenter.log().take_cleared());
    const std::vector<LogLine> all = new_log_lines(presenter);
    ASSERT_EQ(all.size(), log.size());
    EXPECT_EQ(presenter.log().shown_line(3)->text, log[3].message);
    // A file's line knows its folder: the copy's, or the source's when there
    // is none; other lines have none.
    const std::vector<fs::path> folders{{},
                                        platform::path_from_utf8(typed(dir, "out")),
                                        platform::path_from_utf8(typed(dir, "in") + "/깨진"),
                                        platform::path_from_utf8(typed(dir, "out")),
                                        {},
                                        {}};
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].folder(), folders[i]) << all[i].text;
    }

    presenter.log().set_failures_only(true);
    // The flag and the new lines are taken first, so that the checks after the next start show
    // what that start did and nothing older.
    ASSERT_TRUE(presenter.log().take_cleared());
    (void)new_log_lines(presenter);
    // No second run while one goes: the view keeps its rows.
    EXPECT_EQ(presenter.start_copy(*controller, typed(dir, "in"), typed(dir, "out")), std::nullopt);
    // The ignored start gives no notice, just like one that worked. That the view was not cleared
    // is what tells them apart.
    EXPECT_FALSE(presenter.log().take_cleared());
    EXPECT_NE(presenter.log().shown_line(0), nullptr);
    // A new start once the run has ended clears the filtered view's rows
    // with the log.
    presenter.handle_event(CompleteEvent{});
    start();
    EXPECT_EQ(presenter.log().shown_line(0), nullptr);
}

TEST_F(PresenterTest, TheSavedLogIsTheWholeRunInUtf8)
{
    start();
    // No CompleteEvent is sent, so the log holds no summary and the file must contain exactly
    // these records and the skipped file's line.
    for (const LogMessage& message : mixed_log(dir)) {
        presenter.handle_event(message);
    }
    presenter.handle_event(LogMessage{LogType::SKIP, "\x1b[31m.jpg (같은 파일: a.jpg)"});
    presenter.log().set_failures_only(true); // the file holds every line all the same

    const fs::path file = dir / utf8_path("로그.txt");
    // Longer old content would leave a tail behind if the file were written over from its start
    // without being emptied.
    write_file(file, "an older, longer file that is replaced entirely");
    EXPECT_EQ(presenter.log().save(file), std::nullopt);
    std::string expected;
    for (const LogMessage& message : mixed_log(dir)) {
        // The label is the same function the saving relies on, while the line for the skipped file
        // below spells its label out in full.
        expected += fmt::format("[{}] {}\n", label(message.type), message.message);
    }
    expected += "[건너뜀] \\x1b[31m.jpg (같은 파일: a.jpg)\n"; // as shown: no escape reaches a terminal
    std::string saved = read_file(file);
    std::erase(saved, '\r'); // the system's own line ends
    EXPECT_EQ(saved, expected);

    // The parent folder does not exist, and save() must report that and not create it.
    const fs::path nowhere = dir / utf8_path("없는 폴더/로그.txt");
    const std::optional<Notice> failed = presenter.log().save(nowhere);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, DialogKind::Error);
    // Just the start is compared, since the reason in the brackets is worded by the system.
    EXPECT_TRUE(failed->text.starts_with("로그를 저장하지 못했습니다: " + utf8_text(nowhere) + " (")) << failed->text;
}

/// The summary lists the files that failed and stays in the log as its
/// last lines: saved without a kind's label, left out by "실패만 보기" (the
/// failures' own lines say more), and a failed file's line there opens that
/// file's folder as its record does.
TEST_F(PresenterTest, TheSummaryStaysInTheLogWithTheFilesThatFailed)
{
    // The folder must be there because line_folder_request() is asked for it below, and for a
    // missing folder it gives a notice in place of a path.
    fs::create_directories(dir / utf8_path("in/깨진"));
    start();
    const std::string in = typed(dir, "in");
    const std::vector<LogMessage> log{
        {LogType::SUCCESS, in + "/a.jpg → /out/a.jpg", in + "/a.jpg", "/out/a.jpg"},
        {LogType::ERROR, "파일 복사 실패: " + in + "/깨진/b.jpg (x)", in + "/깨진/b.jpg"},
        {LogType::ERROR, "파일 복사 실패: " + in + "/c\n.jpg (x)", in + "/c\n.jpg"},
        {LogType::DONE, "복사 작업이 완료되었습니다."},
    };
    for (const LogMessage& message : log) {
        presenter.handle_event(message);
    }
    const CopyStats stats = counts(3, 1, 0, 2);
    // Three found, one copied, two failed. The names in the summary's list come from the ERROR
    // records that carry a file, the numbers from these counts.
    presenter.handle_event(CompleteEvent{stats, false});
    const std::optional<Notice> summary = presenter.take_summary();
    ASSERT_TRUE(summary);
    // The name with a line feed is listed in its escaped form, so that one file takes exactly one
    // line of the list.
    const std::string listed = "\n\n[실패한 파일]\n" + in + "/깨진/b.jpg\n" + in + "/c\\n.jpg";
    EXPECT_EQ(summary->text, summary_of("복사 작업이 끝났지만 파일 2개를 복사하지 못했습니다.", stats) + listed);

    std::vector<LogLine> expected = summary_log_lines(summary->text);
    // The list is at the summary's end, so its two files are the last two lines. Their `file`
    // keeps the real name with the real line feed, while the text beside it is escaped; with the
    // escaped name the folder of some files could not be found.
    expected[expected.size() - 2].file = in + "/깨진/b.jpg";
    expected.back().file = in + "/c\n.jpg";
    const std::vector<LogLine> shown = new_log_lines(presenter);
    ASSERT_EQ(shown.size(), log.size() + expected.size());
    EXPECT_EQ(std::vector<LogLine>(shown.begin() + static_cast<std::ptrdiff_t>(log.size()), shown.end()), expected);
    const LogLine* first_listed = presenter.log().shown_line(shown.size() - 2);
    ASSERT_NE(first_listed, nullptr);
    EXPECT_EQ(line_folder_request(first_listed).folder, platform::path_from_utf8(in + "/깨진"));

    presenter.log().set_failures_only(true);
    // The listed names would show every failure twice in this view, so the two records are all
    // that is left of the log.
    EXPECT_EQ(texts_of(new_log_lines(presenter)),
              (std::vector<std::string>{log[1].message, "파일 복사 실패: " + in + "/c\\n.jpg (x)"}));

    const fs::path file = dir / "log.txt";
    EXPECT_EQ(presenter.log().save(file), std::nullopt);
    std::string saved = read_file(file);
    std::erase(saved, '\r');
    // The summary is compared as one block, which shows that no label stands before any of its
    // lines.
    EXPECT_TRUE(saved.ends_with("[완료] 복사 작업이 완료되었습니다.\n" + summary->text + "\n")) << saved;

    // The next run starts with no failures of its own.
    start();
    // The run before has ended with its CompleteEvent, so this start clears what it collected,
    // including the names of failed files.
    presenter.handle_event(CompleteEvent{counts(1, 1, 0, 0), false});
    EXPECT_EQ(presenter.take_summary()->text.find("[실패한 파일]"), std::string::npos);
}

TEST(LineFolderRequest, OpensTheFolderOfALineOrSaysItIsGone)
{
    TempDir dir;
    fs::create_directory(dir / "out");
    const LogLine info{LogType::INFO, "정보"};
    // The copy itself is not created. Its folder is enough for the line to open something.
    const LogLine copied{LogType::SUCCESS, "a → b", typed(dir, "out/b.jpg")};
    const LogLine gone{LogType::ERROR, "실패", typed(dir, "사라진\n폴더/a.jpg")};
    // No line at all, as for a row that shown_line() does not know, and a line without a file give
    // the same result: nothing to open and nothing to say.
    EXPECT_EQ(line_folder_request(nullptr).notice, std::nullopt);
    EXPECT_TRUE(line_folder_request(nullptr).folder.empty());
    EXPECT_EQ(line_folder_request(&info).notice, std::nullopt);
    EXPECT_TRUE(line_folder_request(&info).folder.empty());
    EXPECT_EQ(line_folder_request(&copied).folder, dir / "out");
    const FolderRequest request = line_folder_request(&gone);
    EXPECT_TRUE(request.folder.empty());
    // The path in the notice is escaped, so the line feed in the folder's name does not split the
    // text.
    EXPECT_EQ(request.notice,
              (Notice{DialogKind::Information, "안내", "폴더가 더 이상 없습니다: " + typed(dir, "사라진\\n폴더")}));
}

/// The window's "같은 파일은 건너뛰기" reaches the run: the second of two
/// identical files is skipped and counted in the fourth counter.
TEST_F(PresenterTest, TheSkipOptionReachesTheRun)
{
    // The same name and the same four bytes. This file comes first and is copied, so the one in
    // "b" finds it in the output folder and is skipped.
    write_file(dir / utf8_path("in/사진.jpg"), "1234");
    write_file(dir / utf8_path("in/b/사진.jpg"), "1234");
    ASSERT_EQ(
        presenter.start_copy(*controller, typed(dir, "in"), typed(dir, "out"), RunOptions{.skip_identical = true}),
        std::nullopt);
    while (!presenter.take_summary()) {
        if (std::optional<TaskEvent> item = channel->try_take()) {
            presenter.handle_event(*item);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Two found, one copied, one skipped. With the option lost on the way the second file would be
    // copied under a new name, giving {2, 2, 1, 0, 0}.
    EXPECT_EQ(presenter.state().counters, (std::array<std::int64_t, kCounterCount>{2, 1, 0, 1, 0}));
    const std::vector<LogLine> lines = records_of(new_log_lines(presenter));
    ASSERT_EQ(lines.size(), 5U);
    // Its line opens the folder of the file it is the same as.
    EXPECT_EQ(lines[3], (LogLine{LogType::SKIP,
                                 fmt::format("{} (같은 파일: 사진.jpg)",
                                             utf8_text((dir / utf8_path("in/b/사진.jpg")).make_preferred())),
                                 utf8_text((dir / utf8_path("out/사진.jpg")).make_preferred())}));
    EXPECT_EQ(lines[3].folder(), (dir / "out").make_preferred());
}

/// A plan in the window: its lines marked, its summary offering the run it
/// showed, which then starts with the same folders and option.
TEST_F(PresenterTest, APlanOffersTheRunItShowedWithItsFoldersAndOptions)
{
    write_file(dir / utf8_path("in/사진.jpg"), "1234");
    write_file(dir / utf8_path("in/b/사진.jpg"), "1234");
    // Handles items until a summary appears and hands it over. It first asks for the summary and
    // then takes the next item, so no item after the CompleteEvent is taken from the channel.
    const auto until_summary = [this] {
        for (;;) {
            if (std::optional<Notice> summary = presenter.take_summary()) {
                return *summary;
            }
            if (std::optional<TaskEvent> item = channel->try_take()) {
                presenter.handle_event(*item);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    };
    // Without a plan this returns no notice, as a start that worked does, so the running flag has
    // to be checked to see that nothing began.
    EXPECT_EQ(presenter.start_planned_run(*controller), std::nullopt);
    EXPECT_FALSE(presenter.state().running) << "no plan yet: nothing to start";

    ASSERT_EQ(
        presenter.start_plan(*controller, typed(dir, "in"), typed(dir, "out"), RunOptions{.skip_identical = true}),
        std::nullopt);
    const Notice plan = until_summary();
    // The summary can arrive just before the controller's run has wholly ended. Going on at once
    // could meet a busy controller, which refuses the planned run.
    wait_until_idle();
    EXPECT_TRUE(plan.offers_copy);
    EXPECT_EQ(plan.title, "미리 보기");
    EXPECT_NE(plan.text.find("복사할 파일 수: 1 개\n"), std::string::npos) << plan.text;
    EXPECT_NE(plan.text.find("건너뛸 파일 수: 1 개\n"), std::string::npos) << plan.text;
    EXPECT_EQ(presenter.state().status_text, "미리 보기 완료");
    // A plan writes nothing, and does not even make the output folder.
    EXPECT_FALSE(fs::exists(dir / "out"));
    // Collects for each record whether it is marked as the plan's, and leaves out the summary,
    // whose lines are checked on the way.
    std::vector<bool> marks;
    for (const LogLine& line : new_log_lines(presenter)) {
        if (line.summary) {
            EXPECT_TRUE(line.plan) << "the plan's summary, kept in the log: " << line.text;
        } else {
            marks.push_back(line.plan);
        }
    }
    // Its own opening, the scan's two lines, its own lines after.
    EXPECT_EQ(marks, (std::vector<bool>{true, false, false, true, true, true, true}));

    // No paths or options are passed: the presenter has kept those of the plan. The skipped file
    // in the counters below shows that the option was kept too.
    ASSERT_EQ(presenter.start_planned_run(*controller), std::nullopt);
    EXPECT_TRUE(presenter.log().take_cleared());
    const Notice done = until_summary();
    wait_until_idle();
    EXPECT_FALSE(done.offers_copy);
    EXPECT_EQ(presenter.state().counters, (std::array<std::int64_t, kCounterCount>{2, 1, 0, 1, 0}))
        << "the option came along";
    EXPECT_TRUE(fs::exists(dir / "out" / utf8_path("사진.jpg")));
    for (const LogLine& line : new_log_lines(presenter)) {
        EXPECT_FALSE(line.plan) << line.text;
    }
    // The controller is idle here, so it is the used-up plan that prevents another start and not a
    // run still going.
    EXPECT_EQ(presenter.start_planned_run(*controller), std::nullopt);
    EXPECT_FALSE(presenter.state().running) << "a plan starts its run once";
}

TEST(QuestionBox, TheRunsQuestionsInTheirWordsWithTheSizeTextOfTheSummary)
{
    // Sizes use steps of 1024: 1288490189 / 1024^3 is 1.20, and 800 * 1024 * 1024 bytes are 800.00
    // in the unit below.
    EXPECT_EQ(question_box({.kind = QuestionKind::SpaceShort,
                            .needed_bytes = 1288490189, // 1.2 GiB
                            .free_bytes = 800 * 1024 * 1024}),
              (QuestionBox{QuestionKind::SpaceShort, "여유 공간 부족",
                           "출력 드라이브의 여유 공간이 부족합니다: 필요 1.20 GB, 여유 800.00 MB",
                           "계속하면 드라이브가 가득 찰 때 복사를 멈춥니다."}));
    const QuestionBox same = question_box({.kind = QuestionKind::SameFiles, .same_count = 19165});
    EXPECT_EQ(same.title, "이미 복사된 파일");
    // The count is written here without a thousands separator, unlike the numbers in the status
    // line.
    EXPECT_EQ(same.text, "출력 폴더에 이름과 크기가 같은 파일이 이미 19165개 있습니다. 같은 파일은 건너뛸까요?");
    EXPECT_EQ(same.detail, "예: 내용이 같은 파일은 건너뛰고 새 파일만 복사합니다.\n"
                           "아니요: 모두 복사합니다 (이름이 같으면 번호를 붙입니다).\n"
                           "취소: 아무것도 복사하지 않습니다.");
}

TEST_F(PresenterTest, AQuestionIsShownOnceAndItsAnswerReachesTheRun)
{
    // The output folder holds the photo as a first run left it.
    write_file(dir / utf8_path("in/사진.jpg"), "1234");
    // Same name and same size as the input photo, which is what makes the run ask before it
    // copies.
    write_file(dir / utf8_path("out/사진.jpg"), "1234");
    struct Row {
        const char* what;
        std::optional<Answer> answer; ///< none: "작업 취소" pressed instead
        std::array<std::int64_t, kCounterCount> counters;
        std::string status;
    };
    // "Yes" skips the one photo. "No" copies it under a new name, so it counts as copied and as
    // renamed. Both ways to cancel copy nothing and leave just the found count.
    const Row rows[] = {
        {"yes", Answer::Yes, {1, 0, 0, 1, 0}, "완료"},
        {"no", Answer::No, {1, 1, 1, 0, 0}, "완료"},
        {"cancel", Answer::Cancel, {1, 0, 0, 0, 0}, "취소됨"},
        {"cancel button", std::nullopt, {1, 0, 0, 0, 0}, "취소됨"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The "no" row leaves this copy behind. Removing it gives each row the same output folder;
        // where there is no such file, remove() does nothing.
        fs::remove(dir / utf8_path("out/사진_001.jpg"));
        ASSERT_EQ(presenter.start_copy(*controller, typed(dir, "in"), typed(dir, "out")), std::nullopt);
        std::optional<QuestionBox> asked;
        std::optional<Notice> summary;
        while (!summary) {
            std::optional<TaskEvent> item = channel->try_take();
            if (!item) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            presenter.handle_event(*item);
            summary = presenter.take_summary();
            // The question is looked for after every item, because the run waits for the answer
            // and posts no end until it has one.
            if (std::optional<QuestionBox> question = presenter.take_question()) {
                ASSERT_FALSE(asked.has_value()) << "asked once";
                asked = question;
                EXPECT_TRUE(presenter.question_open());
                EXPECT_EQ(presenter.state().status_text, "확인을 기다리는 중...");
                EXPECT_FALSE(presenter.state().scanning);
                // The box is handed out once, yet the question stays open until it is answered, so
                // the window does not show it twice.
                EXPECT_EQ(presenter.take_question(), std::nullopt);
                if (row.answer) {
                    presenter.answer_question(*row.answer);
                } else {
                    // Cancelling must answer the open question as well. Otherwise the run would go
                    // on waiting and this loop would not end.
                    presenter.cancel_copy();
                }
                EXPECT_FALSE(presenter.question_open());
            }
        }
        ASSERT_TRUE(asked.has_value());
        EXPECT_EQ(asked->kind, QuestionKind::SameFiles);
        EXPECT_EQ(presenter.state().counters, row.counters);
        EXPECT_EQ(presenter.state().status_text, row.status);
        // The next row starts a run on the same controller, which has to be idle by then.
        wait_until_idle();
    }
}

TEST_F(PresenterTest, AQuestionOpenAtTheRunsEndIsClosedAndAStrayOneRefused)
{
    start();
    auto reply = std::make_shared<AnswerSlot>();
    // The test keeps its own hold on the reply, so it can read the answer after the presenter has
    // let go of the question.
    presenter.handle_event(QuestionEvent{{.kind = QuestionKind::SameFiles, .same_count = 1}, reply});
    ASSERT_TRUE(presenter.take_question().has_value());
    presenter.handle_event(CompleteEvent{});
    EXPECT_FALSE(presenter.question_open());
    // Nobody answered, so the end of the run put Cancel into the slot. An asker left without an
    // answer would wait on.
    EXPECT_EQ(reply->wait({}), Answer::Cancel);

    // Idle: no run of this window asks, and nothing is shown.
    auto stray = std::make_shared<AnswerSlot>();
    presenter.handle_event(QuestionEvent{{.kind = QuestionKind::SpaceShort}, stray});
    EXPECT_EQ(presenter.take_question(), std::nullopt);
    // Refusing means answering: whoever asked gets Cancel and can end, although the window showed
    // nothing.
    EXPECT_EQ(stray->wait({}), Answer::Cancel);
}

TEST_F(PresenterTest, RefusedPathsGiveAnErrorAndChangeNothing)
{
    write_file(dir / utf8_path("file.jpg"));
    const std::string in = typed(dir, "in");
    // The line feed is part of the typed name. The message must show it escaped, as visible_text()
    // does in the expected text.
    const std::string missing = typed(dir, "없음\n둘째 줄");
    struct Row {
        std::string input;
        std::string output;
        std::string text;
    };
    // With both fields empty the input is reported first. The input folder with a "/" added is
    // still the same folder, so a plain comparison of the typed texts would miss it.
    const std::vector<Row> rows{
        {"", "", "입력 폴더 경로를 지정해 주세요."},
        {"  \u3000", typed(dir, "out"), "입력 폴더 경로를 지정해 주세요."},
        {in, " ", "출력 폴더 경로를 지정해 주세요."},
        // A typed line break is shown, not obeyed.
        {missing, typed(dir, "out"), "입력 폴더가 존재하지 않습니다: " + visible_text(missing)},
        {typed(dir, "file.jpg"), typed(dir, "out"), "입력 폴더 경로가 올바르지 않습니다: " + typed(dir, "file.jpg")},
        {in, in + "/", "입력 폴더와 출력 폴더가 동일합니다. 서로 다른 폴더를 지정해 주세요."},
        {in, typed(dir, "file.jpg"), "출력 경로가 폴더가 아닙니다: " + typed(dir, "file.jpg")},
    };
    // Something to lose: a log line and counters from before. An empty presenter could not show
    // whether a refusal clears them.
    presenter.handle_event(LogMessage{LogType::DONE, "이전 실행"});
    presenter.handle_event(StatsEvent{counts(7, 7, 0, 0)});
    const WindowState before = presenter.state();
    for (const Row& row : rows) {
        EXPECT_EQ(presenter.start_copy(*controller, row.input, row.output),
                  (Notice{DialogKind::Error, "오류", row.text}));
        EXPECT_EQ(presenter.state(), before);
        EXPECT_FALSE(presenter.log().take_cleared());
    }
    // Nothing was posted, so no run was started behind the refusal.
    EXPECT_TRUE(channel->empty());
    // The old line was not fetched before this, so it must still come out as new, and exactly
    // once.
    EXPECT_EQ(new_log_lines(presenter), (std::vector<LogLine>{{LogType::DONE, "이전 실행"}}));
}

TEST_F(PresenterTest, AStartTheControllerRefusesLeavesTheDisplayClearedAndIdle)
{
    // The controller below holds its run before the scan, so it is busy and
    // refuses the presenter's start.
    CopyController busy(channel);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The hook runs within the run's own steps and blocks there. It captures a shared future by
    // value, so the hook can be copied and still wait for the same release.
    busy.set_step_hook([released](CopyController::RunStep step) {
        if (step == CopyController::RunStep::BeforeScan) {
            released.wait();
        }
    });
    ASSERT_TRUE(busy.start(testing::request_for(typed(dir, "in"), typed(dir, "out"))));
    // Gives the presenter a counter and a line to clear, so the empty state checked below is the
    // work of the start and not just the initial one.
    presenter.handle_event(StatsEvent{counts(9, 9, 0, 0)});
    presenter.handle_event(LogMessage{LogType::INFO, "지워질 줄"});

    // The paths are fine, so the display is cleared for the new run before the controller says no.
    // No notice is given, and the presenter must go back to idle, or its input fields would stay
    // locked for a run that does not exist.
    EXPECT_EQ(presenter.start_copy(busy, typed(dir, "in"), typed(dir, "out2")), std::nullopt);
    EXPECT_EQ(presenter.state(), WindowState{});
    EXPECT_TRUE(presenter.log().take_cleared());
    EXPECT_TRUE(new_log_lines(presenter).empty());
    // The hook has to be let go before the loop below; while it blocks, is_running() stays true.
    release.set_value();
    while (busy.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST_F(PresenterTest, CancelOnlyCountsWhileARunGoes)
{
    presenter.cancel_copy(); // idle: Escape pressed with nothing to stop
    EXPECT_EQ(presenter.state(), WindowState{});
    start();
    presenter.cancel_copy();
    // Progress that was under way replaces the cancel text, which makes the next press visible: if
    // it counted again, the cancel text would come back.
    presenter.handle_event(ProgressEvent{1, 2, "복사 중... (1/2)", "/a.png"});
    presenter.cancel_copy(); // a second press changes nothing
    EXPECT_EQ(presenter.state().status_text, "복사 중... (1/2)");
    // The run still goes, but the request has been made, so the button is no longer offered.
    EXPECT_FALSE(presenter.state().cancel_enabled());
}

TEST(FolderRequest, TellsOrNamesTheFolder)
{
    TempDir dir;
    write_file(dir / utf8_path("a file.png"));
    fs::create_directory(dir / utf8_path("출력"));
    struct Row {
        std::string typed;
        std::optional<Notice> notice;
        fs::path folder;
    };
    // An empty field, a missing folder and a file each get their own notice and no path. Just an
    // existing folder gives a path, with the spaces around the typed text trimmed.
    const std::vector<Row> rows{
        {"  ", Notice{DialogKind::Warning, "경고", "출력 폴더 경로가 입력되지 않았습니다."}, {}},
        {typed(dir, "없는 폴더"),
         Notice{DialogKind::Information, "안내", "출력 폴더가 존재하지 않습니다. 먼저 복사를 진행해 주세요."},
         {}},
        {typed(dir, "a file.png"),
         Notice{DialogKind::Warning, "경고", "출력 폴더 경로가 폴더가 아닙니다: " + typed(dir, "a file.png")},
         {}},
        {" " + typed(dir, "출력") + " ", std::nullopt, dir / utf8_path("출력")},
    };
    for (const Row& row : rows) {
        const FolderRequest request = output_folder_request(row.typed);
        EXPECT_EQ(request.notice, row.notice) << row.typed;
        EXPECT_EQ(request.folder, row.folder) << row.typed;
    }
    const Notice failed = output_folder_not_opened(dir / utf8_path("출\n력"));
    EXPECT_EQ(failed.kind, DialogKind::Warning);
    // After the path a new line gives a reason that differs by system, so the text is compared up
    // to there.
    EXPECT_TRUE(failed.text.starts_with("출력 폴더를 열지 못했습니다: " + typed(dir, "출\\n력") + "\n")) << failed.text;
    // A log line's folder is no output folder; with no reason given, the
    // notice guesses one.
    EXPECT_EQ(folder_not_opened(dir / utf8_path("사\n진")),
              (Notice{DialogKind::Warning, "경고",
                      "폴더를 열지 못했습니다: " + typed(dir, "사\\n진") + "\n" +
                          std::string(messages::no_folder_opener())}));
}

TEST(PickerStartFolder, TheTypedFolderOrItsNearestExistingParent)
{
    TempDir dir;
    fs::create_directories(dir / utf8_path("사진/2024"));
    write_file(dir / utf8_path("사진/a.jpg"));
    struct Row {
        std::string typed;
        fs::path folder;
    };
    // An empty field gives an empty path, so no folder is suggested. For "사진/2025/01/02" three
    // levels are missing and the search climbs to "사진". Spaces and the slash at the end are
    // dropped and ".." is resolved before the folder is looked up.
    const std::vector<Row> rows{
        {"", {}},
        {" \u3000 ", {}},
        {typed(dir, "사진/2024"), dir / utf8_path("사진/2024")},
        {" " + typed(dir, "사진/2024") + "/ ", dir / utf8_path("사진/2024")},
        {typed(dir, "사진/2025/01/02"), dir / utf8_path("사진")},
        {typed(dir, "사진/a.jpg"), dir / utf8_path("사진")}, // a file: its folder
        {typed(dir, "사진/../사진/2024"), dir / utf8_path("사진/2024")},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(picker_start_folder(row.typed), row.folder) << row.typed;
    }
}

} // namespace
} // namespace pelmora::testing
