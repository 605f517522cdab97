// The window's record of each run and "마지막 작업 되돌리기", worked out
// without a window: real runs through the presenter, their undo looked at
// and carried out on its own thread.

#include "new_log_lines.hpp"
#include "paths.hpp"
#include "presenter.hpp"
#include "run_record.hpp"
#include "test_support.hpp"
#include "undo.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// A presenter whose records go to a folder of the test's own, with the
/// home trash there too.
class PresenterRecordTest : public ::testing::Test {
public:
    PresenterRecordTest(const PresenterRecordTest&) = delete;
    PresenterRecordTest& operator=(const PresenterRecordTest&) = delete;

protected:
    PresenterRecordTest()
    {
#ifndef _WIN32
        ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
#endif
    }
    ~PresenterRecordTest() override
    {
        // `run()` can give up while a copy is still under way. Waiting here, before any member is
        // destroyed, keeps the controller, the channel and the temporary folder alive until the
        // copy has ended.
        while (controller->is_running()) {
            std::this_thread::sleep_for(1ms);
        }
    }

    /// Runs `in` into `out` through the presenter to its end; its summary.
    Notice run(const RunOptions& options = {})
    {
        // An empty result means that the start was accepted. This is EXPECT and not ASSERT because
        // gtest's ASSERT macros return without a value, which a function returning a Notice does
        // not allow.
        EXPECT_EQ(presenter.start_copy(*controller, utf8_text(in), utf8_text(out), options), std::nullopt);
        // The events are handled on the test's own thread, and `running` is the presenter's view
        // of them, so the loop ends only once the presenter has handled the event that ends the
        // run. The ten seconds apply to each event, not to the whole run.
        while (presenter.state().running) {
            const std::optional<TaskEvent> item = channel->take_for(10s);
            if (!item) {
                ADD_FAILURE() << "no completion event";
                break;
            }
            presenter.handle_event(*item);
        }
        // Without a summary the caller gets a default Notice, whose `record` is an empty path.
        return presenter.take_summary().value_or(Notice{});
    }

    /// Lets the look at the undo, or the undo, end: what it came to.
    void settle()
    {
        // Ends at the first `poll()` that returns true, or after 10,000 sleeps of 1 ms. Running
        // out of tries is not reported here, so it shows up in the caller's next checks. An undo
        // that is answered with yes needs two calls: one for the look that leads to the question,
        // one for the move itself.
        for (int i = 0; i < 10'000 && !presenter.undo().poll(); ++i) {
            std::this_thread::sleep_for(1ms);
        }
    }

    [[nodiscard]] std::vector<fs::path> records() const
    {
        std::vector<fs::path> found;
        // The folder is put back in front of each name so that an entry can be compared directly
        // with a summary's `record`.
        for (const std::string& name : sorted_names(records_folder)) {
            found.push_back(records_folder / utf8_path(name));
        }
        return found;
    }

    // The declaration order matters: the paths are built from `tmp`, the controller takes
    // `channel` and the presenter takes `records_folder`, so each must come after what it uses.
    // Destruction runs the other way, with `tmp` last.
    TempDir tmp;
    fs::path in = tmp / "in";
    fs::path out = tmp / "out";
    fs::path records_folder = tmp / "records";
    std::shared_ptr<TaskEventChannel> channel = std::make_shared<TaskEventChannel>();
    std::unique_ptr<CopyController> controller = std::make_unique<CopyController>(channel);
    WindowPresenter presenter{{}, records_folder};
};

