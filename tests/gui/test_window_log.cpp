// The log after a run: failures only, saved as text, a file's folder from
// its line; and the summary that ends a run.

#include "qt_paths.hpp"
#include "test_support.hpp"
#include "window_fixture.hpp"

#include <QCheckBox>
#include <QFileDialog>
#include <QTest>
#include <QTextBlock>

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

// Puts log records on the window's channel, or makes a small real run, and checks what the log
// view shows, saves and opens. The shared helper posts five records in a fixed order, and tests
// address them by row: 0 information, 1 success, 2 failure, 3 rename, 4 done. Rows count the lines
// shown at that moment, so ticking the failures filter changes which record a row means. A
// ShellSpy is created before the clicks whose opened folders are to be counted.
class WindowLogTest : public WindowTest {
protected:
    /// Posts a run's records of every kind, as the run posts them.
    void post_mixed_log(const fs::path& in, const fs::path& out)
    {
        const std::string source = utf8_text(in / "a.jpg");
        const std::string broken = utf8_text(in / utf8_path("깨진/b.jpg"));
        const std::string renamed = utf8_text(out / "a_001.jpg");
        // After the type and the text come the source path and the copy's path, where there are
        // any. A double click depends on these fields: the failure has only a source, and the
        // first and last records have neither.
        for (const LogMessage& message : std::vector<LogMessage>{
                 {LogType::INFO, "이미지 검색을 시작합니다."},
                 {LogType::SUCCESS, source + " → " + utf8_text(out / "a.jpg"), source, utf8_text(out / "a.jpg")},
                 {LogType::ERROR, "파일 복사 실패: " + broken + " (접근 권한 없음)", broken},
                 {LogType::RENAME, utf8_text(in / "c/a.jpg") + " → a_001.jpg", utf8_text(in / "c/a.jpg"), renamed},
                 {LogType::DONE, "복사 작업이 완료되었습니다."},
             }) {
            gui->channel().put(message);
        }
        // The records are only queued until this call, so a test may read the log as soon as the
        // helper returns.
        gui->pump_events();
    }

    /// Double-clicks the `row`th line of the log view.
    void double_click_line(int row)
    {
        QTextCursor cursor(log_view()->document()->findBlockByNumber(row));
        // cursorRect() is in viewport coordinates, which is why the click goes to the viewport and
        // not to the view. The rectangle is a thin caret at the line's start, and 4 pixels to the
        // right lands on the text. The line must be scrolled into view.
        const QPoint point = log_view()->cursorRect(cursor).center() + QPoint(4, 0);
        QTest::mouseDClick(log_view()->viewport(), Qt::LeftButton, Qt::NoModifier, point);
    }
};

// The filter hides records and does not drop them. One of five lines is left, then a success and a
// failure arrive while it is on, and only the failure shows.
TEST_F(WindowLogTest, FailuresOnlyThenEverythingAgain)
{
    TempDir dir;
    gui->show();
    post_mixed_log(dir / "in", dir / "out");
    ASSERT_EQ(log_lines().size(), 5U);
    auto* filter = find<QCheckBox>("chk_failures_only");
    EXPECT_EQ(filter->text(), QStringLiteral("실패만 보기"));

    filter->click();
    const std::vector<QString> failures = log_lines();
    ASSERT_EQ(failures.size(), 1U);
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("[오류] 파일 복사 실패: "))) << failures[0].toStdString();
    // Its prefix keeps its colour.
    EXPECT_EQ(log_view()->document()->begin().begin().fragment().charFormat().foreground().color(), QColor("#d32f2f"));
    gui->channel().put(LogMessage{LogType::SUCCESS, "나중 줄"});
    gui->channel().put(LogMessage{LogType::ERROR, "나중 실패"});
    gui->pump_events();
    EXPECT_EQ(log_lines().size(), 2U);
    EXPECT_EQ(log_lines().back(), QStringLiteral("[오류] 나중 실패"));

    filter->click();
    // The five first records and the two that came during the filter, the hidden success included.
    EXPECT_EQ(log_lines().size(), 7U);
}

