// A pass of the window's pump that leaves out the progress and statistics
// events a later one replaces shows what a pass that hands over every item
// shows.

#include "event_batch.hpp"
#include "new_log_lines.hpp"
#include "presenter.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <vector>

namespace pelmora {
namespace {

// The file name follows from the count: progress(2, 3) names /in/2.jpg, while a current of 0
// leaves the name empty. Two snapshots with different counts therefore never look alike in the
// window state.
ProgressEvent progress(std::int64_t current, std::int64_t total)
{
    return {current, total, "복사 중...", current > 0 ? "/in/" + std::to_string(current) + ".jpg" : ""};
}

// The search count stays at 3, so snapshots differ in the success count alone, and a summary drawn
// from the wrong one shows the wrong number of copies.
StatsEvent stats(std::int64_t copied)
{
    CopyStats counted;
    counted.search_count = 3;
    counted.success_count = copied;
    return {counted};
}

CompleteEvent complete(std::int64_t copied, bool cancelled)
{
    return {stats(copied).stats, cancelled};
}

/// What the window ends up showing, and every summary it opened, in order.
struct Shown {
    WindowState state;
    std::vector<LogLine> lines;
    std::vector<Notice> summaries;
};

// A template, because the full batch is a deque and the reduced one a vector; both must go through
// exactly the same steps.
template <typename Items>
Shown shown_after(const Items& items)
{
    WindowPresenter presenter;
    Shown shown;
    for (const TaskEvent& item : items) {
        presenter.handle_event(item);
        // Asked after every event, not once at the end, so that a batch holding two completions
        // yields two summaries in their order.
        if (std::optional<Notice> summary = presenter.take_summary()) {
            shown.summaries.push_back(*summary);
        }
    }
    shown.state = presenter.state();
    shown.lines = testing::new_log_lines(presenter);
    return shown;
}

TEST(EventBatch, LeavesOutOnlyWhatALaterSnapshotReplaces)
{
    const LogMessage line{LogType::SUCCESS, "/in/1.jpg → /out/1.jpg", "/in/1.jpg", "/out/1.jpg"};
    struct Row {
        const char* what;
        std::deque<TaskEvent> batch;
        std::size_t kept;
    };
    // In the second row progress(3, 3) stands for all three progress events and stats(2) for both
    // statistics, which with two log lines makes 4. In the fourth row the first completion is a
    // barrier: three events stay before it and three from it on, without progress(0, 0).
    const Row rows[] = {
        {"one of each", {progress(1, 3), line, stats(1)}, 3},
        {"a run's middle", {progress(1, 3), line, stats(1), progress(2, 3), line, stats(2), progress(3, 3)}, 4},
        {"scan, then copies", {progress(0, 0), stats(0), progress(1, 3), stats(0)}, 2},
        {"the end of one run and the start of the next",
         {progress(2, 3), stats(2), complete(2, true), progress(0, 0), progress(1, 3), stats(1), complete(1, false)},
         6},
        {"the summary drawn from the last snapshot before it",
         {progress(3, 3), stats(3), stats(3), complete(3, false), stats(0), stats(1)},
         4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<TaskEvent> kept = without_replaced_snapshots(row.batch);
        EXPECT_EQ(kept.size(), row.kept);
        const Shown all = shown_after(row.batch);
        const Shown lighter = shown_after(kept);
        EXPECT_EQ(lighter.state, all.state);
        EXPECT_EQ(lighter.lines, all.lines);
        EXPECT_EQ(lighter.summaries, all.summaries);
    }
}

} // namespace
} // namespace pelmora