TEST_F(PresenterRecordTest, ARunThatCopiedKeepsARecordWhichItsSummaryOffers)
{
    write_file(in / "a.jpg", "a");
    // Same file name as above but in a subfolder and with other content: both must be copied,
    // hence the two copies expected in the record.
    write_file(in / "b" / "a.jpg", "b");
    EXPECT_FALSE(presenter.state().undo_enabled());

    const Notice summary = run();

    ASSERT_EQ(records().size(), 1U);
    EXPECT_EQ(summary.record, records().front());
    const RunRecord record = read_run_record(summary.record);
    EXPECT_EQ(record.output, out);
    EXPECT_EQ(record.copies.size(), 2U);
    EXPECT_TRUE(presenter.state().undo_enabled());

    // A plan keeps no record and leaves the run before it the one to undo.
    const Notice plan = run(RunOptions{.plan = true});
    EXPECT_EQ(plan.record, fs::path());
    EXPECT_EQ(records().size(), 1U);
    EXPECT_TRUE(presenter.state().undo_enabled());

    // A run that copies nothing keeps no record, offers none, and leaves
    // nothing to undo: the last run is the one undone.
    fs::remove_all(in);
    // The input folder is put back empty, so the run starts normally and simply finds nothing to
    // copy.
    fs::create_directories(in);
    const Notice empty = run();
    EXPECT_EQ(empty.record, fs::path());
    // The one record left is that of the first run. It stays on disk although the window no longer
    // offers to undo it.
    EXPECT_EQ(records().size(), 1U);
    EXPECT_FALSE(presenter.state().undo_enabled());
}

TEST_F(PresenterRecordTest, ARecordThatCannotBeMadeIsSaidAndTheRunGoesOn)
{
    // A regular file in the folder's place makes creating the folder fail whatever rights the test
    // runs with, which removing permissions would not do for root.
    write_file(records_folder, "a file where the folder of records should be");
    write_file(in / "a.jpg", "a");

    const Notice summary = run();

    EXPECT_EQ(summary.record, fs::path());
    EXPECT_TRUE(fs::is_regular_file(out / "a.jpg"));
    EXPECT_FALSE(presenter.state().undo_enabled());
    const std::vector<LogLine> lines = new_log_lines(presenter);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().type, LogType::ERROR);
    // Only the opening is compared, up to the bracket, because the cause that follows it is worded
    // by the system.
    EXPECT_TRUE(lines.front().text.starts_with(
        "작업 기록을 만들지 못해 이 작업은 되돌릴 수 없습니다: " + utf8_text(records_folder) + " ("))
        << lines.front().text;
}