TEST_F(WindowLogTest, ADoubleClickOnAFilesLineOpensItsFolder)
{
    TempDir dir;
    // Both folders must really exist, since a line whose folder is gone brings a notice instead,
    // as the end of this test checks. The image files themselves are never made.
    fs::create_directories(dir / utf8_path("in/깨진"));
    fs::create_directories(dir / "out");
    gui->show();
    post_mixed_log(dir / "in", dir / "out");
    run_for(std::chrono::milliseconds(30));
    ShellSpy shell;
    double_click_line(0); // a line of no file: nothing
    double_click_line(3); // renamed: its copy's folder
    find<QCheckBox>("chk_failures_only")->click();
    // With the filter on, the failure has moved from row 2 to row 0.
    double_click_line(0); // the failure: its source's folder
    ASSERT_EQ(shell.opened.size(), 2U);
    EXPECT_EQ(shell.opened[0], QUrl::fromLocalFile(to_qstring(dir / "out")));
    EXPECT_EQ(shell.opened[1], QUrl::fromLocalFile(to_qstring(dir / utf8_path("in/깨진"))));
    EXPECT_EQ(open_notice(), nullptr);

    // fs::remove() deletes a directory only when it is empty, which holds here because no file was
    // written into it.
    fs::remove(dir / utf8_path("in/깨진"));
    double_click_line(0);
    const std::optional<ShownNotice> gone = take_notice();
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->text, "폴더가 더 이상 없습니다: " + qpath(dir / utf8_path("in/깨진")));
}

// Saves while the filter is on: the view shows one line, but the file must hold all five records.
TEST_F(WindowLogTest, SaveLogWritesTheWholeRun)
{
    TempDir dir;
    fs::create_directories(dir / "out");
    gui->show();
    // The output folder entered here is where the save dialog is expected to start.
    entry_output()->setText(qpath(dir / "out"));
    post_mixed_log(dir / "in", dir / "out");
    find<QCheckBox>("chk_failures_only")->click();

    auto* save = find<QAbstractButton>("btn_save_log");
    EXPECT_EQ(save->text(), QStringLiteral("로그 저장..."));
    save->click();
    QFileDialog* picker = nullptr;
    // The dialog is found by its object name once it is visible, so the test polls for it instead
    // of counting on it right after the click.
    ASSERT_TRUE(run_until([&] {
        picker = gui->findChild<QFileDialog*>(QStringLiteral("log_picker"));
        return picker != nullptr && picker->isVisible();
    }));
    EXPECT_EQ(picker->acceptMode(), QFileDialog::AcceptSave);
    // QDir uses forward slashes on every platform, so the expected path is converted before
    // comparing.
    EXPECT_EQ(picker->directory().absolutePath(), QDir::fromNativeSeparators(qpath(dir / "out")));
    const fs::path file = dir / utf8_path("로그.txt");
    picker->selectFile(qpath(file));
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog*>(picker)->accept();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    std::string saved = read_file(file);
    // Dropping carriage returns lets the same checks hold for both kinds of line ending.
    std::erase(saved, '\r');
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 5) << saved;
    EXPECT_TRUE(saved.starts_with("[정보] 이미지 검색을 시작합니다.\n[성공] ")) << saved;
    EXPECT_TRUE(saved.ends_with("[완료] 복사 작업이 완료되었습니다.\n")) << saved;
}

