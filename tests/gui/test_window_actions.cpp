// The buttons, the keyboard and the fields: folder pickers, refused starts,
// the output-folder button, dropped and remembered folders.

#include "fs.hpp"
#include "open_directory.hpp"
#include "qt_paths.hpp"
#include "test_support.hpp"
#include "window_fixture.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMimeData>
#include <QSettings>
#include <QTest>
#include <QUrl>

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

// Drives the window through button clicks, key presses and hand-made drop events, then checks what
// a user would see: field texts, notices, button states and the folders handed to the desktop.
// Most tests create a TempDir, fill the two path fields, trigger an action and take the resulting
// notice before going on. The window comes from the fixture as `gui`, so a picker or notice left
// over from one step would be met by the next. Two tests call the opener functions directly, and
// the last one checks the path conversions that the other tests rely on.
class WindowActionsTest : public WindowTest {
protected:
    /// Presses `browse` and waits for its folder picker.
    QFileDialog* open_picker(const char* browse)
    {
        button(browse)->click();
        QFileDialog* picker = nullptr;
        // The lambda captures `picker` by reference, so the result of the last lookup outlives the
        // wait. The outcome of the wait is not returned: a picker that did not appear comes back
        // as null, which callers must check.
        run_until([&] {
            picker = gui->findChild<QFileDialog*>(QStringLiteral("folder_picker"));
            return picker != nullptr && picker->isVisible();
        });
        return picker;
    }
};

TEST_F(WindowActionsTest, PickersOpenAtTheTypedFolderAndReplaceTheField)
{
    TempDir dir;
    const fs::path photos = dir / utf8_path("사진");
    const fs::path chosen = dir / utf8_path("골라 낸 폴더");
    fs::create_directories(photos / "2024");
    fs::create_directories(chosen);
    gui->show();

    // Typed but not there yet: the picker opens at the nearest folder that is.
    entry_input()->setText(" " + qpath(photos / "2025" / "01") + " ");
    QFileDialog* picker = open_picker("btn_browse_input");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->windowTitle(), QStringLiteral("입력 폴더 선택"));
    // Neither "2025" nor "2025/01" exists, so the expected folder is `photos`. QDir reports
    // forward slashes on every system, so the native path is converted before comparing.
    EXPECT_EQ(picker->directory().absolutePath(), QDir::fromNativeSeparators(qpath(photos)));
    picker->reject(); // cancelled: the field keeps its text
    // Carries out pending deletions now. Both browse buttons give their picker the same object
    // name, so a closed one still waiting for deletion could be found in place of the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(entry_input()->text(), " " + qpath(photos / "2025" / "01") + " ");

    // This folder exists, so the picker must open in it and not in its parent.
    entry_output()->setText(qpath(photos / "2024"));
    picker = open_picker("btn_browse_output");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->windowTitle(), QStringLiteral("출력 폴더 선택"));
    EXPECT_EQ(picker->directory().absolutePath(), QDir::fromNativeSeparators(qpath(photos / "2024")));
    picker->selectFile(qpath(chosen));
    // QFileDialog makes accept() protected, but it is public in QDialog. The call is virtual, so
    // the file dialog's own accept still runs.
    static_cast<QDialog*>(picker)->accept();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // In the system's own spelling, as the user would type it.
    EXPECT_EQ(entry_output()->text(), qpath(chosen));
}

TEST_F(WindowActionsTest, ARefusedStartShowsAPlainTextErrorAndChangesNothingElse)
{
    TempDir dir;
    // The name holds markup and a line break, and the folder is not created. The notice must show
    // the tags as typed and the break as a backslash and an "n", keeping the path on one line.
    const fs::path missing = dir / utf8_path("<b>없음<b>\n둘째 줄");
    gui->show();
    const std::vector<QString> before = texts();
    start(utf8_text(missing), utf8_text(dir / "out"));
    const std::optional<ShownNotice> notice = take_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(*notice, (ShownNotice{QMessageBox::Critical, "오류",
                                    "입력 폴더가 존재하지 않습니다: " + qpath(dir / utf8_path("<b>없음<b>\\n둘째 줄")),
                                    Qt::PlainText, "확인"}));
    std::vector<QString> after = texts();
    // Starting typed into the two path fields, so their entries are put back to the old values.
    // What is left to compare is the text the refusal must not touch.
    after[0] = before[0];
    after[1] = before[1];
    EXPECT_EQ(after, before);
    EXPECT_EQ(enabled_states(), kIdleStates);
    EXPECT_TRUE(gui->channel().empty());
}

