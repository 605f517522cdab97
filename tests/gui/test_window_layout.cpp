// The window as it opens, and how its layout gives out space.

#include "elided_label.hpp"
#include "window_fixture.hpp"

#include <QCheckBox>
#include <QGroupBox>
#include <QStatusBar>

namespace pelmora::testing {
namespace {

// Checks the window's texts, sizes and widget geometry, first as it is built and then after a
// resize or a progress event. Widgets are looked up by object name. The tests that read geometry
// call show() first and run the event loop again after a resize, since positions are settled only
// once the layout has been applied. Where a test asks what moved, it records the geometry, makes
// its change and compares the differences, so the results do not hang on one font or style.
class WindowLayoutTest : public WindowTest {
protected:
    // Layouts place child widgets when the window is shown and its events are handled, so geometry
    // read without this short wait could still be the unlaid-out one.
    void show()
    {
        gui->show();
        run_for(std::chrono::milliseconds(30));
    }
};

TEST_F(WindowLayoutTest, OpensIdleWithItsInitialTexts)
{
    EXPECT_EQ(gui->windowTitle(), QStringLiteral("Pelmora"));
    // The window has not been shown here, so this is the size its own code gave it, not one a
    // desktop chose.
    EXPECT_EQ(gui->size(), QSize(700, 550));
    // 600 × 450, but for the second and third options' lines under the
    // first: the log is at its three lines there already.
    EXPECT_EQ(gui->minimumSize().width(), 600);
    EXPECT_GE(gui->minimumSize().height(), 450);
    // The upper bound grows with the font: with check boxes 20 pixels high, any minimum height
    // from 450 to 490 passes.
    EXPECT_LE(gui->minimumSize().height(), 450 + find<QCheckBox>("chk_verify")->sizeHint().height() +
                                               find<QCheckBox>("chk_system_folders")->sizeHint().height());
    // QWIDGETSIZE_MAX is Qt's default maximum, so equality means that neither direction is
    // limited.
    EXPECT_EQ(gui->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    // The icon draws at every size a desktop asks for, from its resources
    // alone (no theme has it while the tests run).
    for (const int size : {16, 32, 48, 256}) {
        EXPECT_FALSE(gui->windowIcon().pixmap(QSize(size, size)).isNull()) << size;
    }

    // The order is that of texts(): positions 2 to 6 are the search, success, rename, skip and
    // fail counters, followed by the percentage, the current file and the status.
    const std::vector<QString> expected{QString(), QString(), "0", "0", "0", "0", "0", "0.0%", "-", "대기 중"};
    EXPECT_EQ(texts(), expected);
    EXPECT_EQ(enabled_states(), kIdleStates);
    EXPECT_EQ(progress_bar()->value(), 0);
    // A progress bar whose minimum and maximum are both 0 draws a busy animation instead of an
    // empty bar, so a value of 0 alone would not prove the idle look.
    EXPECT_GT(progress_bar()->maximum(), 0);
    EXPECT_TRUE(log_view()->toPlainText().isEmpty());
    EXPECT_TRUE(log_view()->isReadOnly());
    EXPECT_FALSE(find<QCheckBox>("chk_skip_identical")->isChecked()) << "off until the user ticks it";
    EXPECT_FALSE(find<QCheckBox>("chk_verify")->isChecked()) << "off until the user ticks it";
    EXPECT_FALSE(find<QCheckBox>("chk_system_folders")->isChecked()) << "off until the user ticks it";
}

TEST_F(WindowLayoutTest, CaptionsAreExactAndNoLabelReadsMarkup)
{
    // Titles keep the blanks at both ends.
    EXPECT_EQ(find<QGroupBox>("path_frame")->title(), QStringLiteral(" 폴더 설정 "));
    EXPECT_EQ(find<QGroupBox>("progress_frame")->title(), QStringLiteral(" 진행 상황 "));
    EXPECT_EQ(find<QGroupBox>("log_frame")->title(), QStringLiteral(" 작업 로그 "));
    const std::vector<std::pair<const char*, QString>> buttons{{"btn_browse_input", "찾아보기..."},
                                                               {"btn_browse_output", "찾아보기..."},
                                                               {"btn_start", "복사 시작"},
                                                               {"btn_cancel", "작업 취소"},
                                                               {"btn_open_output", "출력 폴더 열기"}};
    for (const auto& [name, text] : buttons) {
        EXPECT_EQ(button(name)->text(), text);
    }
    EXPECT_EQ(find<QCheckBox>("chk_skip_identical")->text(), QStringLiteral("같은 파일은 건너뛰기"));
    EXPECT_EQ(find<QCheckBox>("chk_verify")->text(), QStringLiteral("복사 후 확인"));
    EXPECT_EQ(find<QCheckBox>("chk_system_folders")->text(), QStringLiteral("시스템 폴더도 검색"));
    EXPECT_EQ(label_text("lbl_input"), QStringLiteral("입력 폴더:"));
    EXPECT_EQ(label_text("lbl_output"), QStringLiteral("출력 폴더:"));
    EXPECT_EQ(label_text("lbl_current_title"), QStringLiteral("처리 중인 파일:"));

    // A screen reader tells the two "찾아보기..." buttons apart, and reads
    // each counter with what it counts.
    EXPECT_EQ(button("btn_browse_input")->accessibleName(), QStringLiteral("입력 폴더 찾아보기"));
    EXPECT_EQ(button("btn_browse_output")->accessibleName(), QStringLiteral("출력 폴더 찾아보기"));
    const std::vector<std::pair<const char*, QString>> counters{{"search_count", "검색 이미지"},
                                                                {"success_count", "복사 성공"},
                                                                {"rename_count", "이름 변경"},
                                                                {"skip_count", "건너뜀"},
                                                                {"fail_count", "복사 실패"}};
    for (const auto& [name, title] : counters) {
        EXPECT_EQ(find<QLabel>(name)->accessibleName(), title) << name;
    }

    // A name like "<i>I<i>.jpg" must never turn into italics.
    const QList<QLabel*> labels = gui->findChildren<QLabel*>();
    // Guards the loop below, which would pass without checking anything if the search found no
    // labels.
    ASSERT_GE(labels.size(), 15);
    for (const QLabel* label : labels) {
        // A QLabel starts with Qt::AutoText, which guesses the format from the text. The format
        // itself is checked because the label's present text may hold no markup while a later one
        // does.
        EXPECT_EQ(label->textFormat(), Qt::PlainText)
            << label->objectName().toStdString() << " " << label->text().toStdString();
    }
}

// Grows the window from 700 × 550 to 900 × 700 and looks at where the extra 200 × 150 pixels went:
// the width to the folder entry and the counter boxes, the height to the log alone. Everything
// else must keep its size or its distance from its edge.
TEST_F(WindowLayoutTest, SpareWidthAndHeightGoWhereTheLayoutSays)
{
    show();
    // QLabel derives from QFrame, so a recursive search would also return labels inside the boxes
    // and spoil the count of five.
    const QList<QFrame*> boxes = find<QWidget>("stats_frame")->findChildren<QFrame*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(boxes.size(), 5);
    const int start_x = button("btn_start")->x();
    // QRect::right() is the last column inside the rectangle, so this is one more than the visible
    // gap. The same formula is used after the resize, so the comparison still holds.
    const int open_right_gap = find<QWidget>("control_frame")->width() - button("btn_open_output")->geometry().right();
    const int progress_height = find<QWidget>("progress_frame")->height();
    const int log_height = log_view()->height();
    const int entry_width = entry_input()->width();
    const int browse_width = button("btn_browse_input")->width();
    const int box_width = boxes[0]->width();

    gui->resize(900, 700);
    run_for(std::chrono::milliseconds(30));

    EXPECT_EQ(button("btn_start")->x(), start_x);
    // The options stay right beside the start button, one above the other,
    // the cancel button right after them; the spare width lies beyond all.
    const QCheckBox* skip = find<QCheckBox>("chk_skip_identical");
    const QCheckBox* verify = find<QCheckBox>("chk_verify");
    const QCheckBox* system_folders = find<QCheckBox>("chk_system_folders");
    // The 1 steps from the last column inside the button to the first one beyond it, and 10 is the
    // spacing. A button at x 10 that is 90 wide has right() 99, so the option starts at 110.
    EXPECT_EQ(skip->x(), button("btn_start")->geometry().right() + 1 + 10);
    EXPECT_EQ(verify->x(), skip->x());
    EXPECT_EQ(system_folders->x(), skip->x());
    EXPECT_GT(verify->y(), skip->geometry().bottom());
    EXPECT_GT(system_folders->y(), verify->geometry().bottom());
    // The widest option decides where the cancel button starts, and which one that is depends on
    // the captions and the font, hence the maximum of the three.
    EXPECT_EQ(button("btn_cancel")->x(),
              std::max({skip->geometry().right(), verify->geometry().right(), system_folders->geometry().right()}) + 1 +
                  10);
    EXPECT_EQ(find<QWidget>("control_frame")->width() - button("btn_open_output")->geometry().right(), open_right_gap);
    EXPECT_EQ(entry_input()->width(), entry_width + 200);
    EXPECT_EQ(button("btn_browse_input")->width(), browse_width);
    EXPECT_EQ(find<QWidget>("progress_frame")->height(), progress_height);
    EXPECT_EQ(log_view()->height(), log_height + 150);
    for (const QFrame* box : boxes) {
        // 200 spare pixels over five boxes make 40 each; the tolerance of 1 covers rounding when
        // the row's width does not divide evenly.
        EXPECT_NEAR(box->width(), box_width + 40, 1); // the five share the spare width
    }
    // The status bar stays on the bottom edge, across the whole width.
    const QStatusBar* status = gui->statusBar();
    // bottom() is the last row inside the rectangle: in a window 700 high it is 699.
    EXPECT_EQ(status->geometry().bottom(), gui->height() - 1);
    EXPECT_EQ(status->width(), gui->width());
}

// Sends a path far wider than the label and checks that it is shortened in the middle, without
// changing the height of the label or its frame. Widening the window must then show more of the
// same path without another event.
TEST_F(WindowLayoutTest, ALongCurrentFileIsOneElidedLineAndNothingMoves)
{
    show();
    auto* current = find<ElidedLabel>("lbl_current_val");
    const int label_height = current->height();
    const int progress_height = find<QWidget>("progress_frame")->height();
    const QRect title = find<QLabel>("lbl_current_title")->geometry();

    QString path = QStringLiteral("/home/사용자/사진");
    // Twelve long folder names make the path too wide for the label; with a path that fits, the
    // ellipsis expected below would not appear.
    for (int i = 0; i < 12; ++i) {
        path += QStringLiteral("/아주_긴_폴더_이름_%1").arg(i);
    }
    path += QStringLiteral("/<i>IMG<i>_0001.jpg");
    // QLabel::text() is not virtual, so reading through the base type gives the text the label
    // really draws, the shortened one, whatever the derived class offers.
    auto* label = static_cast<QLabel*>(current);
    // The event takes the route of a run's own events: it is put on the channel, and the widgets
    // change when pump_events() takes it out.
    gui->channel().put(ProgressEvent{1, 2, "복사 중... (1/2)", path.toStdString()});
    gui->pump_events();
    run_for(std::chrono::milliseconds(30));

    EXPECT_EQ(current->height(), label_height);
    EXPECT_EQ(find<QWidget>("progress_frame")->height(), progress_height);
    EXPECT_EQ(find<QLabel>("lbl_current_title")->geometry(), title);
    const QString shown = label->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/home/"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("/<i>IMG<i>_0001.jpg"))) << shown.toStdString();
    // U+2026 is the ellipsis. With the start and the file name both kept, it must stand for a cut
    // in the middle.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), current->contentsRect().width());
    // The tooltip holds the whole path, escaped, so "<i>" is looked for as "&lt;i&gt;". Unescaped,
    // Qt could take the name for rich text.
    EXPECT_TRUE(current->toolTip().contains(path.toHtmlEscaped())) << current->toolTip().toStdString();

    // Wider, more of the path shows; still one line.
    gui->resize(1200, gui->height());
    run_for(std::chrono::milliseconds(30));
    EXPECT_GT(label->text().size(), shown.size());
    EXPECT_EQ(current->height(), label_height);
}

// Shrinks the window to its own minimum and compares widgets with their size hints, so a minimum
// set too small for the captions shows up here.
TEST_F(WindowLayoutTest, NothingIsCutAtTheSmallestSize)
{
    show();
    gui->resize(gui->minimumSize());
    run_for(std::chrono::milliseconds(30));
    // The checks below mean something only at the smallest size, so the test stops if the resize
    // was not taken.
    ASSERT_EQ(gui->size(), gui->minimumSize());
    ASSERT_EQ(gui->size().width(), 600);
    for (const char* name :
         {"lbl_input", "lbl_output", "lbl_current_title", "lbl_percent", "search_count", "fail_count", "status_bar"}) {
        const QLabel* label = find<QLabel>(name);
        EXPECT_GE(label->height(), label->minimumSizeHint().height()) << name;
        EXPECT_GE(label->width(), label->minimumSizeHint().width()) << name;
    }
    for (const char* name : {"btn_start", "btn_cancel", "btn_open_output", "btn_browse_input", "btn_browse_output"}) {
        EXPECT_GE(button(name)->height(), button(name)->minimumSizeHint().height()) << name;
    }
    for (const char* name : {"chk_skip_identical", "chk_verify", "chk_system_folders"}) {
        const QCheckBox* option = find<QCheckBox>(name);
        // The full size hint is used here because it has room for the indicator and the whole
        // caption.
        EXPECT_GE(option->width(), option->sizeHint().width()) << name << ": the option's caption is whole";
    }
    EXPECT_LT(button("btn_cancel")->geometry().right(), button("btn_open_output")->x());
    // The log gives way, down to three lines, before anything else does.
    EXPECT_GE(log_view()->height(), log_view()->minimumSizeHint().height());
    // Being below its preferred height proves that the log did shrink; the line before sets how
    // far it may.
    EXPECT_LT(log_view()->height(), log_view()->sizeHint().height());
    // Its frame, and the view in it, end above the status bar: no edge is cut.
    const auto in_window = [this](const QWidget* widget) {
        // A widget's geometry is relative to its parent, and these widgets have different parents,
        // so each rectangle is moved into window coordinates before they are compared.
        return QRect(widget->mapTo(gui.get(), QPoint(0, 0)), widget->size());
    };
    const QRect frame = in_window(find<QWidget>("log_frame"));
    const QRect view = in_window(log_view());
    EXPECT_TRUE(in_window(gui->centralWidget()).contains(frame));
    EXPECT_TRUE(frame.contains(view));
    // The status bar is a direct child of the window, so its geometry needs no mapping.
    EXPECT_LT(frame.bottom(), gui->statusBar()->geometry().top());
}

} // namespace
} // namespace pelmora::testing
