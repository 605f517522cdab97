// Whole runs through the window, against real temporary folders.

#include "support/test_support.hpp"
#include "window_fixture.hpp"

#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>

#include <algorithm>
#include <fmt/format.h>
#include <map>

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

class WindowRunTest : public WindowTest {
protected:
    void start(const fs::path& input, const fs::path& output)
    {
        gui->input_path_var.set(qstr(fmt::format(" {} ", input.string())));
        gui->output_path_var.set(qstr(output.string()));
        gui->btn_start->click();
    }

    /// The colour of the first fragment of each log line.
    [[nodiscard]] std::vector<QColor> prefix_colours() const
    {
        std::vector<QColor> colours;
        for (QTextBlock block = gui->log_text->document()->begin(); block.isValid(); block = block.next()) {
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
    write_file(dir / "in/a/사진.jpg", "1234");
    write_file(dir / "in/b/사진.JPG", "12345");
    write_file(dir / "in/c.png", "1");
    write_file(dir / "in/notes.txt", "no image");
    const fs::path output = dir / "out";

    // Left over from an earlier run: cleared by the start.
    gui->append_log(LogType::ERROR, "old");
    start(dir / "in", output);
    EXPECT_EQ(enabled_states(), RUNNING_STATES);
    EXPECT_TRUE(log_lines().empty());
    ASSERT_TRUE(run_until_summary());

    EXPECT_EQ(texts()[2], "3"); // found
    EXPECT_EQ(texts()[3], "3"); // copied
    EXPECT_EQ(texts()[4], "1"); // renamed
    EXPECT_EQ(texts()[5], "0"); // skipped
    EXPECT_EQ(texts()[6], "0"); // failed
    EXPECT_EQ(gui->progress_percent_var.get(), QStringLiteral("100.0%"));
    EXPECT_EQ(gui->progress_bar->value(), 1000);
    EXPECT_EQ(gui->current_file_var.get(), QStringLiteral("-"));
    EXPECT_EQ(gui->status_var.get(), QStringLiteral("완료"));
    EXPECT_EQ(enabled_states(), IDLE_STATES);

    const std::vector<QString> lines = log_lines();
    ASSERT_EQ(lines.size(), 6U);
    EXPECT_EQ(lines[0], QStringLiteral("[정보] 이미지 검색을 시작합니다."));
    EXPECT_EQ(lines[1], QStringLiteral("[정보] 총 3개의 이미지 파일을 발견했습니다. 복사를 시작합니다."));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("[성공] "); }), 2);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("[이름 변경] "); }),
              1);
    EXPECT_EQ(lines[5], QStringLiteral("[완료] 복사 작업이 완료되었습니다."));

    const std::map<QString, QColor> colour_of_prefix{{"[정보] ", QColor("#1a73e8")},
                                                     {"[성공] ", QColor("#2e7d32")},
                                                     {"[이름 변경] ", QColor("#e65100")},
                                                     {"[완료] ", QColor("#4527a0")}};
    const std::vector<QColor> colours = prefix_colours();
    ASSERT_EQ(colours.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const QString prefix = lines[i].left(lines[i].indexOf("] ") + 2);
        EXPECT_EQ(colours[i], colour_of_prefix.at(prefix)) << lines[i].toStdString();
    }

    ASSERT_EQ(dialogs->messages.size(), 1U);
    EXPECT_EQ(dialogs->messages[0].kind, DialogKind::Information);
    EXPECT_EQ(dialogs->messages[0].title, QStringLiteral("작업 완료"));
    EXPECT_TRUE(dialogs->messages[0].text.startsWith("복사 작업이 완료되었습니다.\n\n[결과 통계]\n"
                                                     "검색된 이미지 수: 3 개\n복사 성공 수: 3 개\n"
                                                     "이름 변경 수: 1 개\n건너뜀 수: 0 개\n실패 수: 0 개\n"
                                                     "복사한 총용량: 10 Bytes\n소요 시간: "));
    EXPECT_TRUE(fs::is_regular_file(output / "c.png"));
}

