// Whole runs through the window, against real temporary folders, and
// closing the window in the middle of one.

#include "drive_space.hpp"
#include "open_gate.hpp"
#include "test_support.hpp"
#include "window_fixture.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QToolButton>

#include <algorithm>
#include <map>

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

class WindowRunTest : public WindowTest {
protected:
    /// The colour of the first fragment of each log line.
    [[nodiscard]] std::vector<QColor> prefix_colours() const
    {
        std::vector<QColor> colours;
        for (QTextBlock block = log_view()->document()->begin(); block.isValid(); block = block.next()) {
            if (block.begin() != block.end()) {
                colours.push_back(block.begin().fragment().charFormat().foreground().color());
            }
        }
        return colours;
    }
};

TEST_F(WindowRunTest, ARunEndsWithCountersLogAndSummary)
{
    TempDir dir;
    const fs::path first = dir / "in" / "a" / utf8_path("사진.jpg");
    const fs::path second = dir / "in" / "b" / utf8_path("사진.JPG");
    write_file(first, "1234");
    write_file(second, "12345");
    write_file(dir / "in/c.png", "1");
    write_file(dir / "in/notes.txt", "no image");
    const fs::path output = dir / "out";

    start(" " + (dir / "in").string() + " ", output.string());
    EXPECT_EQ(enabled_states(), kRunningStates);
    const std::optional<ShownNotice> notice = take_notice();
    ASSERT_TRUE(notice);

    const std::vector<QString> shown = texts();
    EXPECT_EQ(std::vector<QString>(shown.begin() + 2, shown.end()),
              (std::vector<QString>{"3", "3", "1", "0", "0", "100.0%", "-", "완료"}));
    EXPECT_EQ(progress_bar()->value(), kProgressSteps);
    EXPECT_EQ(enabled_states(), kIdleStates);
    EXPECT_EQ(gui->windowTitle(), QStringLiteral("Pelmora"));

    // The run's records, then the summary as the log's last lines.
    const std::vector<QString> all_lines = log_lines();
    ASSERT_GT(all_lines.size(), 6U);
    const std::vector<QString> lines(all_lines.begin(), all_lines.begin() + 6);
    EXPECT_EQ(QStringList(all_lines.begin() + 6, all_lines.end()).join(QLatin1Char('\n')), notice->text);
    EXPECT_EQ(lines[0], QStringLiteral("[정보] 이미지 검색을 시작합니다."));
    EXPECT_EQ(lines[1], QStringLiteral("[정보] 총 3개의 이미지 파일을 발견했습니다. 복사를 시작합니다."));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("[성공] "); }), 2);
    // The renamed copy's line names its whole source, whichever folder came second.
    const auto renamed =
        std::find_if(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("[이름 변경] "); });
    ASSERT_NE(renamed, lines.end());
    EXPECT_TRUE(*renamed == "[이름 변경] " + qpath(first) + " → 사진_001.jpg" ||
                *renamed == "[이름 변경] " + qpath(second) + " → 사진_001.JPG")
        << renamed->toStdString();
    EXPECT_EQ(lines[5], QStringLiteral("[완료] 복사 작업이 완료되었습니다."));
    const std::map<QString, QColor> colour_of_prefix{{"[정보] ", QColor("#1a73e8")},
                                                     {"[성공] ", QColor("#2e7d32")},
                                                     {"[이름 변경] ", QColor("#e65100")},
                                                     {"[완료] ", QColor("#4527a0")}};
    const std::vector<QColor> colours = prefix_colours();
    ASSERT_GE(colours.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const QString prefix = lines[i].left(lines[i].indexOf("] ") + 2);
        EXPECT_EQ(colours[i], colour_of_prefix.at(prefix)) << lines[i].toStdString();
    }

    EXPECT_EQ(notice->icon, QMessageBox::Information);
    EXPECT_EQ(notice->title, QStringLiteral("작업 완료"));
    EXPECT_EQ(notice->format, Qt::PlainText);
    EXPECT_EQ(notice->button, QStringLiteral("확인")); // Qt's own texts are Korean too
    EXPECT_TRUE(notice->text.startsWith("복사 작업이 완료되었습니다.\n\n[결과 통계]\n"
                                        "검색된 이미지 수: 3 개\n복사 성공 수: 3 개\n"
                                        "이름 변경 수: 1 개\n건너뜀 수: 0 개\n실패 수: 0 개\n"
                                        "복사한 총용량: 10 Bytes\n소요 시간: "));
    EXPECT_TRUE(fs::is_regular_file(output / "c.png"));

    // The next start clears what this run left.
    start((dir / "in").string(), (dir / "out2").string());
    EXPECT_TRUE(log_lines().empty() || log_lines().front() == QStringLiteral("[정보] 이미지 검색을 시작합니다."));
    EXPECT_EQ(label_text("search_count"), QStringLiteral("0"));
    ASSERT_TRUE(take_notice());
}

