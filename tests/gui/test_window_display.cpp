// How the window draws what a run posts: the log's colours and lines, a log
// that can be read back while it grows, the busy bar while scanning, the
// progress in the title, the summary's icon, and the pump that feeds them.

#include "open_gate.hpp"
#include "test_support.hpp"
#include "window_fixture.hpp"

#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

// Posts records straight into the window's channel, or starts a real run, and checks what the
// widgets then show. Tests that post several records call pump_events() to have them drawn at
// once; the rest turn the event loop and rely on the window's own pumping. A run that must be
// caught while searching is held at its input folder: start, wait for the open, look at the
// window, release, then take the summary.
class WindowDisplayTest : public WindowTest {};

TEST_F(WindowDisplayTest, LogLinesColourOnlyTheirPrefix)
{
    const std::vector<std::pair<LogType, QString>> colours{
        {LogType::INFO, "#1a73e8"}, {LogType::SUCCESS, "#2e7d32"}, {LogType::RENAME, "#e65100"},
        {LogType::SKIP, "#757575"}, {LogType::ERROR, "#d32f2f"},   {LogType::CANCEL, "#c62828"},
        {LogType::DONE, "#4527a0"},
    };
    for (const auto& [type, colour] : colours) {
        // The colour code is also the message, so each line names the colour its prefix must have.
        gui->channel().put(LogMessage{type, "메시지 " + colour.toStdString()});
    }
    gui->pump_events();

    // Blocks are walked in step with the table, which works only while each record makes exactly
    // one block, in the order posted.
    QTextBlock block = log_view()->document()->begin();
    for (const auto& [type, colour] : colours) {
        ASSERT_TRUE(block.isValid());
        const QString prefix = QStringLiteral("[%1] ").arg(QString::fromUtf8(label(type).data()));
        EXPECT_EQ(block.text(), prefix + "메시지 " + colour);
        // A fragment is a stretch of text in one format. The prefix, with its trailing blank, must
        // be the whole first fragment.
        QTextBlock::iterator fragments = block.begin();
        ASSERT_FALSE(fragments.atEnd());
        EXPECT_EQ(fragments.fragment().text(), prefix);
        EXPECT_EQ(fragments.fragment().charFormat().foreground().color(), QColor(colour));
        ++fragments;
        ASSERT_FALSE(fragments.atEnd());
        // No foreground set at all, rather than a set black: the message keeps the view's own text
        // colour.
        EXPECT_FALSE(fragments.fragment().charFormat().hasProperty(QTextFormat::ForegroundBrush));
        block = block.next();
    }
}

TEST_F(WindowDisplayTest, EveryRecordIsOneLineInItsOwnOrder)
{
    gui->channel().put(LogMessage{LogType::SUCCESS, "/in/두\n줄.jpg \u2192 /out/두\n줄.jpg"});
    // U+202E turns the reading direction, so this name would look like "evilexe.jpg" if it were
    // drawn raw.
    gui->channel().put(LogMessage{LogType::SUCCESS, "/in/evil\u202Egpj.exe \u2192 /out/evil\u202Egpj.exe"});
    // U+2029 is a paragraph separator, which would split the record into two blocks.
    gui->channel().put(LogMessage{LogType::ERROR, "실패: /in/a\u2029b.jpg"});
    gui->pump_events();
    EXPECT_EQ(log_lines(), (std::vector<QString>{"[성공] /in/두\\n줄.jpg \u2192 /out/두\\n줄.jpg",
                                                 "[성공] /in/evil\\u202egpj.exe \u2192 /out/evil\\u202egpj.exe",
                                                 "[오류] 실패: /in/a\\u2029b.jpg"}));
}

