// The buttons, the keyboard and the fields: folder pickers, refused starts,
// the output-folder button, dropped and remembered folders.

#include "open_directory.hpp"
#include "platform/fs.hpp"
#include "qt_paths.hpp"
#include "support/test_support.hpp"
#include "window_fixture.hpp"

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

class WindowActionsTest : public WindowTest {
protected:
    /// Presses `browse` and waits for its folder picker.
    QFileDialog* open_picker(const char* browse)
    {
        button(browse)->click();
        QFileDialog* picker = nullptr;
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
    fs::create_directories(dir / "사진/2024");
    fs::create_directories(dir / "골라 낸 폴더");
    gui->show();

    // Typed but not there yet: the picker opens at the nearest folder that is.
    entry_input()->setText(qstr(" " + (dir / "사진/2025/01").string() + " "));
    QFileDialog* picker = open_picker("btn_browse_input");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->windowTitle(), QStringLiteral("입력 폴더 선택"));
    EXPECT_EQ(picker->directory().absolutePath(), qstr((dir / "사진").string()));
    picker->reject(); // cancelled: the field keeps its text
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(entry_input()->text(), qstr(" " + (dir / "사진/2025/01").string() + " "));

    entry_output()->setText(qstr((dir / "사진/2024").string()));
    picker = open_picker("btn_browse_output");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->windowTitle(), QStringLiteral("출력 폴더 선택"));
    EXPECT_EQ(picker->directory().absolutePath(), qstr((dir / "사진/2024").string()));
    picker->selectFile(qstr((dir / "골라 낸 폴더").string()));
    static_cast<QDialog*>(picker)->accept();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(entry_output()->text(), qstr((dir / "골라 낸 폴더").string()));
}

TEST_F(WindowActionsTest, ARefusedStartShowsAPlainTextErrorAndChangesNothingElse)
{
    TempDir dir;
    const std::string missing = (dir / "<b>없음</b>\n둘째 줄").string();
    gui->show();
    const std::vector<QString> before = texts();
    start(missing, "/out");
    const std::optional<ShownNotice> notice = take_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(*notice, (ShownNotice{QMessageBox::Critical, "오류",
                                    qstr("입력 폴더가 존재하지 않습니다: " + (dir / "<b>없음</b>\\n둘째 줄").string()),
                                    Qt::PlainText, "확인"}));
    std::vector<QString> after = texts();
    after[0] = before[0];
    after[1] = before[1];
    EXPECT_EQ(after, before);
    EXPECT_EQ(enabled_states(), IDLE_STATES);
    EXPECT_TRUE(gui->channel().empty());
}

/// Stands in for the desktop shell and remembers what it was asked to open.
class ShellSpy : public QObject {
    Q_OBJECT
public:
    ShellSpy() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~ShellSpy() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    ShellSpy(const ShellSpy&) = delete;
    ShellSpy& operator=(const ShellSpy&) = delete;

    std::vector<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

TEST_F(WindowActionsTest, OpenOutputFolderTellsWhyItCannotOrOpens)
{
    TempDir dir;
    write_file(dir / "a file.png");
    fs::create_directory(dir / "출력");
    struct Row {
        std::string typed;
        QMessageBox::Icon icon;
        QString text;
    };
    const std::vector<Row> rows{
        {"  ", QMessageBox::Warning, "출력 폴더 경로가 입력되지 않았습니다."},
        {(dir / "없는 폴더").string(), QMessageBox::Information,
         "출력 폴더가 존재하지 않습니다. 먼저 복사를 진행해 주세요."},
        {(dir / "a file.png").string(), QMessageBox::Warning,
         qstr("출력 폴더 경로가 폴더가 아닙니다: " + (dir / "a file.png").string())},
    };
    {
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

        entry_output()->setText(qstr(" " + (dir / "출력").string() + "/ "));
        button("btn_open_output")->click();
        EXPECT_EQ(open_notice(), nullptr);
        ASSERT_EQ(shell.opened.size(), 1U);
        EXPECT_EQ(shell.opened[0], QUrl::fromLocalFile(qstr((dir / "출력").string())));
    }

    // Without a file manager (the offscreen platform has none) the user is told.
    button("btn_open_output")->click();
    const std::optional<ShownNotice> notice = take_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->icon, QMessageBox::Warning);
    EXPECT_TRUE(notice->text.startsWith(qstr("출력 폴더를 열지 못했습니다: " + (dir / "출력").string() + "\n")))
        << notice->text.toStdString();
}