/// With "같은 파일은 건너뛰기" ticked, gathering the same folder again copies
/// nothing: every file is a grey [건너뜀] line and the fourth counter.
/// "미리 보기" fills the log with the plan in its own colour and writes
/// nothing; its summary's "복사 시작" makes the run it showed.
TEST_F(WindowRunTest, APlanShowsItsRunAndItsSummaryStartsIt)
{
    TempDir dir;
    write_file(dir / "in/a/사진.jpg", "1234");
    write_file(dir / "in/b/사진.jpg", "12345");
    const fs::path output = dir / "out";
    entry_input()->setText(qpath(dir / "in"));
    entry_output()->setText(qpath(output));
    find<QToolButton>("btn_plan")->click();
    ASSERT_TRUE(run_until([this] { return open_notice() != nullptr; }));
    QMessageBox* box = open_notice();
    EXPECT_EQ(box->windowTitle(), QStringLiteral("미리 보기"));
    EXPECT_TRUE(box->text().contains(QStringLiteral("복사할 파일 수: 2 개"))) << box->text().toStdString();
    std::vector<QString> captions;
    for (const QAbstractButton* button : box->buttons()) {
        captions.push_back(button->text());
    }
    std::sort(captions.begin(), captions.end());
    EXPECT_EQ(captions, (std::vector<QString>{QStringLiteral("닫기"), QStringLiteral("복사 시작")}));
    EXPECT_FALSE(fs::exists(output)) << "a plan makes no output folder";
    EXPECT_EQ(label_text("status_bar"), QStringLiteral("미리 보기 완료"));

    // A plan's record keeps its kind's colour in front, and its text has the
    // plan's own.
    const std::vector<QString> lines = log_lines();
    const auto renamed =
        std::find_if(lines.begin(), lines.end(), [](const QString& line) { return line.startsWith("[이름 변경] "); });
    ASSERT_NE(renamed, lines.end());
    const QTextBlock block = log_view()->document()->findBlockByNumber(static_cast<int>(renamed - lines.begin()));
    auto fragment = block.begin();
    EXPECT_EQ(fragment.fragment().charFormat().foreground().color(), QColor("#e65100"));
    ++fragment;
    EXPECT_EQ(fragment.fragment().charFormat().foreground().color(), QColor("#00838f"));
    const QString& planned_rename = *renamed;

    find<QPushButton>("btn_summary_start_copy")->click();
    const std::optional<ShownNotice> done = take_notice();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->title, QStringLiteral("작업 완료"));
    EXPECT_TRUE(fs::exists(output / "사진.jpg"));
    EXPECT_TRUE(fs::exists(output / "사진_001.jpg"));
    const std::vector<QString> run_lines = log_lines();
    EXPECT_NE(std::find(run_lines.begin(), run_lines.end(), planned_rename), run_lines.end())
        << "the run renames as the plan said";
    EXPECT_EQ(entry_output()->text(), qpath(output));
}