TEST_F(PresenterRecordTest, UndoAsksWithTheCountsThenMovesWhatIsUnchangedAndListsTheRest)
{
#ifdef _WIN32
    GTEST_SKIP() << "the Recycle Bin is not tried under Wine";
#endif
    // Written before the run, so it is not among the run's copies: it must be missing from the
    // counts and still be in place after the undo.
    write_file(out / "mine.jpg", "there before");
    write_file(in / "a.jpg", "a");
    write_file(in / "b.jpg", "b");
    write_file(in / "c.jpg", "c");
    run();
    // Of the three copies, b.jpg now differs from what the run wrote and c.jpg is gone, which
    // leaves a.jpg alone to move: the 1 and 2 in the question below.
    std::ofstream(out / "b.jpg", std::ios::app) << " edited";
    fs::remove(out / "c.jpg");
    // Kept to show that the status text of the finished run comes back, both while the question
    // waits and after it is declined.
    const std::string before = presenter.state().status_text;

    // "아니요" first: nothing moves and the undo stays offered.
    presenter.undo().request();
    EXPECT_TRUE(presenter.state().undoing);
    EXPECT_FALSE(presenter.state().inputs_enabled()) << "no run starts into a folder being undone";
    EXPECT_EQ(presenter.state().status_text, "되돌리는 중...");
    settle();
    const std::optional<YesNoQuestion> question = presenter.undo().take_question();
    ASSERT_TRUE(question);
    EXPECT_EQ(presenter.state().status_text, before) << "nothing is done while the question waits";
    EXPECT_EQ(*question, (YesNoQuestion{"되돌리기 확인", "마지막 작업을 되돌릴까요?\n\n"
                                                         "휴지통으로 옮길 파일: 1개\n"
                                                         "작업 후 바뀌었거나 옮겨져 그대로 둘 파일: 2개\n\n"
                                                         "작업 전부터 있던 파일은 건드리지 않습니다."}));
    presenter.undo().answer(false);
    EXPECT_EQ(presenter.state().status_text, before);
    EXPECT_TRUE(presenter.state().undo_enabled());
    EXPECT_EQ(sorted_names(out), (std::vector<std::string>{"a.jpg", "b.jpg", "mine.jpg"}));

    // Declining ended the first undo, so this starts again with a new look and a new question.
    presenter.undo().request();
    settle();
    ASSERT_TRUE(presenter.undo().take_question());
    presenter.undo().answer(true);
    EXPECT_TRUE(presenter.state().undoing);
    EXPECT_EQ(presenter.state().status_text, "되돌리는 중...");
    // This waits for the move, where the call before the question waited for the look.
    settle();
    const std::optional<Notice> notice = presenter.undo().take_notice();
    ASSERT_TRUE(notice);
    // The kind is Warning because files were kept. Each of them is listed with its own reason, the
    // edited one before the missing one.
    EXPECT_EQ(*notice,
              (Notice{DialogKind::Warning, "되돌리기 완료",
                      "되돌리기를 마쳤습니다: 파일 1개를 휴지통으로 옮겼고, 2개는 그대로 두었습니다.\n\n"
                      "그대로 둔 파일:\n"
                      "작업 후 바뀐 파일이라 그대로 두었습니다: " +
                          utf8_text(out / "b.jpg") +
                          "\n파일이 없어 그대로 두었습니다 (옮겨졌거나 이름이 바뀜): " + utf8_text(out / "c.jpg")}));
    EXPECT_EQ(sorted_names(out), (std::vector<std::string>{"b.jpg", "mine.jpg"}));
    // On Linux desktops the home trash is the `Trash` folder below XDG_DATA_HOME, with the files
    // themselves in `files`. The fixture pointed that variable at `tmp / "data"`.
    EXPECT_EQ(sorted_names(tmp / "data" / "Trash" / "files"), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(presenter.state().status_text, "되돌림");
    EXPECT_FALSE(presenter.state().undo_enabled()) << "a second undo would do nothing";
    EXPECT_TRUE(presenter.state().inputs_enabled());
    // The record is not deleted by the undo but marked, which is how a later attempt can tell that
    // the run was already undone.
    EXPECT_TRUE(read_run_record(records().front()).undone);
}

TEST_F(PresenterRecordTest, WhereNoTrashTakesTheFilesNothingIsAskedNorMovedAndItCanBeTriedAgain)
{
#ifdef _WIN32
    GTEST_SKIP() << "the Recycle Bin is not tried under Wine";
#endif
    write_file(in / "a.jpg", "a");
    run();
    // Placed after the run, so the copy and its record are normal and only the trash is unusable:
    // no folder can be made where a file has the name.
    write_file(tmp / "data" / "Trash", "a file where the trash should be");

    presenter.undo().request();
    settle();
    // The refusal comes from the look itself, before any question, so the user is never asked to
    // confirm something that cannot be carried out.
    EXPECT_FALSE(presenter.undo().take_question());
    const std::optional<Notice> refused = presenter.undo().take_notice();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, DialogKind::Error);
    EXPECT_EQ(refused->title, "되돌리지 못함");
    EXPECT_TRUE(refused->text.starts_with("휴지통이 받을 수 없는 파일이 있어 아무것도 옮기지 않았습니다.\n\n"
                                          "휴지통이 받을 수 없는 파일입니다: " +
                                          utf8_text(out / "a.jpg") + " ("))
        << refused->text;
    EXPECT_EQ(sorted_names(out), std::vector<std::string>{"a.jpg"});
    EXPECT_TRUE(presenter.state().undo_enabled());

    // With the obstacle gone, the same record is used again without another run, which works only
    // because the refusal left the undo on offer.
    fs::remove(tmp / "data" / "Trash");
    presenter.undo().request();
    settle();
    EXPECT_TRUE(presenter.undo().take_question());
    presenter.undo().answer(true);
    settle();
    ASSERT_TRUE(presenter.undo().take_notice());
    EXPECT_FALSE(fs::exists(out)) << "made by the run and empty after the undo";
}