TEST_F(WindowActionsTest, OpenDirectoryFollowsLinksAndRelativePaths)
{
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    ShellSpy shell;

    EXPECT_TRUE(open_directory(dir / "link"));
    const auto previous = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_TRUE(open_directory("real"));
    EXPECT_FALSE(open_directory("nothing here"));
    fs::current_path(previous);

    ASSERT_EQ(shell.opened.size(), 2U);
    EXPECT_EQ(shell.opened[0], QUrl::fromLocalFile(qstr((dir / "link").string())));
    EXPECT_EQ(shell.opened[1], QUrl::fromLocalFile(qstr((dir / "real").string())));
}

TEST_F(WindowActionsTest, EnterStartsAndEscapeCancels)
{
    TempDir dir;
    gui->show();
    gui->activateWindow();
    ASSERT_TRUE(run_until([&] { return gui->isActiveWindow(); }));

    // Enter in a field: the start is tried (and here refused).
    entry_input()->setFocus();
    QTest::keyClick(entry_input(), Qt::Key_Return);
    std::optional<ShownNotice> notice = take_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text, QStringLiteral("입력 폴더 경로를 지정해 주세요."));

    // Enter on the focused start button starts; Escape cancels the run.
    for (int i = 0; i < 300; ++i) {
        write_file(dir / "in" / ("d" + std::to_string(i % 10)) / ("img" + std::to_string(i) + ".png"));
    }
    entry_input()->setText(qstr((dir / "in").string()));
    entry_output()->setText(qstr((dir / "out").string()));
    button("btn_start")->setFocus();
    QTest::keyClick(button("btn_start"), Qt::Key_Return);
    EXPECT_EQ(enabled_states(), RUNNING_STATES);
    QTest::keyClick(gui.get(), Qt::Key_Escape);
    EXPECT_FALSE(button("btn_cancel")->isEnabled());
    notice = take_notice();
    ASSERT_TRUE(notice);
    // Cancelled, or finished before Escape was seen: either way it ended.
    EXPECT_TRUE(notice->title == QStringLiteral("작업 취소") || notice->title == QStringLiteral("작업 완료"));
    EXPECT_EQ(enabled_states(), IDLE_STATES);
}

TEST_F(WindowActionsTest, AFolderDroppedOnAFieldFillsIt)
{
    TempDir dir;
    fs::create_directories(dir / "끌어 온 폴더");
    write_file(dir / "끌어 온 폴더/사진.jpg");
    struct Row {
        QList<QUrl> urls;
        QString field;
    };
    const QString folder = qstr((dir / "끌어 온 폴더").string());
    const std::vector<Row> rows{
        {{QUrl::fromLocalFile(folder)}, folder},
        {{QUrl::fromLocalFile(folder + "/사진.jpg")}, folder}, // a file: the folder it is in
        {{QUrl(QStringLiteral("https://example.invalid/a"))}, "typed"},
    };
    for (const Row& row : rows) {
        entry_output()->setText(QStringLiteral("typed"));
        QMimeData data;
        data.setUrls(row.urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(entry_output(), &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(entry_output(), &drop);
        EXPECT_EQ(entry_output()->text(), row.field) << row.urls.front().toString().toStdString();
    }
}

TEST_F(WindowActionsTest, TheFoldersAndOptionOfTheLastStartAreOfferedNextTime)
{
    TempDir dir;
    fs::create_directories(dir / "in");
    for (const bool skip : {true, false}) {
        find<QCheckBox>("chk_skip_identical")->setChecked(skip);
        start(" " + (dir / "in").string(), (dir / "out").string());
        ASSERT_TRUE(take_notice());

        const AppGUI next;
        EXPECT_EQ(next.findChild<QLineEdit*>(QStringLiteral("entry_input"))->text(), qstr((dir / "in").string()));
        EXPECT_EQ(next.findChild<QLineEdit*>(QStringLiteral("entry_output"))->text(), qstr((dir / "out").string()));
        EXPECT_EQ(next.findChild<QCheckBox*>(QStringLiteral("chk_skip_identical"))->isChecked(), skip);
    }
    // Kept where the tests keep their settings, never in the user's own.
    const QSettings settings(QStringLiteral("Pelmora"), QStringLiteral("Pelmora"));
    EXPECT_TRUE(settings.fileName().contains(QStringLiteral("qttest")) ||
                !settings.fileName().startsWith(QDir::homePath()))
        << settings.fileName().toStdString();
}

TEST(QtPaths, KoreanAndOtherScriptsSurviveTheRoundTrip)
{
    const QString text = QStringLiteral("/사진/写真/Ünïcødé/\U0001F600.jpg");
    const fs::path path = path_from_qstring(text);
    EXPECT_EQ(to_qstring(path), text);
    // The program's own paths are UTF-8 throughout, so the two roads agree.
    EXPECT_EQ(path, platform::path_from_utf8(text.toStdString()));
}

} // namespace
} // namespace pelmora::testing

#include "test_window_actions.moc"
