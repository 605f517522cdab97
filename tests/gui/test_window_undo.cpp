// The record of a run and its undo as the window draws them: the summary's
// "작업 기록 열기", the button "마지막 작업 되돌리기", its question and what
// it did.

#include "file_stamp.hpp"
#include "qt_paths.hpp"
#include "run_record.hpp"
#include "test_support.hpp"
#include "window_fixture.hpp"

#include <QCoreApplication>
#include <QToolButton>

#include <cstdlib>

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

class WindowUndoTest : public WindowTest {
protected:
    WindowUndoTest()
    {
#ifndef _WIN32
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
#endif
    }

    [[nodiscard]] QToolButton* undo_button() const
    {
        return find<QToolButton>("btn_undo");
    }

    /// The summary of a run of `in` into `out`, left open. The window is
    /// not shown, so the summary never waits for the user to come back.
    QMessageBox* run_to_summary()
    {
        start(utf8_text(in), utf8_text(out));
        run_until([&] { return open_notice() != nullptr; });
        return open_notice();
    }

    /// The undo's question once it is open, or null.
    QMessageBox* wait_for_question()
    {
        QMessageBox* question = nullptr;
        run_until([&] {
            question = gui->findChild<QMessageBox*>(QStringLiteral("undo_question"));
            return question != nullptr && question->isVisible();
        });
        return question;
    }

    TempDir dir;
    fs::path in = dir / "in";
    fs::path out = dir / "out";
};

TEST_F(WindowUndoTest, TheSummaryOpensTheRunsRecordOrSaysWhyNot)
{
    write_file(in / "a.png", "a");
    QMessageBox* summary = run_to_summary();
    ASSERT_NE(summary, nullptr);
    auto* open = summary->findChild<QPushButton*>(QStringLiteral("btn_summary_open_record"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), QStringLiteral("작업 기록 열기"));
    EXPECT_EQ(summary->defaultButton(), summary->button(QMessageBox::Ok));
    const fs::path records = platform::run_records_folder();
    {
        ShellSpy shell;
        open->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(shell.opened.size(), 1U);
        const fs::path opened = path_from_qstring(shell.opened[0].toLocalFile());
        EXPECT_EQ(opened.parent_path(), records);
        EXPECT_EQ(read_run_record(opened).output, out);
        EXPECT_EQ(open_notice(), nullptr);
    }

    // Without a program for it (the offscreen platform has none), and once
    // the record is gone, the user is told.
    for (const bool gone : {false, true}) {
        fs::remove_all(records);
        // Of a size the output folder does not hold under its name: a
        // second run of the same photos would first ask about them.
        write_file(in / "a.png", gone ? "ccc" : "bb");
        summary = run_to_summary();
        ASSERT_NE(summary, nullptr);
        open = summary->findChild<QPushButton*>(QStringLiteral("btn_summary_open_record"));
        ASSERT_NE(open, nullptr) << "a run again copies a.png, under a number";
        ASSERT_EQ(sorted_names(records).size(), 1U);
        const fs::path record = records / utf8_path(sorted_names(records).front());
        if (gone) {
            fs::remove(record);
        }
        open->click();
        const std::optional<ShownNotice> notice = take_notice();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->text, gone ? "작업 기록 파일이 더 이상 없습니다: " + qpath(record)
                                     : "작업 기록을 열지 못했습니다: " + qpath(record) +
                                           "\n파일을 열 프로그램이 없거나, 시스템이 요청을 거절했습니다.");
    }
}

TEST_F(WindowUndoTest, TheButtonAsksWithTheCountsThenShowsWhatTheUndoDid)
{
#ifdef _WIN32
    GTEST_SKIP() << "the Recycle Bin is not tried under Wine";
#endif
    write_file(out / "mine.png", "there before");
    write_file(in / "a.png", "a");
    write_file(in / "b.png", "b");
    EXPECT_FALSE(undo_button()->isEnabled()) << "no run yet";
    EXPECT_EQ(undo_button()->text(), QStringLiteral("마지막 작업 되돌리기"));
    EXPECT_FALSE(undo_button()->toolTip().isEmpty());
    ASSERT_NE(run_to_summary(), nullptr);
    ASSERT_TRUE(take_notice());
    EXPECT_TRUE(undo_button()->isEnabled());
    write_file(out / "b.png", "edited since");

    // "아니요", the default: nothing moves.
    undo_button()->click();
    QMessageBox* question = wait_for_question();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowTitle(), QStringLiteral("되돌리기 확인"));
    EXPECT_EQ(question->text(), QStringLiteral("마지막 작업을 되돌릴까요?\n\n"
                                               "휴지통으로 옮길 파일: 1개\n"
                                               "작업 후 바뀌었거나 옮겨져 그대로 둘 파일: 1개\n\n"
                                               "작업 전부터 있던 파일은 건드리지 않습니다."));
    EXPECT_EQ(question->textFormat(), Qt::PlainText);
    EXPECT_EQ(question->defaultButton(), question->button(QMessageBox::No));
    question->button(QMessageBox::No)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(sorted_names(out), (std::vector<std::string>{"a.png", "b.png", "mine.png"}));
    EXPECT_TRUE(undo_button()->isEnabled());
    EXPECT_EQ(enabled_states(), kIdleStates);

    undo_button()->click();
    question = wait_for_question();
    ASSERT_NE(question, nullptr);
    question->button(QMessageBox::Yes)->click();
    const std::optional<ShownNotice> done = take_notice();
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, (ShownNotice{QMessageBox::Warning, "되돌리기 완료",
                                  "되돌리기를 마쳤습니다: 파일 1개를 휴지통으로 옮겼고, 1개는 그대로 두었습니다.\n\n"
                                  "그대로 둔 파일:\n작업 후 바뀐 파일이라 그대로 두었습니다: " +
                                      qpath(out / "b.png"),
                                  Qt::PlainText, "확인"}));
    EXPECT_EQ(sorted_names(out), (std::vector<std::string>{"b.png", "mine.png"}));
    EXPECT_EQ(label_text("status_bar"), QStringLiteral("되돌림"));
    EXPECT_FALSE(undo_button()->isEnabled()) << "undone: a second undo would do nothing";
    EXPECT_EQ(enabled_states(), kIdleStates);
}

} // namespace
} // namespace pelmora::testing