TEST_F(WindowRunTest, ASecondRunWithTheSkipOptionCopiesNothingAgain)
{
    TempDir dir;
    write_file(dir / "in/a/사진.jpg", "1234");
    write_file(dir / "in/b/사진.JPG", "12345");
    find<QCheckBox>("chk_skip_identical")->setChecked(true);
    for (const auto& [counters, copied] : {std::pair{std::vector<QString>{"2", "2", "1", "0", "0"}, 2},
                                           std::pair{std::vector<QString>{"2", "0", "0", "2", "0"}, 0}}) {
        start((dir / "in").string(), (dir / "out").string());
        const std::optional<ShownNotice> notice = take_notice();
        ASSERT_TRUE(notice);
        const std::vector<QString> shown = texts();
        EXPECT_EQ(std::vector<QString>(shown.begin() + 2, shown.begin() + 7), counters);
        const std::vector<QString> lines = log_lines();
        const auto skipped =
            std::count_if(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("[건너뜀] "); });
        EXPECT_EQ(skipped, 2 - copied);
        EXPECT_TRUE(notice->text.contains(QStringLiteral("\n건너뜀 수: %1 개\n").arg(2 - copied)));
    }
    EXPECT_EQ(prefix_colours()[2], QColor("#757575"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator{}), 2);
}

/// The run is held while it opens the one image, so the window is closed
/// with a copy in flight.
TEST_F(WindowRunTest, ClosingMidRunAsksThenWaitsForTheRunToEnd)
{
    TempDir dir;
    write_file(dir / "in/img.png", std::string(100'000, 'x'));
    HeldOpen held(dir / "in/img.png");
    if (!held.unavailable().empty()) {
        GTEST_SKIP() << held.unavailable();
    }
    gui->show();
    start((dir / "in").string(), (dir / "out").string());
    ASSERT_TRUE(held.wait_for_open());

    // "아니요": the window stays and the run goes on.
    gui->close();
    auto* question = gui->findChild<QMessageBox*>(QStringLiteral("close_question"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), QStringLiteral("작업이 진행 중입니다. 취소하고 종료할까요?"));
    question->button(QMessageBox::No)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gui->isVisible());
    EXPECT_EQ(enabled_states(), kRunningStates);

    // "예": cancelled, and the window waits for the run to end.
    gui->close();
    question = gui->findChild<QMessageBox*>(QStringLiteral("close_question"));
    ASSERT_NE(question, nullptr);
    question->button(QMessageBox::Yes)->click();
    EXPECT_TRUE(gui->isVisible());
    EXPECT_EQ(label_text("status_bar"), QStringLiteral("취소 요청 중..."));
    held.release();
    ASSERT_TRUE(run_until([&] { return !gui->isVisible(); }));
    EXPECT_EQ(open_notice(), nullptr) << "no summary once the user chose to close";

    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir / "out")) {
        left.push_back(entry.path().filename().string());
    }
    // The cancellation cuts the copy in flight: nothing of it stays.
    EXPECT_EQ(left, std::vector<std::string>{});
}

/// The run's question open now, or null.
QMessageBox* open_question(const AppGUI& gui)
{
    auto* box = gui.findChild<QMessageBox*>(QStringLiteral("run_question"));
    return box != nullptr && box->isVisible() ? box : nullptr;
}

