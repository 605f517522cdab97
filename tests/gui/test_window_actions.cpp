// The buttons: folder pickers, refused starts and the output-folder button.

#include "open_directory.hpp"
#include "platform/fs.hpp"
#include "qt_paths.hpp"
#include "support/test_support.hpp"
#include "utils.hpp"
#include "window_fixture.hpp"

#include <QDesktopServices>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

namespace pelmora::testing {
namespace {

class WindowActionsTest : public WindowTest {};

TEST_F(WindowActionsTest, PickersReplaceTheFieldOrLeaveIt)
{
    gui->input_path_var.set(QStringLiteral("  typed "));
    dialogs->picker_answers = {QStringLiteral("/골라/낸 폴더"), QString(), QStringLiteral("/출력")};

    gui->btn_browse_input->click();
    EXPECT_EQ(gui->input_path_var.get(), QStringLiteral("/골라/낸 폴더"));
    gui->btn_browse_input->click(); // cancelled
    EXPECT_EQ(gui->input_path_var.get(), QStringLiteral("/골라/낸 폴더"));
    gui->btn_browse_output->click();
    EXPECT_EQ(gui->output_path_var.get(), QStringLiteral("/출력"));
    EXPECT_EQ(gui->entry_output->text(), QStringLiteral("/출력"));

    EXPECT_EQ(dialogs->picker_titles, (std::vector<QString>{"입력 폴더 선택", "입력 폴더 선택", "출력 폴더 선택"}));
}

struct RefusedStart {
    std::string input;
    std::string output;
    std::string message;
};

TEST_F(WindowActionsTest, RefusedPathsShowTheErrorAndChangeNothingElse)
{
    TempDir dir;
    write_file(dir / "file.jpg");
    const std::string missing = (dir / "없음").string();
    const std::string file = (dir / "file.jpg").string();
    const std::vector<RefusedStart> cases{
        {"", "", "입력 폴더 경로를 지정해 주세요."},
        {"  \u3000", "/out", "입력 폴더 경로를 지정해 주세요."},
        {dir.path().string(), " ", "출력 폴더 경로를 지정해 주세요."},
        {missing, "/out", "입력 폴더가 존재하지 않습니다: " + missing},
        {" " + file + " ", "/out", "입력 폴더 경로가 올바르지 않습니다: " + file},
        {dir.path().string(), dir.path().string() + "/",
         "입력 폴더와 출력 폴더가 동일합니다. 서로 다른 폴더를 지정해 주세요."},
    };
    // A display left by an earlier run must survive a refused start.
    gui->search_count_var.set(QStringLiteral("7"));
    gui->progress_percent_var.set(QStringLiteral("70.0%"));
    gui->status_var.set(QStringLiteral("완료"));
    gui->append_log(LogType::DONE, "이전 실행");

    for (const RefusedStart& c : cases) {
        dialogs->messages.clear();
        gui->input_path_var.set(c.input);
        gui->output_path_var.set(c.output);
        const std::vector<QString> before = texts();

        gui->btn_start->click();

        ASSERT_EQ(dialogs->messages.size(), 1U) << c.message;
        EXPECT_EQ(dialogs->messages[0], (ShownMessage{DialogKind::Error, "오류", qstr(c.message)}));
        EXPECT_EQ(texts(), before);
        EXPECT_EQ(enabled_states(), IDLE_STATES);
        EXPECT_EQ(log_lines(), (std::vector<QString>{"[완료] 이전 실행"}));
    }
    EXPECT_TRUE(gui->channel->empty());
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

TEST_F(WindowActionsTest, OpenOutputFolderTellsOrOpens)
{
    TempDir dir;
    write_file(dir / "a file.png");
    std::filesystem::create_directory(dir / "출력");
    ShellSpy shell;

    gui->output_path_var.set(QStringLiteral("  "));
    gui->btn_open_output->click();
    gui->output_path_var.set(qstr((dir / "없는 폴더").string()));
    gui->btn_open_output->click();
    EXPECT_EQ(dialogs->messages,
              (std::vector<ShownMessage>{
                  {DialogKind::Warning, "경고", "출력 폴더 경로가 입력되지 않았습니다."},
                  {DialogKind::Information, "안내", "출력 폴더가 존재하지 않습니다. 먼저 복사를 진행해 주세요."}}));
    dialogs->messages.clear();

    // A file exists, so nothing is said, and the shell is not asked either.
    gui->output_path_var.set(qstr((dir / "a file.png").string()));
    gui->btn_open_output->click();
    EXPECT_TRUE(shell.opened.empty());

    gui->output_path_var.set(qstr(" " + (dir / "출력").string() + "/ "));
    gui->btn_open_output->click();
    EXPECT_TRUE(dialogs->messages.empty());
    ASSERT_EQ(shell.opened.size(), 1U);
    EXPECT_EQ(shell.opened[0], QUrl::fromLocalFile(qstr((dir / "출력").string())));
}

TEST_F(WindowActionsTest, OpenDirectoryFollowsLinksAndRelativePaths)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    ShellSpy shell;

    EXPECT_TRUE(open_directory(dir / "link"));
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_TRUE(open_directory("real"));
    EXPECT_FALSE(open_directory("nothing here"));
    std::filesystem::current_path(previous);

    ASSERT_EQ(shell.opened.size(), 2U);
    EXPECT_EQ(shell.opened[0], QUrl::fromLocalFile(qstr((dir / "link").string())));
    EXPECT_EQ(shell.opened[1], QUrl::fromLocalFile(qstr((dir / "real").string())));
}

TEST(QtPaths, KoreanAndOtherScriptsSurviveTheRoundTrip)
{
    const QString text = QStringLiteral("/사진/写真/Ünïcødé/\U0001F600.jpg");
    const std::filesystem::path path = path_from_qstring(text);
    EXPECT_EQ(to_qstring(path), text);
    // The program's own paths are UTF-8 throughout, so the two roads agree.
    EXPECT_EQ(path, platform::path_from_utf8(text.toStdString()));
}

} // namespace
} // namespace pelmora::testing

#include "test_window_actions.moc"