TEST_F(WindowActionsTest, OpenOutputFolderTellsWhyItCannotOrOpens)
{
    TempDir dir;
    const fs::path output = dir / utf8_path("출력");
    write_file(dir / "a file.png");
    fs::create_directory(output);
    struct Row {
        std::string typed;
        QMessageBox::Icon icon;
        QString text;
    };
    // The rows are a blank field, a folder that does not exist and a path that is a file. The
    // missing folder gets the milder icon, since running a copy first resolves it.
    const std::vector<Row> rows{
        {"  ", QMessageBox::Warning, "출력 폴더 경로가 입력되지 않았습니다."},
        {utf8_text(dir / utf8_path("없는 폴더")), QMessageBox::Information,
         "출력 폴더가 존재하지 않습니다. 먼저 복사를 진행해 주세요."},
        {utf8_text(dir / "a file.png"), QMessageBox::Warning,
         "출력 폴더 경로가 폴더가 아닙니다: " + qpath(dir / "a file.png")},
    };
    {
        // The spy records the URLs that would be opened. Its scope ends before the last click,
        // which has to reach the platform's own opener and fail there.
        ShellSpy shell;
        for (const Row& row : rows) {
            entry_output()->setText(qstr(row.typed));
            button("btn_open_output")->click();
            const std::optional<ShownNotice> notice = take_notice();
            ASSERT_TRUE(notice) << row.typed;
            EXPECT_EQ(notice->icon, row.icon) << row.typed;
            EXPECT_EQ(notice->text, row.text) << row.typed;
        }
        EXPECT_TRUE(shell.opened.empty());

        // Blanks and a trailing slash around the path must be gone from the URL that is opened.
        entry_output()->setText(" " + qpath(output) + "/ ");
        button("btn_open_output")->click();
        EXPECT_EQ(open_notice(), nullptr);
        ASSERT_EQ(shell.opened.size(), 1U);
        EXPECT_EQ(shell.opened[0], QUrl::fromLocalFile(to_qstring(output)));
    }

    // Without a file manager (the offscreen platform has none) the user is told.
    button("btn_open_output")->click();
    const std::optional<ShownNotice> notice = take_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->icon, QMessageBox::Warning);
    // The field still holds the padded text from above, yet the notice names the tidied path. Just
    // the start is compared, because the reason after the line break depends on the system.
    EXPECT_TRUE(notice->text.startsWith("출력 폴더를 열지 못했습니다: " + qpath(output) + "\n"))
        << notice->text.toStdString();
}

TEST_F(WindowActionsTest, OpenDirectoryFollowsLinksAndRelativePaths)
{
    PELMORA_SKIP_WITHOUT(Facility::SymbolicLinks);
    TempDir dir;
    fs::create_directory(dir / "real");
    testing::create_symlink(dir / "real", dir / "link");
    ShellSpy shell;

    EXPECT_TRUE(open_directory(dir / "link"));
    // The working directory belongs to the whole process, so it is put back before the temporary
    // folder goes away and other tests run. The checks in between are EXPECTs: a failing ASSERT
    // would return before the restore.
    const auto previous = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_TRUE(open_directory("real"));
    EXPECT_FALSE(open_directory("nothing here"));
    fs::current_path(previous);

    // Three further or failed steps are told apart here: of the three calls, the missing folder
    // must add no URL.
    ASSERT_EQ(shell.opened.size(), 2U);
    // The link is opened under its own name, not that of its target.
    EXPECT_EQ(shell.opened[0], QUrl::fromLocalFile(to_qstring(dir / "link")));
    // "real" was given relative to the working directory, but the URL holds the full path.
    EXPECT_EQ(shell.opened[1], QUrl::fromLocalFile(to_qstring(dir / "real")));
}