TEST_F(WindowRunTest, CancelAsksThenReportsCancelled)
{
    TempDir dir;
    for (int i = 0; i < 400; ++i) {
        write_file(dir / "in" / fmt::format("d{}", i % 20) / fmt::format("img{}.png", i), std::string(4096, 'x'));
    }
    start(dir / "in", dir / "out");
    gui->btn_cancel->click();
    EXPECT_FALSE(gui->btn_cancel->isEnabled());
    EXPECT_EQ(gui->status_var.get(), QStringLiteral("취소 요청 중..."));
    EXPECT_FALSE(gui->btn_start->isEnabled()); // the rest stay locked

    ASSERT_TRUE(run_until_summary());
    EXPECT_EQ(gui->status_var.get(), QStringLiteral("취소됨"));
    EXPECT_EQ(gui->current_file_var.get(), QStringLiteral("-"));
    EXPECT_EQ(enabled_states(), IDLE_STATES);
    ASSERT_EQ(dialogs->messages.size(), 1U);
    EXPECT_EQ(dialogs->messages[0].kind, DialogKind::Warning);
    EXPECT_EQ(dialogs->messages[0].title, QStringLiteral("작업 취소"));
    EXPECT_TRUE(dialogs->messages[0].text.startsWith("작업이 취소되었습니다.\n"));
    ASSERT_FALSE(log_lines().empty());
    EXPECT_TRUE(log_lines().back().startsWith("[취소] "));
}

TEST_F(WindowRunTest, AStartTheControllerRefusesLeavesTheDisplayClearedAndIdle)
{
    TempDir dir;
    for (int i = 0; i < 400; ++i) {
        write_file(dir / "in" / fmt::format("d{}", i % 20) / fmt::format("img{}.png", i));
    }
    start(dir / "in", dir / "out");
    gui->search_count_var.set(QStringLiteral("9"));
    gui->append_log(LogType::INFO, "지워질 줄");

    // The first run is still going, so the controller refuses this one.
    gui->start_copy();
    EXPECT_EQ(gui->search_count_var.get(), QStringLiteral("0"));
    EXPECT_TRUE(log_lines().empty());
    EXPECT_EQ(enabled_states(), IDLE_STATES);
    EXPECT_TRUE(dialogs->messages.empty());

    ASSERT_TRUE(run_until_summary()); // the first run ends as usual
}

TEST(WindowClose, ClosingMidRunEndsAtOnceWithoutAHalfWrittenFile)
{
    TempDir dir;
    const fs::path input = dir / "in";
    const fs::path output = dir / "out";
    constexpr int file_count = 1500;
    for (int i = 0; i < file_count; ++i) {
        // Sizes differ from file to file, so a truncated copy cannot pass for another.
        write_file(input / fmt::format("d{}", i % 30) / fmt::format("img{}.jpg", i),
                   std::string(static_cast<std::size_t>(65536 + i), static_cast<char>('a' + i % 26)));
    }

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral(PELMORA_WINDOW_DRIVER),
                {QStringLiteral("close-mid-run"), qstr(input.string()), qstr(output.string())});
    ASSERT_TRUE(child.waitForStarted());
    const bool ended = child.waitForFinished(30'000);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the program did not end after its window was closed";
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(child.exitCode(), 0) << "3: the run ended before the window could be closed";

    std::size_t finals = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(output)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".tmp_")) {
            continue; // a copy in flight may leave its temporary file
        }
        const int index = std::stoi(name.substr(3));
        EXPECT_EQ(entry.file_size(), static_cast<std::uintmax_t>(65536 + index)) << name;
        ++finals;
    }
    EXPECT_LT(finals, static_cast<std::size_t>(file_count)) << "the window closed after the run had ended";
}

} // namespace
} // namespace pelmora::testing