TEST_F(PresenterRecordTest, ARecordUndoneOrGoneSinceIsSaidAndNotOfferedAgain)
{
#ifdef _WIN32
    GTEST_SKIP() << "the Recycle Bin is not tried under Wine";
#endif
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything and get
        // the record's path as their argument.
        void (*after_run)(const fs::path& record);
        DialogKind kind;
        std::string opening;
    };
    const Case cases[] = {
        {"undone by pelmora-cli", [](const fs::path& record) { (void)undo_run(record); }, DialogKind::Information,
         "이미 되돌린 작업입니다: "},
        {"deleted", [](const fs::path& record) { fs::remove(record); }, DialogKind::Error,
         "작업 기록을 읽을 수 없습니다: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both rounds share one fixture. Emptying the output and the records lets each run begin
        // without the copy or the record of the round before.
        fs::remove_all(out);
        fs::remove_all(records_folder);
        write_file(in / "a.jpg", "a");
        const Notice summary = run();
        // The record changes behind the presenter's back, after the run has offered it. The
        // presenter learns of it only when the undo is requested.
        c.after_run(summary.record);

        presenter.undo().request();
        settle();
        EXPECT_FALSE(presenter.undo().take_question());
        const std::optional<Notice> notice = presenter.undo().take_notice();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->kind, c.kind);
        EXPECT_TRUE(notice->text.starts_with(c.opening + utf8_text(summary.record))) << notice->text;
        EXPECT_FALSE(presenter.state().undo_enabled());
    }
}

TEST(UndoNotice, ListsTheFirstFilesKeptAsShownAndCountsTheRest)
{
    // Only item 0 carries a terminal escape sequence: `missing_name(0)` is "/out/", the ESC byte,
    // then "[31m0.jpg", while `missing_name(1)` is plainly "/out/1.jpg".
    const auto missing_name = [](int i) {
        return "/out/" + std::string(i == 0 ? "\x1b[31m" : "") + std::to_string(i) + ".jpg";
    };
    UndoResult result;
    result.output = utf8_path("/out");
    result.trashed = {utf8_path("/out/a.jpg")};
    for (int i = 0; i < 22; ++i) {
        result.missing.push_back(utf8_path(missing_name(i)));
    }
    // Files that could not be moved count as kept too: 22 missing and this one make the 23 in the
    // expected text, beside the 1 that was trashed.
    result.failed = {{utf8_path("/out/b.jpg"), "권한 없음"}};
    result.note_failure = "공간 부족";

    const Notice notice = undo_notice(result, utf8_path("/records/r.jsonl"));

    EXPECT_EQ(notice.kind, DialogKind::Warning);
    std::string expected = "되돌리기를 마쳤습니다: 파일 1개를 휴지통으로 옮겼고, 23개는 그대로 두었습니다.\n"
                           "작업 기록을 쓰지 못했습니다: " +
                           display_text(utf8_path("/records/r.jsonl")) + " (공간 부족)\n\n그대로 둔 파일:";
    for (int i = 0; i < 20; ++i) {
        // A name is shown on one line, whatever it holds.
        const std::string shown = i == 0 ? "/out/\\x1b[31m0.jpg" : missing_name(i);
        expected += "\n파일이 없어 그대로 두었습니다 (옮겨졌거나 이름이 바뀜): " + display_text(utf8_path(shown));
    }
    // 23 kept less the 20 listed leaves 3: the missing items 20 and 21, and b.jpg, which comes
    // after the missing ones and so appears only in this count.
    expected += "\n... 외 3개";
    EXPECT_EQ(notice.text, expected);

    // A clean undo of a run that made its folder says so, and nothing more.
    UndoResult clean;
    clean.output = utf8_path("/out");
    clean.trashed = {utf8_path("/out/a.jpg")};
    // Nothing is kept and the record was written, so the kind drops to Information and the list
    // disappears, while the count of 0 is still stated.
    clean.folder_trashed = true;
    EXPECT_EQ(undo_notice(clean, utf8_path("/records/r.jsonl")),
              (Notice{DialogKind::Information, "되돌리기 완료",
                      "되돌리기를 마쳤습니다: 파일 1개를 휴지통으로 옮겼고, 0개는 그대로 두었습니다.\n"
                      "비어 있는 출력 폴더를 휴지통으로 옮겼습니다: " +
                          display_text(utf8_path("/out"))}));
}

} // namespace
} // namespace pelmora::testing
