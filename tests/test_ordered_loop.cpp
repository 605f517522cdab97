#include "ordered_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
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

TEST(OrderedLoop, FailingStepEndsTheLoopAndIsThrownOnce)
{
    struct Row {
        const char* step;
        std::size_t jobs;
    };
    const Row rows[] = {{"work", 1}, {"work", 4}, {"report", 1}, {"report", 4}, {"announce", 4}, {"may_start", 4}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.step << ", " << row.jobs << " jobs");
        const std::string step = row.step;
        std::atomic<std::size_t> last_reported{0};
        const auto fail_at = [&](const char* name, std::size_t i) {
            if (step == name && i == 10) {
                throw std::runtime_error("broken");
            }
        };
        OrderedSteps<int> steps;
        steps.may_start = [&](std::size_t i) {
            fail_at("may_start", i);
            return true;
        };
        steps.work = [&](std::size_t i) {
            fail_at("work", i);
            return 0;
        };
        steps.announce = [&](std::size_t i) { fail_at("announce", i); };
        steps.report = [&](std::size_t i, int) {
            last_reported = i;
            fail_at("report", i);
        };
        EXPECT_THROW(run_ordered(100, row.jobs, 8, steps), std::runtime_error);
        // Nothing behind the failing item is reported, and the loop ended.
        if (step == "report") {
            EXPECT_EQ(last_reported.load(), 10U);
        } else {
            EXPECT_LT(last_reported.load(), 10U);
        }
    }
}

} // namespace
} // namespace pelmora