/// A run in which twelve files failed: its summary names the first ten and
/// counts the rest, and stays in the log as its last lines, drawn without a
/// coloured label; a failed file's line there opens that file's folder.
TEST_F(WindowLogTest, TheSummaryListsTheFilesThatFailedAndStaysInTheLog)
{
    TempDir dir;
    const fs::path broken = dir / utf8_path("in/깨진");
    fs::create_directories(broken);
    gui->show();
    QStringList failed;
    // Names run from 10.jpg to 21.jpg, twelve in all, two more than the summary lists.
    for (int i = 10; i < 22; ++i) {
        const std::string source = utf8_text(broken / (std::to_string(i) + ".jpg"));
        failed.push_back(qstr(source));
        gui->channel().put(LogMessage{LogType::ERROR, "파일 복사 실패: " + source + " (접근 권한 없음)", source});
    }
    gui->channel().put(LogMessage{LogType::DONE, "복사 작업이 완료되었습니다."});
    // The numbers agree with the records: 13 found, 1 copied and 12 failed.
    gui->channel().put(CompleteEvent{CopyStats{.search_count = 13, .success_count = 1, .fail_count = 12}, false});
    gui->pump_events();
    const std::optional<ShownNotice> summary = take_notice();
    ASSERT_TRUE(summary);
    // The first ten are 10.jpg to 19.jpg, and the remaining 12 - 10 = 2 give the closing "외 2개".
    const QString listed =
        QStringLiteral("\n\n[실패한 파일]\n") + failed.mid(0, 10).join(QLatin1Char('\n')) + QStringLiteral("\n외 2개");
    EXPECT_TRUE(summary->text.startsWith(QStringLiteral("복사 작업이 끝났지만 파일 12개를 복사하지 못했습니다.")))
        << summary->text.toStdString();
    EXPECT_TRUE(summary->text.endsWith(listed)) << summary->text.toStdString();

    const std::vector<QString> lines = log_lines();
    ASSERT_GT(lines.size(), 13U);
    // Rows 0 to 11 are the failures and row 12 the done record, so the summary starts at row 13.
    EXPECT_EQ(lines[12], QStringLiteral("[완료] 복사 작업이 완료되었습니다."));
    EXPECT_EQ(QStringList(lines.begin() + 13, lines.end()).join(QLatin1Char('\n')), summary->text);
    // Counted from the end, because the length of the statistics above does not matter: the
    // heading, ten files and the count line are the last 12 lines. The first file is thus at size
    // - 11 and the count line at size - 1.
    const QTextBlock heading = log_view()->document()->findBlockByNumber(static_cast<int>(lines.size()) - 12);
    ASSERT_EQ(heading.text(), QStringLiteral("[실패한 파일]"));
    EXPECT_EQ(heading.begin().fragment().charFormat().foreground().style(), Qt::NoBrush) << "no label's colour";

    ShellSpy shell;
    double_click_line(static_cast<int>(lines.size()) - 11); // the first file listed
    double_click_line(static_cast<int>(lines.size()) - 1);  // "외 2개": no file
    ASSERT_EQ(shell.opened.size(), 1U);
    EXPECT_EQ(shell.opened[0], QUrl::fromLocalFile(to_qstring(broken)));
}

TEST_F(WindowLogTest, TheSummaryOpensTheOutputFolder)
{
    TempDir dir;
    write_file(dir / "in/a.png");
    gui->show();
    start(utf8_text(dir / "in"), utf8_text(dir / "out"));
    ASSERT_TRUE(run_until([&] { return open_notice() != nullptr; }));
    QMessageBox* summary = open_notice();
    auto* open = summary->findChild<QPushButton*>(QStringLiteral("btn_summary_open_output"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), QStringLiteral("출력 폴더 열기"));
    // OK stays the default, so pressing Enter closes the summary without opening a folder.
    EXPECT_EQ(summary->defaultButton(), summary->button(QMessageBox::Ok));
    ShellSpy shell;
    open->click();
    // Carries out pending deleteLater() calls now, so a closed box is not found again by the check
    // below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(shell.opened.size(), 1U);
    EXPECT_EQ(shell.opened[0], QUrl::fromLocalFile(to_qstring(dir / "out")));
    EXPECT_EQ(open_notice(), nullptr);
}

/// A run that ends while the window is minimised opens no dialog on its
/// own; the summary waits until the window is back.
TEST_F(WindowLogTest, TheSummaryWaitsForAMinimisedWindow)
{
    TempDir dir;
    write_file(dir / "in/a.png");
    gui->show();
    gui->showMinimized();
    start(utf8_text(dir / "in"), utf8_text(dir / "out"));
    // Waits for the run to have ended and for its final status to be shown; before that, a missing
    // summary would prove nothing.
    ASSERT_TRUE(run_until([&] { return !gui->is_running() && label_text("status_bar") == QStringLiteral("완료"); }));
    // A dialog opened wrongly could come a little late, so it gets time to appear before its
    // absence is checked.
    run_for(std::chrono::milliseconds(100));
    EXPECT_EQ(open_notice(), nullptr);

    gui->showNormal();
    gui->activateWindow();
    const std::optional<ShownNotice> summary = take_notice(std::chrono::seconds(5));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->title, QStringLiteral("작업 완료"));
}

} // namespace
} // namespace pelmora::testing
