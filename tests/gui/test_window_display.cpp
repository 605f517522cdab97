// How the window shows what a run posts: progress, counters, log lines and
// the summary, and the pump that feeds them.

#include "summary.hpp"
#include "window_fixture.hpp"

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextBlock>

#include <stdexcept>

namespace pelmora::testing {
namespace {

class WindowDisplayTest : public WindowTest {};

struct PercentCase {
    std::int64_t current;
    std::int64_t total;
    QString text;
    int bar; // tenths of a percent
};

TEST_F(WindowDisplayTest, ProgressShowsOneDecimalAndAnUnroundedBar)
{
    const std::vector<PercentCase> cases{
        {1, 3, "33.3%", 333},     {2, 3, "66.7%", 667}, {1, 16, "6.2%", 63}, {1999, 2000, "100.0%", 1000},
        {10, 10, "100.0%", 1000}, {5, 0, "0.0%", 0}, // searching: no total yet
        {0, 0, "0.0%", 0},
    };
    for (const PercentCase& c : cases) {
        gui->handle_event(ProgressEvent{c.current, c.total, "복사 중...", "/in/a.jpg"});
        EXPECT_EQ(gui->progress_percent_var.get(), c.text) << c.current << "/" << c.total;
        EXPECT_EQ(gui->progress_bar->value(), c.bar) << c.current << "/" << c.total;
    }
}

TEST_F(WindowDisplayTest, ProgressSetsStatusAndCurrentFile)
{
    gui->handle_event(ProgressEvent{2, 7, "복사 중... (2/7)", "/사진/바다.jpg"});
    EXPECT_EQ(gui->status_var.get(), QStringLiteral("복사 중... (2/7)"));
    EXPECT_EQ(gui->current_file_var.get(), QStringLiteral("/사진/바다.jpg"));

    gui->handle_event(ProgressEvent{0, 0, "이미지 검색 중...", ""});
    EXPECT_EQ(gui->status_var.get(), QStringLiteral("이미지 검색 중..."));
    EXPECT_EQ(gui->current_file_var.get(), QStringLiteral("-"));
}

TEST_F(WindowDisplayTest, StatsSetTheFiveCountersAsPlainDigits)
{
    gui->handle_event(StatsEvent{CopyStats{
        .search_count = 1234567, .success_count = 12, .rename_count = 3, .fail_count = 4, .total_size = 999}});
    const std::vector<QString> counters{gui->search_count_var.get(), gui->success_count_var.get(),
                                        gui->rename_count_var.get(), gui->skip_count_var.get(),
                                        gui->fail_count_var.get()};
    EXPECT_EQ(counters, (std::vector<QString>{"1234567", "12", "3", "0", "4"}));
}

TEST_F(WindowDisplayTest, LogLinesColourOnlyTheirPrefix)
{
    const std::vector<std::pair<LogType, QString>> colours{
        {LogType::INFO, "#1a73e8"}, {LogType::SUCCESS, "#2e7d32"}, {LogType::RENAME, "#e65100"},
        {LogType::SKIP, "#757575"}, {LogType::ERROR, "#d32f2f"},   {LogType::CANCEL, "#c62828"},
        {LogType::DONE, "#4527a0"},
    };
    for (const auto& [type, colour] : colours) {
        gui->append_log(type, "메시지 " + std::string(member_name(type)));
    }

    QTextBlock block = gui->log_text->document()->begin();
    for (const auto& [type, colour] : colours) {
        ASSERT_TRUE(block.isValid());
        const QString prefix = QStringLiteral("[%1] ").arg(QString::fromUtf8(label(type).data()));
        EXPECT_EQ(block.text(), prefix + "메시지 " + QString::fromLatin1(member_name(type).data()));

        QTextBlock::iterator fragments = block.begin();
        ASSERT_FALSE(fragments.atEnd());
        EXPECT_EQ(fragments.fragment().text(), prefix);
        EXPECT_EQ(fragments.fragment().charFormat().foreground().color(), QColor(colour));
        ++fragments;
        ASSERT_FALSE(fragments.atEnd());
        EXPECT_FALSE(fragments.fragment().charFormat().hasProperty(QTextFormat::ForegroundBrush));
        block = block.next();
    }
}

TEST_F(WindowDisplayTest, AMultiLineMessageHasOnePrefix)
{
    gui->append_log(LogType::ERROR, "첫 줄\n둘째 줄");
    EXPECT_EQ(log_lines(), (std::vector<QString>{"[오류] 첫 줄", "둘째 줄"}));
    EXPECT_TRUE(gui->log_text->toPlainText().endsWith('\n'));
}

TEST_F(WindowDisplayTest, EveryPassScrollsTheLogToItsEnd)
{
    root.show();
    for (int i = 0; i < 200; ++i) {
        gui->channel->put(LogMessage{LogType::SUCCESS, "a → b " + std::to_string(i)});
    }
    gui->pump_events();
    ASSERT_GT(gui->scrollbar->maximum(), 0);
    EXPECT_EQ(gui->scrollbar->value(), gui->scrollbar->maximum());

    gui->scrollbar->setValue(0); // the user scrolled up
    gui->append_log(LogType::INFO, "끝");
    EXPECT_EQ(gui->scrollbar->value(), gui->scrollbar->maximum());
}

struct EndingCase {
    CopyStats stats;
    bool is_cancelled;
    std::string run_error;
    DialogKind kind;
    QString first_line;
    QString status;
};

TEST_F(WindowDisplayTest, CompletionShowsTheSummaryWithItsKindAndUnlocks)
{
    const CopyStats found_five{.search_count = 5, .success_count = 5};
    const std::string output_failure = "출력 폴더 생성 실패: Permission denied";
    const EndingCase cases[] = {
        {found_five, true, "", DialogKind::Warning, "작업이 취소되었습니다.", "취소됨"},
        {{}, false, "", DialogKind::Information, "검색된 이미지가 없습니다.", "완료"},
        {found_five, false, "", DialogKind::Information, "복사 작업이 완료되었습니다.", "완료"},
        {{.search_count = 5, .success_count = 4, .fail_count = 1},
         false,
         "",
         DialogKind::Warning,
         "복사 작업이 끝났지만 파일 1개를 복사하지 못했습니다.",
         "완료"},
        {{.search_count = 5},
         false,
         output_failure,
         DialogKind::Error,
         qstr("복사 작업을 마치지 못했습니다. " + output_failure),
         "완료"},
    };
    for (const EndingCase& c : cases) {
        gui->btn_start->setEnabled(false);
        gui->btn_cancel->setEnabled(true);
        gui->current_file_var.set(QStringLiteral("/in/x.png"));
        gui->progress_percent_var.set(QStringLiteral("50.0%"));
        dialogs->messages.clear();

        const CompleteEvent complete{.stats = c.stats, .is_cancelled = c.is_cancelled, .run_error = c.run_error};
        gui->handle_event(complete);

        const SummaryDialog summary = summary_dialog(complete);
        ASSERT_EQ(dialogs->messages.size(), 1U);
        EXPECT_EQ(dialogs->messages[0].kind, c.kind);
        EXPECT_EQ(dialogs->messages[0].title, qstr(summary.title));
        EXPECT_EQ(dialogs->messages[0].text, qstr(summary.text));
        EXPECT_TRUE(dialogs->messages[0].text.startsWith(c.first_line + "\n")) << summary.text;
        EXPECT_EQ(gui->status_var.get(), c.status);
        EXPECT_EQ(gui->current_file_var.get(), QStringLiteral("-"));
        EXPECT_EQ(gui->progress_percent_var.get(), QStringLiteral("50.0%")); // left as it was
        EXPECT_EQ(enabled_states(), IDLE_STATES);
    }
}

/// Fails on the one log record whose text is "boom", as a broken widget might.
class FailingWindow : public AppGUI {
public:
    using AppGUI::AppGUI;
    void handle_event(const TaskEvent& item) override
    {
        if (const auto* record = std::get_if<LogMessage>(&item); record != nullptr && record->message == "boom") {
            throw std::runtime_error("boom");
        }
        AppGUI::handle_event(item);
    }
};

class PumpTest : public WindowTest {
protected:
    PumpTest()
        : WindowTest([](QWidget* root_window, std::shared_ptr<Dialogs> fake) {
              return std::make_unique<FailingWindow>(root_window, std::move(fake));
          })
    {
    }
};

TEST_F(PumpTest, AFailingItemIsLostAndTheRestComeNextPass)
{
    CopyStats stats;
    stats.search_count = 1;
    stats.success_count = 1;
    gui->channel->put(LogMessage{LogType::INFO, "앞"});
    gui->channel->put(LogMessage{LogType::INFO, "boom"});
    gui->channel->put(LogMessage{LogType::DONE, "뒤"});
    gui->channel->put(TaskEvent{}); // of no known kind: ignored
    gui->channel->put(CompleteEvent{.stats = stats, .is_cancelled = false});

    gui->pump_events();
    EXPECT_EQ(log_lines(), (std::vector<QString>{"[정보] 앞"}));
    EXPECT_TRUE(dialogs->messages.empty());
    EXPECT_FALSE(gui->channel->empty());

    // The next pass comes by itself, from the timer the failed pass set.
    ASSERT_TRUE(run_until([&] { return gui->channel->empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(log_lines(), (std::vector<QString>{"[정보] 앞", "[완료] 뒤"}));
    ASSERT_EQ(dialogs->messages.size(), 1U);
    EXPECT_EQ(dialogs->messages[0].title, QStringLiteral("작업 완료"));
}

TEST_F(PumpTest, KeepsRunningWhileIdle)
{
    run_for(std::chrono::milliseconds(200));
    gui->channel->put(ProgressEvent{1, 4, "복사 중... (1/4)", "/a.png"});
    ASSERT_TRUE(run_until([&] { return gui->channel->empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(gui->progress_percent_var.get(), QStringLiteral("25.0%"));
}

} // namespace
} // namespace pelmora::testing
