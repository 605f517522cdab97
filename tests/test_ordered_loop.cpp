#include "ordered_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pelmora {
namespace {

/// What the steps of one loop saw, in the order the loop's lock gave them.
struct Trace {
    std::mutex mutex;
    std::vector<std::string> steps; ///< "s3" asked to start item 3, "a3" announced, "r3=9" reported with 9
    std::size_t in_flight = 0;      ///< items started and not yet reported
    std::size_t most_in_flight = 0;
    std::set<std::thread::id> working_threads;

    void note(const std::string& step)
    {
        const std::lock_guard lock(mutex);
        steps.push_back(step);
    }
};

/// Steps that square each item's index and note everything in `trace`;
/// `stop_at` refuses to start that item.
OrderedSteps<std::size_t> squaring(Trace& trace, std::size_t stop_at = SIZE_MAX)
{
    OrderedSteps<std::size_t> steps;
    steps.may_start = [&trace, stop_at](std::size_t i) {
        trace.note("s" + std::to_string(i));
        if (i == stop_at) {
            return false;
        }
        const std::lock_guard lock(trace.mutex);
        trace.most_in_flight = std::max(trace.most_in_flight, ++trace.in_flight);
        return true;
    };
    steps.work = [&trace](std::size_t i) {
        {
            const std::lock_guard lock(trace.mutex);
            trace.working_threads.insert(std::this_thread::get_id());
        }
        // Later items finish first now and then, so the order is the loop's doing.
        if (i % 3 == 0) {
            std::this_thread::yield();
        }
        return i * i;
    };
    steps.announce = [&trace](std::size_t i) { trace.note("a" + std::to_string(i)); };
    steps.report = [&trace](std::size_t i, std::size_t result) {
        trace.note("r" + std::to_string(i) + "=" + std::to_string(result));
        const std::lock_guard lock(trace.mutex);
        --trace.in_flight;
    };
    return steps;
}

/// The announce and report steps of items 0 to `count` - 1, in their order.
std::vector<std::string> in_order(std::size_t count)
{
    std::vector<std::string> steps;
    for (std::size_t i = 0; i < count; ++i) {
        steps.push_back("a" + std::to_string(i));
        steps.push_back("r" + std::to_string(i) + "=" + std::to_string(i * i));
    }
    return steps;
}

std::vector<std::string> without_starts(const std::vector<std::string>& steps)
{
    std::vector<std::string> rest;
    for (const std::string& step : steps) {
        if (step[0] != 's') {
            rest.push_back(step);
        }
    }
    return rest;
}

std::vector<std::string> starts_only(const std::vector<std::string>& steps)
{
    std::vector<std::string> starts;
    for (const std::string& step : steps) {
        if (step[0] == 's') {
            starts.push_back(step);
        }
    }
    return starts;
}

/// A width changed by the report step while the loop runs: the items still
/// come in order, never more of them are worked on at once than the
/// largest width, and once a narrowing has taken effect, than the new one.
TEST(OrderedLoop, AWidthChangedWhileRunningIsFollowed)
{
    struct Row {
        const char* what;
        std::vector<std::pair<std::size_t, std::size_t>> changes; ///< after item i's report, the width
        std::size_t start;
        std::size_t most;
    };
    const Row rows[] = {
        {"wider", {{20, 6}}, 1, 6},
        {"narrower", {{20, 1}}, 6, 6},
        {"wider, narrower, wider", {{20, 8}, {80, 1}, {140, 3}}, 2, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        constexpr std::size_t kCount = 200;
        Trace trace;
        LoopWidth width(row.start);
        std::mutex mutex;
        std::size_t working = 0;
        std::vector<std::size_t> most_after; ///< the most at once after each report
        OrderedSteps<std::size_t> steps = squaring(trace);
        const auto square = steps.work;
        std::condition_variable side_by_side;
        bool overlapped = false;
        steps.work = [&](std::size_t i) {
            {
                std::unique_lock lock(mutex);
                ++working;
                most_after.back() = std::max(most_after.back(), working);
                // Once the width allows it, the first copy waits for a
                // second to start beside it: that the threads work side by
                // side is then seen on any machine, however slow to start
                // a thread (Wine).
                if (!overlapped && width.get() >= 2) {
                    side_by_side.notify_all();
                    overlapped = side_by_side.wait_for(lock, std::chrono::seconds(2), [&] { return working >= 2; });
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            const std::size_t result = square(i);
            const std::lock_guard lock(mutex);
            --working;
            return result;
        };
        const auto report = steps.report;
        steps.report = [&](std::size_t i, std::size_t result) {
            report(i, result);
            for (const auto& [after, jobs] : row.changes) {
                if (i == after) {
                    width.set(jobs);
                }
            }
            const std::lock_guard lock(mutex);
            most_after.push_back(0);
        };
        most_after.push_back(0);
        EXPECT_EQ(run_ordered(kCount, width, 2, steps), kCount);
        EXPECT_EQ(without_starts(trace.steps), in_order(kCount));
        const std::size_t most = *std::max_element(most_after.begin(), most_after.end());
        EXPECT_LE(most, row.most);
        EXPECT_GE(most, 2U) << "the threads were started and worked side by side";
        // Some time after the last change, the width holds.
        const std::size_t last_width = row.changes.back().second;
        const std::size_t settled_from = row.changes.back().first + 20;
        EXPECT_LE(*std::max_element(most_after.begin() + static_cast<std::ptrdiff_t>(settled_from), most_after.end()),
                  last_width);
    }
}

TEST(OrderedLoop, AnnouncesAndReportsEveryItemInOrderWithinTheBound)
{
    struct Row {
        std::size_t count;
        std::size_t jobs;
        std::size_t bound;
    };
    const Row rows[] = {{0, 4, 8}, {1, 4, 8}, {50, 1, 2}, {50, 2, 4}, {200, 4, 8}, {200, 8, 3}, {200, 4, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.count << " items, " << row.jobs << " jobs, bound " << row.bound);
        Trace trace;
        EXPECT_EQ(run_ordered(row.count, row.jobs, row.bound, squaring(trace)), row.count);
        EXPECT_EQ(without_starts(trace.steps), in_order(row.count));
        std::vector<std::string> starts;
        for (std::size_t i = 0; i < row.count; ++i) {
            starts.push_back("s" + std::to_string(i));
        }
        EXPECT_EQ(starts_only(trace.steps), starts) << "each item asked once, in order";
        EXPECT_LE(trace.most_in_flight, row.bound);
        EXPECT_EQ(trace.in_flight, 0U);
    }
}

TEST(OrderedLoop, OneJobWorksOnTheCallingThreadItemAfterItem)
{
    Trace trace;
    run_ordered(20, 1, 8, squaring(trace));
    EXPECT_EQ(trace.working_threads, std::set<std::thread::id>{std::this_thread::get_id()});
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < 20; ++i) {
        expected.push_back("s" + std::to_string(i));
        expected.push_back("a" + std::to_string(i));
        expected.push_back("r" + std::to_string(i) + "=" + std::to_string(i * i));
    }
    EXPECT_EQ(trace.steps, expected);
    EXPECT_EQ(trace.most_in_flight, 1U);
}

TEST(OrderedLoop, RefusedStartEndsTheHandingOutAndReportsWhatWasHandedOut)
{
    for (const std::size_t jobs : {1U, 4U}) {
        SCOPED_TRACE(::testing::Message() << jobs << " jobs");
        Trace trace;
        EXPECT_EQ(run_ordered(100, jobs, 8, squaring(trace, 37)), 37U);
        EXPECT_EQ(without_starts(trace.steps), in_order(37));
        EXPECT_EQ(starts_only(trace.steps).back(), "s37") << "nothing is asked after the refusal";
        EXPECT_EQ(trace.in_flight, 0U);
    }
}

TEST(OrderedLoop, SlowItemHoldsBackTheReportsButNotTheWorkBehindIt)
{
    // Item 0 finishes only once items 1 to 3 are worked on: with one thread
    // per item this ends, with a loop that waited for item 0 it would not.
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t done_behind = 0;
    std::vector<std::size_t> reported;
    OrderedSteps<std::size_t> steps;
    steps.may_start = [](std::size_t) { return true; };
    steps.work = [&](std::size_t i) {
        std::unique_lock lock(mutex);
        if (i == 0) {
            changed.wait(lock, [&] { return done_behind == 3; });
        } else {
            ++done_behind;
            changed.notify_all();
        }
        return i;
    };
    steps.announce = [](std::size_t) {};
    steps.report = [&](std::size_t i, std::size_t) { reported.push_back(i); };
    EXPECT_EQ(run_ordered(4, 4, 4, steps), 4U);
    EXPECT_EQ(reported, (std::vector<std::size_t>{0, 1, 2, 3}));
}

/// A result that tells when the loop drops it without a report.
class Tracked {
public:
    Tracked() = default;
    explicit Tracked(std::function<void()> on_drop) : on_drop_(std::move(on_drop)) {}
    Tracked(Tracked&& other) noexcept : on_drop_(std::exchange(other.on_drop_, nullptr)) {}
    Tracked& operator=(Tracked&& other) noexcept
    {
        if (this != &other) {
            drop();
            on_drop_ = std::exchange(other.on_drop_, nullptr);
        }
        return *this;
    }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    ~Tracked() { drop(); }

    void reported() noexcept { on_drop_ = nullptr; }

private:
    void drop()
    {
        if (on_drop_) {
            std::exchange(on_drop_, nullptr)();
        }
    }
    std::function<void()> on_drop_;
};

/// Moments of one loop that its steps wait for.
struct Moments {
    std::mutex mutex;
    std::condition_variable changed;
    bool report_running = false;
    bool work_behind_done = false;
    bool result_dropped = false;

    void set(bool Moments::*moment)
    {
        const std::lock_guard lock(mutex);
        this->*moment = true;
        changed.notify_all();
    }
    void wait(bool Moments::*moment)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return this->*moment; });
    }
};