/// The captions of a box's buttons, sorted, without their keyboard
/// mnemonic (Qt's Korean texts read "예(&Y)").
std::vector<QString> button_texts(const QMessageBox& box)
{
    std::vector<QString> texts;
    for (const QAbstractButton* button : box.buttons()) {
        texts.push_back(button->text().remove(QRegularExpression(QStringLiteral("\\(&.\\)$"))).remove('&'));
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

/// Qt's own button texts come from the program itself: the tests, as the
/// shipped program, have no translations folder beside them, and a Windows
/// Qt none of its own on the user's machine.
TEST(QtTexts, AreKoreanWithNoTranslationsBesideTheProgram)
{
    ASSERT_FALSE(QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/translations")));
    QMessageBox question(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("t"),
                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(button_texts(question), (std::vector<QString>{"아니요", "예", "취소"}));
    QMessageBox notice(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("t"), QMessageBox::Ok);
    EXPECT_EQ(button_texts(notice), std::vector<QString>{"확인"});
}

/// An image whose size alone passes what the drive of `near` has free:
/// sparse, so it takes no room itself. False when the drive does not tell,
/// or takes no file that large.
bool write_too_large(const fs::path& file, const fs::path& near)
{
    const std::optional<platform::DriveSpace> space = platform::drive_space(near);
    if (!space) {
        return false;
    }
    write_file(file, "");
    std::error_code ec;
    fs::resize_file(file, space->free_bytes + space->free_bytes / 4 + (std::uint64_t{1} << 30), ec);
    return !ec; // Wine refuses a file that large
}

/// Gathering a folder again into the same output, unticked: asked once
/// whether to skip the files there already; "예" skips them as if ticked.
TEST_F(WindowRunTest, ASecondRunAsksWhetherToSkipTheSameFiles)
{
    TempDir dir;
    write_file(dir / "in/사진.jpg", "1234");
    write_file(dir / "in/b/new.jpg", "12345");
    write_file(dir / "out/사진.jpg", "1234");
    start((dir / "in").string(), (dir / "out").string());
    ASSERT_TRUE(run_until([this] { return open_question(*gui) != nullptr; }));
    QMessageBox* box = open_question(*gui);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("이미 복사된 파일"));
    EXPECT_EQ(box->text(),
              QStringLiteral("출력 폴더에 이름과 크기가 같은 파일이 이미 1개 있습니다. 같은 파일은 건너뛸까요?"));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(button_texts(*box), (std::vector<QString>{"아니요", "예", "취소"}));
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
    EXPECT_EQ(enabled_states(), kRunningStates);
    EXPECT_FALSE(fs::exists(dir / "out/new.jpg")) << "nothing is copied while the question is open";
    box->button(QMessageBox::Yes)->click();
    const std::optional<ShownNotice> summary = take_notice();
    ASSERT_TRUE(summary);
    const std::vector<QString> shown = texts();
    EXPECT_EQ(std::vector<QString>(shown.begin() + 2, shown.begin() + 7),
              (std::vector<QString>{"2", "1", "0", "1", "0"}));
    EXPECT_EQ(open_question(*gui), nullptr);
}

/// The copies would not fit: asked before anything is written; "중지" ends
/// the run cancelled, the output folder never made.
TEST_F(WindowRunTest, TheSpaceQuestionStopsTheRunBeforeAnythingIsWritten)
{
    TempDir dir;
    if (!write_too_large(dir / "in/big.jpg", dir.path())) {
        GTEST_SKIP() << "the drive does not tell its free space, or takes no file that large";
    }
    start((dir / "in").string(), (dir / "out").string());
    ASSERT_TRUE(run_until([this] { return open_question(*gui) != nullptr; }));
    QMessageBox* box = open_question(*gui);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("여유 공간 부족"));
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("출력 드라이브의 여유 공간이 부족합니다: 필요 ")))
        << box->text().toStdString();
    EXPECT_TRUE(box->text().contains(QStringLiteral(", 여유 ")));
    EXPECT_EQ(button_texts(*box), (std::vector<QString>{"계속", "중지"}));
    EXPECT_EQ(box->defaultButton(), find<QPushButton>("btn_question_stop"));
    find<QPushButton>("btn_question_stop")->click();
    const std::optional<ShownNotice> summary = take_notice();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->title, QStringLiteral("작업 취소"));
    const std::vector<QString> lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        QStringLiteral("[취소] 출력 드라이브의 여유 공간이 부족하여 복사하지 않았습니다.")),
              lines.end());
    EXPECT_EQ(label_text("status_bar"), QStringLiteral("취소됨"));
    EXPECT_EQ(enabled_states(), kIdleStates);
    EXPECT_FALSE(fs::exists(dir / "out"));
}

/// Closing the window while the run waits on its question cancels the run
/// at once: nothing to wait for, nothing written, nothing asked.
TEST_F(WindowRunTest, ClosingWhileAQuestionIsOpenEndsTheRunAtOnce)
{
    TempDir dir;
    write_file(dir / "in/사진.jpg", "1234");
    write_file(dir / "out/사진.jpg", "1234");
    gui->show();
    start((dir / "in").string(), (dir / "out").string());
    ASSERT_TRUE(run_until([this] { return open_question(*gui) != nullptr; }));
    gui->close();
    EXPECT_EQ(gui->findChild<QMessageBox*>(QStringLiteral("close_question")), nullptr);
    ASSERT_TRUE(run_until([&] { return !gui->isVisible(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(gui->is_running());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator{}), 1);
}

} // namespace
} // namespace pelmora::testing
