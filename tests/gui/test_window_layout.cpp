// The window as it opens, and how its layout gives out space.

#include "window_fixture.hpp"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

namespace pelmora::testing {
namespace {

class WindowLayoutTest : public WindowTest {};

TEST_F(WindowLayoutTest, OpensIdleWithItsInitialTexts)
{
    EXPECT_EQ(root.windowTitle(), QStringLiteral("Pelmora"));
    EXPECT_EQ(root.size(), QSize(700, 550));
    EXPECT_EQ(root.minimumSize(), QSize(600, 450));
    EXPECT_EQ(root.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

    const std::vector<QString> expected{QString(), QString(), "0", "0", "0", "0", "0", "0.0%", "-", "대기 중"};
    EXPECT_EQ(texts(), expected);
    EXPECT_EQ(enabled_states(), IDLE_STATES);

    EXPECT_EQ(gui->progress_bar->value(), 0);
    EXPECT_TRUE(gui->log_text->toPlainText().isEmpty());
    EXPECT_TRUE(gui->log_text->isReadOnly());
}

TEST_F(WindowLayoutTest, WidgetsShowTheirTextsAndVariables)
{
    // Titles keep the blanks at both ends.
    EXPECT_EQ(gui->path_frame->title(), QStringLiteral(" 폴더 설정 "));
    EXPECT_EQ(gui->progress_frame->title(), QStringLiteral(" 진행 상황 "));
    EXPECT_EQ(gui->log_frame->title(), QStringLiteral(" 작업 로그 "));

    const std::vector<std::pair<QPushButton*, QString>> buttons{{gui->btn_browse_input, "찾아보기..."},
                                                                {gui->btn_browse_output, "찾아보기..."},
                                                                {gui->btn_start, "복사 시작"},
                                                                {gui->btn_cancel, "작업 취소"},
                                                                {gui->btn_open_output, "출력 폴더 열기"}};
    for (const auto& [button, text] : buttons) {
        EXPECT_EQ(button->text(), text);
    }
    EXPECT_EQ(gui->lbl_input->text(), QStringLiteral("입력 폴더:"));
    EXPECT_EQ(gui->lbl_output->text(), QStringLiteral("출력 폴더:"));
    EXPECT_EQ(gui->lbl_current_title->text(), QStringLiteral("처리 중인 파일:"));

    // Labels follow their variables, and entries write edits back.
    gui->status_var.set(QStringLiteral("완료"));
    gui->progress_percent_var.set(QStringLiteral("42.0%"));
    EXPECT_EQ(gui->status_bar->text(), QStringLiteral("완료"));
    EXPECT_EQ(gui->lbl_percent->text(), QStringLiteral("42.0%"));
    gui->entry_output->setText(QStringLiteral("  /tmp/출력 "));
    EXPECT_EQ(gui->output_path_var.get(), QStringLiteral("  /tmp/출력 "));
    gui->input_path_var.set(QStringLiteral("/사진"));
    EXPECT_EQ(gui->entry_input->text(), QStringLiteral("/사진"));
}

TEST_F(WindowLayoutTest, SpareWidthAndHeightGoWhereTheLayoutSays)
{
    root.show();
    run_for(std::chrono::milliseconds(20));
    const int start_x = gui->btn_start->x();
    const int open_right_gap = gui->control_frame->width() - gui->btn_open_output->geometry().right();
    const int progress_height = gui->progress_frame->height();
    const int log_height = gui->log_text->height();
    const int entry_width = gui->entry_input->width();
    const int browse_width = gui->btn_browse_input->width();

    root.resize(900, 700);
    run_for(std::chrono::milliseconds(20));

    EXPECT_EQ(gui->btn_start->x(), start_x);
    EXPECT_EQ(gui->control_frame->width() - gui->btn_open_output->geometry().right(), open_right_gap);
    EXPECT_EQ(gui->btn_cancel->x(), gui->btn_start->geometry().right() + 1 + 10);
    EXPECT_EQ(gui->entry_input->width(), entry_width + 200);
    EXPECT_EQ(gui->btn_browse_input->width(), browse_width);
    EXPECT_EQ(gui->progress_frame->height(), progress_height);
    EXPECT_EQ(gui->log_text->height(), log_height + 150);
    // The status bar stays on the bottom edge, across the whole width.
    EXPECT_EQ(gui->status_bar->geometry().bottom(), root.height() - 1);
    EXPECT_EQ(gui->status_bar->width(), root.width());
}

TEST_F(WindowLayoutTest, ALongCurrentFileWrapsAndTakesHeightFromTheLog)
{
    root.show();
    run_for(std::chrono::milliseconds(20));
    const int label_height = gui->lbl_current_val->height();
    const int progress_height = gui->progress_frame->height();
    const int log_height = gui->log_frame->height();

    QString path = QStringLiteral("/home/사용자/사진");
    for (int i = 0; i < 12; ++i) {
        path += QStringLiteral("/아주_긴_폴더_이름_%1").arg(i);
    }
    gui->current_file_var.set(path + QStringLiteral("/IMG_0001.jpg"));
    run_for(std::chrono::milliseconds(20));

    EXPECT_GT(gui->lbl_current_val->height(), label_height);
    EXPECT_LE(gui->lbl_current_val->width(), 600);
    const int grown = gui->progress_frame->height() - progress_height;
    EXPECT_EQ(grown, gui->lbl_current_val->height() - label_height);
    EXPECT_EQ(gui->log_frame->height(), log_height - grown);
}

TEST_F(WindowLayoutTest, StatBoxesKeepTheirNaturalWidthsPlusEqualShares)
{
    root.show();
    run_for(std::chrono::milliseconds(20));
    const QList<QFrame*> boxes = gui->stats_frame->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(boxes.size(), 5);
    std::vector<int> before;
    for (const QFrame* box : boxes) {
        before.push_back(box->width());
    }
    // "건너뜀" is a shorter title than "검색 이미지": the columns are not forced to one width.
    EXPECT_LT(before[3], before[0]);
    EXPECT_EQ(boxes[1]->x() - boxes[0]->geometry().right() - 1, 4);
    EXPECT_EQ(boxes[0]->x(), 2);

    root.resize(root.width() + 200, root.height());
    run_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(boxes[i]->width(), before[static_cast<std::size_t>(i)] + 40) << i;
    }
    EXPECT_EQ(boxes[4]->geometry().right(), gui->stats_frame->width() - 1 - 2);
}

} // namespace
} // namespace pelmora::testing