TEST(OrderedLoop, FailingStepEndsTheLoopAndIsThrownOnce)
{
    struct Row {
        const char* name;
        const char* step; ///< the step that throws at item `failing`
        std::size_t jobs;
        std::size_t failing = 10;
        /// The report of item 0 runs until the loop has dropped a result,
        /// which it does only once the work of item 1 has thrown; that work
        /// throws only once the report runs and item 2 has been worked on.
        bool while_reporting = false;
    };
    const Row rows[] = {
        {"work", "work", 1},
        {"work, 4 jobs", "work", 4},
        {"report", "report", 1},
        {"report, 4 jobs", "report", 4},
        {"announce", "announce", 4},
        {"may_start", "may_start", 4},
        {"work fails while a report runs", "work", 3, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string step = row.step;
        Moments moments;
        std::mutex reported_mutex;
        std::vector<std::size_t> reported;
        const auto fail_at = [&](const char* name, std::size_t i) {
            if (step == name && i == row.failing) {
                throw std::runtime_error("broken");
            }
        };
        OrderedSteps<Tracked> steps;
        steps.may_start = [&](std::size_t i) {
            fail_at("may_start", i);
            return true;
        };
        steps.work = [&](std::size_t i) {
            if (row.while_reporting && i == 1) {
                moments.wait(&Moments::report_running);
                moments.wait(&Moments::work_behind_done);
            }
            fail_at("work", i);
            if (row.while_reporting && i == 2) {
                moments.set(&Moments::work_behind_done);
            }
            return Tracked([&moments] { moments.set(&Moments::result_dropped); });
        };
        steps.announce = [&](std::size_t i) { fail_at("announce", i); };
        steps.report = [&](std::size_t i, Tracked result) {
            result.reported();
            {
                const std::lock_guard lock(reported_mutex);
                reported.push_back(i);
            }
            if (row.while_reporting && i == 0) {
                moments.set(&Moments::report_running);
                moments.wait(&Moments::result_dropped);
            }
            fail_at("report", i);
        };
        EXPECT_THROW(run_ordered(100, row.jobs, 8, steps), std::runtime_error);
        // Reported in order, nothing behind the failing item, and the loop
        // ended.
        std::vector<std::size_t> in_order(reported.size());
        std::iota(in_order.begin(), in_order.end(), std::size_t{0});
        EXPECT_EQ(reported, in_order);
        if (step == "report") {
            EXPECT_EQ(reported.size(), row.failing + 1);
        } else {
            EXPECT_LE(reported.size(), row.failing);
        }
        if (row.while_reporting) {
            EXPECT_EQ(reported, std::vector<std::size_t>{0});
        }
    }
}

} // namespace
} // namespace pelmora