#ifndef _WIN32
/// The desktop's opener is a program that may end with an error after the
/// window asked it: the user is told why, in its words.
TEST_F(WindowActionsTest, AnOpenerThatFailsSaysWhy)
{
    TempDir dir;
    const fs::path opener = dir / "xdg-open";
    write_file(opener, "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    // Without the execute permission the script could not be started, and the first row would test
    // the same failure as the second.
    fs::permissions(opener, fs::perms::owner_all);
    struct Row {
        QString program;
        int exit_code;
        std::string reason_start;
    };
    // In order: an opener that starts and fails, one that cannot be started, and one that succeeds
    // and must report nothing.
    const std::vector<Row> rows{
        {to_qstring(opener), 3,
         "폴더를 보여 줄 프로그램을 찾지 못했습니다. (xdg-open: no method available for opening '/사진')"},
        {to_qstring(dir / "없는 프로그램"), 0,
         "폴더를 여는 프로그램(" + utf8_text(dir / "없는 프로그램") + ")을 실행하지 못했습니다: "},
        {QStringLiteral("/bin/true"), 0, ""},
    };
    for (const Row& row : rows) {
        std::optional<std::string> reason;
        run_opener(row.program, {QStringLiteral("/사진")}, [&](const std::string& why) { reason = why; });
        // A reason ends the wait at once, within ten seconds at most. Silence can only be shown by
        // waiting, so the row that expects none takes its full second.
        run_until([&] { return reason.has_value(); }, std::chrono::seconds(row.reason_start.empty() ? 1 : 10));
        if (row.reason_start.empty()) {
            EXPECT_EQ(reason, std::nullopt);
            continue;
        }
        ASSERT_TRUE(reason) << row.program.toStdString();
        // The second row's reason goes on with the system's own error text, so only its beginning
        // is fixed.
        EXPECT_TRUE(reason->starts_with(row.reason_start)) << *reason;
    }
}
#endif

/// "~" is the home folder, a path that is not a whole one is refused, and
/// the fields show the paths the run was given.
TEST_F(WindowActionsTest, TheFieldsShowThePathsUsedAndRefuseRelativeOnes)
{
    TempDir dir;
    write_file(dir / "in/a.png");
    start("사진", utf8_text(dir / "out"));
    const std::optional<ShownNotice> refused = take_notice();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text, QStringLiteral("전체 경로를 입력해 주세요: 사진"));
    EXPECT_EQ(entry_input()->text(), QStringLiteral("사진"));
    // A refused relative path must not leave a folder behind in the working directory.
    EXPECT_FALSE(fs::exists(fs::current_path() / utf8_path("사진")));

    const fs::path home = path_from_qstring(QDir::homePath());
    // The padded "in/../in" must come back in the field as plain "in", which shows that the tidied
    // path replaces the typed one.
    start(" " + utf8_text(dir / "in/../in") + " ", utf8_text(dir / "out"));
    EXPECT_EQ(entry_input()->text(), qpath(dir / "in"));
    EXPECT_EQ(entry_output()->text(), qpath(dir / "out"));
    // This start is accepted, so its closing notice has to be taken before the next attempt.
    ASSERT_TRUE(take_notice());
    // "~" alone is the home folder: refused here as the input folder's twin.
    entry_input()->setText(QStringLiteral("~"));
    // With the home folder spelled out as output, the refusal for equal folders proves that "~"
    // was expanded, without a run over the real home folder.
    entry_output()->setText(qpath(home));
    button("btn_start")->click();
    const std::optional<ShownNotice> same = take_notice();
    ASSERT_TRUE(same);
    EXPECT_EQ(same->text, QStringLiteral("입력 폴더와 출력 폴더가 동일합니다. 서로 다른 폴더를 지정해 주세요."));
}

TEST_F(WindowActionsTest, EnterStartsEscapeCancelsCtrlQCloses)
{
    TempDir dir;
    gui->show();
    gui->activateWindow();
    // Activation arrives through the event loop, and both keyboard focus and window shortcuts
    // depend on it, so the keys must wait for it.
    ASSERT_TRUE(run_until([&] { return gui->isActiveWindow(); }));

    // Enter in a field: the start is tried (and here refused).
    entry_input()->setFocus();
    QTest::keyClick(entry_input(), Qt::Key_Return);
    std::optional<ShownNotice> notice = take_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text, QStringLiteral("입력 폴더 경로를 지정해 주세요."));
    // Qt's offscreen platform gives the activation back to no window when a
    // message box closes; a desktop gives it to the window.
    gui->activateWindow();
    ASSERT_TRUE(run_until([&] { return gui->isActiveWindow(); }));

    // Enter on the focused start button starts; Escape cancels the run.
    for (int i = 0; i < 300; ++i) {
        // Spreads 300 images over ten folders, 30 in each: image 137 becomes d7/img137.png. The
        // amount gives Escape a chance to arrive while the run is going.
        write_file(dir / "in" / ("d" + std::to_string(i % 10)) / ("img" + std::to_string(i) + ".png"));
    }
    entry_input()->setText(qpath(dir / "in"));
    entry_output()->setText(qpath(dir / "out"));
    button("btn_start")->setFocus();
    QTest::keyClick(button("btn_start"), Qt::Key_Return);
    EXPECT_EQ(enabled_states(), kRunningStates);
    EXPECT_EQ(QApplication::focusWidget(), button("btn_cancel")) << "a second Enter cancels";
    QTest::keyClick(gui.get(), Qt::Key_Escape);
    EXPECT_FALSE(button("btn_cancel")->isEnabled());
    notice = take_notice();
    ASSERT_TRUE(notice);
    // The window's own focus, which it takes back when the summary closes.
    EXPECT_EQ(gui->focusWidget(), button("btn_start")) << "ready for the next run";
    // Cancelled, or finished before Escape was seen: either way it ended.
    EXPECT_TRUE(notice->title == QStringLiteral("작업 취소") || notice->title == QStringLiteral("작업 완료"));
    EXPECT_EQ(enabled_states(), kIdleStates);

    gui->activateWindow();
    // Closing the summary can leave the window inactive again, and Ctrl+Q is a shortcut that needs
    // an active window.
    ASSERT_TRUE(run_until([&] { return gui->isActiveWindow(); }));
    QTest::keyClick(gui.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(gui->isVisible());
}