TEST_F(WindowDisplayTest, TheLogFollowsNewLinesOnlyFromItsEnd)
{
    gui->show();
    const auto add_lines = [&](int count) {
        for (int i = 0; i < count; ++i) {
            gui->channel().put(LogMessage{LogType::SUCCESS, "a \u2192 b " + std::to_string(i)});
        }
        gui->pump_events();
    };
    QScrollBar* scrollbar = log_view()->verticalScrollBar();
    add_lines(200);
    // With no overflow, value and maximum would both be 0 and the next check would prove nothing.
    ASSERT_GT(scrollbar->maximum(), 0);
    EXPECT_EQ(scrollbar->value(), scrollbar->maximum());

    scrollbar->setValue(10); // the user scrolled up to read
    add_lines(50);
    EXPECT_EQ(scrollbar->value(), 10);

    gui->activateWindow();
    log_view()->setFocus();
    QTest::keyClick(log_view(), Qt::Key_End, Qt::ControlModifier); // back to the end
    // One step short of the maximum still has to count as the end, or the next lines would not be
    // followed.
    ASSERT_GE(scrollbar->value(), scrollbar->maximum() - 1);       // the last line shows
    add_lines(50);
    EXPECT_EQ(scrollbar->value(), scrollbar->maximum());

    QTest::keyClick(log_view(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(scrollbar->value(), 0);
    add_lines(50);
    EXPECT_EQ(scrollbar->value(), 0);
}

/// A window whose run is held at the start of its scan, the first opening
/// of the input folder, until `held.release()`.
class HeldRunTest : public WindowTest {
protected:
    // Skipping here keeps the test body from running where an open cannot be held; an empty reason
    // means it can.
    void SetUp() override
    {
        if (!held.unavailable().empty()) {
            GTEST_SKIP() << held.unavailable();
        }
    }

    void hold_scan()
    {
        start((dir / "in").string(), (dir / "out").string());
        ASSERT_TRUE(held.wait_for_open());
    }

    // Static, because it runs while the members are still being initialised. It has to fill the
    // folder before HeldOpen is given its path.
    static fs::path made(const TempDir& where)
    {
        write_file(where / "in/sub/a.jpg", "1234");
        write_file(where / "in/b.png", "12");
        return where / "in";
    }

    TempDir dir;
    // Must stay declared after `dir`: its initialiser writes into that folder, and it is destroyed
    // first.
    HeldOpen held{made(dir)};
};

TEST_F(HeldRunTest, ScanningShowsABusyBarAndTheTitleCountsUp)
{
    hold_scan();
    ASSERT_TRUE(run_until([&] { return label_text("status_bar") == QStringLiteral("이미지 검색 중..."); }));
    EXPECT_EQ(progress_bar()->maximum(), 0) << "a busy indicator while the count is unknown";
    EXPECT_EQ(gui->windowTitle(), QStringLiteral("0% \u2014 Pelmora"));
    EXPECT_EQ(enabled_states(), kRunningStates);

    held.release();
    const std::optional<ShownNotice> notice = take_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->icon, QMessageBox::Information);
    EXPECT_EQ(progress_bar()->maximum(), kProgressSteps);
    EXPECT_EQ(progress_bar()->value(), kProgressSteps);
    EXPECT_EQ(gui->windowTitle(), QStringLiteral("Pelmora"));
}

/// What a long run draws, its items put by hand while the real run is
/// held in its scan: the scan's counts, then the bar at the bytes done
/// with the title at the bar's percent, and speed and time left in the
/// status line once the window's clock has seen 3 s of copying.
TEST_F(HeldRunTest, ALongRunDrawsItsCountsBytesSpeedAndTimeLeft)
{
    using namespace std::chrono_literals;
    constexpr std::int64_t MiB = 1 << 20;
    WindowPresenter::Clock::time_point now{};
    gui = std::make_unique<AppGUI>(nullptr, [&now] { return now; });
    hold_scan();
    gui->channel().put(ScanProgressEvent{1234, 5678});
    gui->pump_events();
    EXPECT_EQ(label_text("status_bar"), QStringLiteral("이미지 검색 중... 폴더 1,234개, 이미지 5,678개"));
    EXPECT_EQ(progress_bar()->maximum(), 0) << "still scanning";

    const std::int64_t total = 340 * MiB + 120 * 85 * MiB;
    gui->channel().put(ProgressEvent{1, 20005, "복사 중... (1/20,005)", "/in/a.jpg", 0, total});
    gui->pump_events();
    now += 4s;
    gui->channel().put(BytesEvent{340 * MiB, total});
    gui->pump_events();
    EXPECT_EQ(label_text("status_bar"), QStringLiteral("복사 중... (1/20,005) \u00b7 85 MB/s \u00b7 약 2분 남음"));
    EXPECT_EQ(progress_bar()->maximum(), kProgressSteps);
    EXPECT_EQ(progress_bar()->value(), 32);
    EXPECT_EQ(label_text("lbl_percent"), QStringLiteral("3.2%"));
    EXPECT_EQ(gui->windowTitle(), QStringLiteral("3% \u2014 Pelmora"));
    held.release();
    EXPECT_TRUE(take_notice()) << "the real run ends with its summary";
}

TEST_F(HeldRunTest, ACancelledRunEndsWithAWarning)
{
    hold_scan();
    button("btn_cancel")->click();
    EXPECT_EQ(label_text("status_bar"), QStringLiteral("취소 요청 중..."));
    held.release();
    const std::optional<ShownNotice> notice = take_notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->icon, QMessageBox::Warning);
    EXPECT_EQ(notice->title, QStringLiteral("작업 취소"));
    EXPECT_EQ(notice->format, Qt::PlainText);
    EXPECT_EQ(label_text("status_bar"), QStringLiteral("취소됨"));
    EXPECT_EQ(progress_bar()->maximum(), kProgressSteps);
    EXPECT_EQ(progress_bar()->value(), 0);
}

/// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(const std::vector<QWidget*>& watched)
    {
        for (QWidget* widget : watched) {
            widget->installEventFilter(this);
            counts_[widget] = 0;
        }
    }

    /// The names of the watched widgets painted since the last call.
    std::vector<QString> take_painted()
    {
        std::vector<QString> painted;
        for (auto& [widget, count] : counts_) {
            if (std::exchange(count, 0) > 0) {
                painted.push_back(widget->objectName());
            }
        }
        std::ranges::sort(painted);
        return painted;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++counts_[static_cast<QWidget*>(watched)];
        }
        return false;
    }

private:
    std::map<QWidget*, int> counts_;
};

/// A pass redraws only what it changed: a pass of log lines leaves the
/// status, the bar and the counters alone, and a new count repaints its
/// own box only.
TEST_F(WindowDisplayTest, APassRepaintsOnlyWhatItChanged)
{
    gui->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(gui.get()));
    std::vector<QWidget*> watched{find<QWidget>("status_bar"), find<QWidget>("lbl_percent"),
                                  find<QWidget>("lbl_current_val"), progress_bar()};
    for (const char* name : {"search_count", "success_count", "rename_count", "skip_count", "fail_count"}) {
        watched.push_back(find<QWidget>(name));
    }
    const auto settle = [] {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    };
    CopyStats stats;
    stats.success_count = 1;
    gui->channel().put(StatsEvent{stats});
    gui->pump_events();
    settle();
    PaintCounter painted(watched);

    for (int i = 0; i < 20; ++i) {
        gui->channel().put(LogMessage{LogType::SUCCESS, "a \u2192 b " + std::to_string(i)});
    }
    gui->channel().put(StatsEvent{stats}); // the same counts again
    gui->pump_events();
    settle();
    EXPECT_EQ(painted.take_painted(), std::vector<QString>{});
    EXPECT_EQ(log_lines().size(), 20U);

    stats.rename_count = 1;
    gui->channel().put(StatsEvent{stats});
    gui->pump_events();
    settle();
    EXPECT_EQ(painted.take_painted(), std::vector<QString>{"rename_count"});
}

TEST_F(WindowDisplayTest, ThePumpKeepsRunning)
{
    run_for(std::chrono::milliseconds(200));
    gui->channel().put(LogMessage{LogType::INFO, "뒤"});
    // pump_events() is not called here: only the window itself can empty the channel.
    ASSERT_TRUE(run_until([&] { return gui->channel().empty(); }, std::chrono::seconds(5)));
    run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(log_lines(), (std::vector<QString>{"[정보] 뒤"}));
}

} // namespace
} // namespace pelmora::testing