TEST_F(WindowActionsTest, AFolderDroppedOnAFieldFillsIt)
{
    TempDir dir;
    const fs::path dragged = dir / utf8_path("끌어 온 폴더");
    write_file(dragged / utf8_path("사진.jpg"));
    struct Row {
        QList<QUrl> urls;
        QString field;
    };
    const QString folder = qpath(dragged);
    const std::vector<Row> rows{
        {{QUrl::fromLocalFile(folder)}, folder},
        {{QUrl::fromLocalFile(folder + "/사진.jpg")}, folder}, // a file: the folder it is in
        {{QUrl(QStringLiteral("https://example.invalid/a"))}, "typed"},
    };
    for (const Row& row : rows) {
        // Each row starts from the same known text, so the web address can show that a refused
        // drop leaves the field alone.
        entry_output()->setText(QStringLiteral("typed"));
        // Both events keep just a pointer to this data, so it must outlive them.
        QMimeData data;
        data.setUrls(row.urls);
        // The enter event has to come first, as in a real drag: Qt hands a drop to the widget that
        // accepted the enter.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(entry_output(), &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(entry_output(), &drop);
        EXPECT_EQ(entry_output()->text(), row.field) << row.urls.front().toString().toStdString();
    }
}

TEST_F(WindowActionsTest, TheFoldersAndOptionsOfTheLastStartAreOfferedNextTime)
{
    TempDir dir;
    fs::create_directories(dir / "in");
    // The second round flips every option, so a window that ignored the stored values and showed
    // fixed defaults would fail one of the two.
    for (const bool skip : {true, false}) {
        const bool verify = !skip;
        find<QCheckBox>("chk_skip_identical")->setChecked(skip);
        find<QCheckBox>("chk_verify")->setChecked(verify);
        find<QCheckBox>("chk_system_folders")->setChecked(skip);
        start(" " + utf8_text(dir / "in"), utf8_text(dir / "out"));
        ASSERT_TRUE(take_notice());

        // A second window, built while the first still exists, can learn these values only from
        // what the start stored. The input path was typed with a leading blank and must come back
        // without it.
        const AppGUI next;
        EXPECT_EQ(next.findChild<QLineEdit*>(QStringLiteral("entry_input"))->text(), qpath(dir / "in"));
        EXPECT_EQ(next.findChild<QLineEdit*>(QStringLiteral("entry_output"))->text(), qpath(dir / "out"));
        EXPECT_EQ(next.findChild<QCheckBox*>(QStringLiteral("chk_skip_identical"))->isChecked(), skip);
        EXPECT_EQ(next.findChild<QCheckBox*>(QStringLiteral("chk_verify"))->isChecked(), verify);
        EXPECT_EQ(next.findChild<QCheckBox*>(QStringLiteral("chk_system_folders"))->isChecked(), skip);
    }
    // Kept where the tests keep their settings, never in the user's own.
    const QSettings settings = window_settings();
    EXPECT_TRUE(settings.fileName().startsWith(QDir::tempPath())) << settings.fileName().toStdString();
}

TEST(QtPaths, KoreanAndOtherScriptsSurviveTheRoundTrip)
{
    // The last character lies outside the 16-bit range: a surrogate pair in a QString and four
    // bytes in UTF-8, so a conversion that handles single units would break it.
    const QString text = QStringLiteral("/사진/写真/Ünïcødé/\U0001F600.jpg");
    const fs::path path = path_from_qstring(text);
    EXPECT_EQ(to_qstring(path), text);
    // The program's own paths are UTF-8 throughout, so the two roads agree.
    EXPECT_EQ(path, platform::path_from_utf8(text.toStdString()));
}

} // namespace
} // namespace pelmora::testing
