#include "jobs_tuner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace pelmora {
namespace {

using Clock = JobsTuner::Clock;
using std::chrono::duration_cast;
using Seconds = std::chrono::duration<double>;

/// Files per second a source gives at `jobs` copies at once, `at` seconds
/// into the run.
using Source = std::function<double(std::size_t jobs, double at)>;

/// A run fed to the tuner on a simulated clock: files of 32 KiB, one after
/// another at the source's rate for the number the tuner answered.
struct Simulated {
    std::vector<std::size_t> jobs; ///< the answer after each file
    std::vector<double> at;        ///< the time of each file, in seconds

    /// The numbers answered from `from` seconds on.
    [[nodiscard]] std::vector<std::size_t> since(double from) const
    {
        std::vector<std::size_t> answers;
        for (std::size_t i = 0; i < at.size(); ++i) {
            if (at[i] >= from) {
                answers.push_back(jobs[i]);
            }
        }
        return answers;
    }
};

/// Processor seconds a file costs at `jobs` copies at once.
using Cost = std::function<double(std::size_t jobs)>;

/// The share by which a busy machine moves the rate from one stretch of
/// 50 ms to the next: other programs come and go.
struct Noise {
    double share = 0;
    unsigned seed = 1;
};

Simulated simulate(
    const Source& source, double seconds, JobsTuner::Settings settings = {}, Noise noise = {},
    const Cost& cost = [](std::size_t /*jobs*/) { return 1e-4; })
{
    double processor = 0;
    settings.processor_seconds = [&processor] { return processor; };
    JobsTuner tuner(settings);
    Simulated run;
    const Clock::time_point start{};
    double now = 0;
    std::size_t jobs = tuner.jobs();
    std::mt19937 random(noise.seed);
    std::uniform_real_distribution<double> spread(-noise.share, noise.share);
    double busy = 1;
    double busy_until = 0;
    for (std::size_t file = 0; now < seconds; ++file) {
        if (now >= busy_until) {
            busy = 1 + spread(random);
            busy_until = now + 0.05;
        }
        // A wobble of a few per cent, as a real disk gives.
        const double wobble = (1 + 0.04 * std::sin(static_cast<double>(file) * 0.7)) * busy;
        now += 1 / (source(jobs, now) * wobble);
        processor += cost(jobs);
        jobs = tuner.add(start + duration_cast<Clock::duration>(Seconds(now)), 32 * 1024, 1);
        run.jobs.push_back(jobs);
        run.at.push_back(now);
    }
    return run;
}

/// Local disk, two cores: more copies only compete for them.
double local(std::size_t jobs, double /*at*/)
{
    const auto n = static_cast<double>(jobs);
    return n <= 2 ? 6000 * n / 2 : 6000 / (1 + 0.08 * (n - 2));
}

/// Every open and read waits 2 ms: the copies at once hide the wait.
double slow(std::size_t jobs, double /*at*/)
{
    return 500 * static_cast<double>(jobs);
}

/// Bound by the processor from one copy on: every copy more costs.
double cpu_bound(std::size_t jobs, double /*at*/)
{
    return 4000 / (1 + 0.2 * static_cast<double>(jobs - 1));
}

/// A share that gains up to eight copies and loses past them.
double best_at_eight(std::size_t jobs, double /*at*/)
{
    const auto n = static_cast<double>(jobs);
    return n <= 8 ? 800 * n : 6400 / (1 + 0.1 * (n - 8));
}

/// Every halving below sixteen loses 4 %: each step alone is within what
/// fewer copies may lose, two of them are not.
double slightly_less_below_sixteen(std::size_t jobs, double /*at*/)
{
    const auto n = static_cast<double>(jobs);
    return n <= 16 ? 6000 * std::pow(0.96, std::log2(16 / n)) : 6000 * (1 - 0.01 * (n - 16));
}

TEST(JobsTuner, FindsTheBestNumberAndHoldsIt)
{
    struct Row {
        const char* what;
        Source source;
        std::size_t start;
        std::size_t settled;
    };
    const Row rows[] = {
        {"local disk, from the cores", local, 2, 2},
        {"local disk, from four", local, 4, 2},
        {"slow source climbs to the limit", slow, 2, 64},
        {"processor-bound falls to one", cpu_bound, 4, 1},
        {"best at eight", best_at_eight, 2, 8},
        {"small losses do not add up", slightly_less_below_sixteen, 16, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Simulated run = simulate(row.source, 30, {.start = row.start});
        const std::vector<std::size_t> late = run.since(3);
        ASSERT_FALSE(late.empty());
        // Settled within three seconds, and never moved again: no
        // oscillation on a source that does not change.
        for (const std::size_t jobs : late) {
            ASSERT_EQ(jobs, row.settled);
        }
    }
}

TEST(JobsTuner, StaysWithinItsBounds)
{
    struct Row {
        const char* what;
        Source source;
        JobsTuner::Settings settings;
        std::size_t settled;
    };
    const Row rows[] = {
        {"a start above the limit", local, {.start = 100}, 2},
        {"a slow source at a limit of 8", slow, {.start = 2, .max = 8}, 8},
        {"processor-bound at a floor of 3", cpu_bound, {.start = 6, .min = 3}, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Simulated run = simulate(row.source, 20, row.settings);
        for (const std::size_t jobs : run.jobs) {
            ASSERT_GE(jobs, std::max<std::size_t>(row.settings.min, 1));
            ASSERT_LE(jobs, std::min<std::size_t>(row.settings.max, 64));
        }
        EXPECT_EQ(run.jobs.back(), row.settled);
    }
}

/// The first half of the tree on a local disk, the second half on a slow
/// share, and the other way round: the number follows the source.
TEST(JobsTuner, FollowsASourceThatChanges)
{
    const Source local_then_slow = [](std::size_t jobs, double at) {
        return at < 10 ? local(jobs, at) : slow(jobs, at);
    };
    const Source slow_then_local = [](std::size_t jobs, double at) {
        return at < 10 ? slow(jobs, at) : local(jobs, at);
    };
    const Simulated first = simulate(local_then_slow, 20);
    EXPECT_EQ(first.since(8).front(), 2U);
    EXPECT_EQ(first.jobs.back(), 64U);
    const Simulated second = simulate(slow_then_local, 20);
    EXPECT_EQ(second.since(8).front(), 64U);
    EXPECT_EQ(second.jobs.back(), 2U);
}

/// Seconds until the run first answers `jobs`; the whole run when it never
/// does.
double reached_at(const Simulated& run, std::size_t jobs)
{
    for (std::size_t i = 0; i < run.jobs.size(); ++i) {
        if (run.jobs[i] == jobs) {
            return run.at[i];
        }
    }
    return run.at.back();
}

/// A source where every copy more hides as much waiting again: each step
/// that doubles the rate makes the next one larger, so that the climb from
/// two to the limit takes a few windows, not one per doubling.
TEST(JobsTuner, ClimbsQuicklyWhileEveryCopyMorePays)
{
    const Simulated run = simulate(slow, 5);
    EXPECT_LE(reached_at(run, 64), 0.47);
    EXPECT_EQ(run.jobs.back(), 64U);
    // Eight copies gain as much as the double; past them each copy costs:
    // a quick climb that overshoots comes back.
    const Simulated eight = simulate(best_at_eight, 10);
    EXPECT_EQ(eight.jobs.back(), 8U);
}

/// The share of the run's time spent at a number outside `lowest` to
/// `highest`.
double share_outside(const Simulated& run, std::size_t lowest, std::size_t highest)
{
    double outside = 0;
    for (std::size_t i = 1; i < run.jobs.size(); ++i) {
        if (run.jobs[i - 1] < lowest || run.jobs[i - 1] > highest) {
            outside += run.at[i] - run.at[i - 1];
        }
    }
    return outside / run.at.back();
}

/// On a machine that others keep busy, the rate at a steady number moves
/// by a fifth from one moment to the next. A step that gains no more than
/// that noise is not kept, and steps down that each lose a little within it
/// do not add up: the number neither wanders up to the limit nor down to
/// one on a source where it hardly matters.
TEST(JobsTuner, ANoisyMachineDoesNotDriveTheNumberAway)
{
    struct Row {
        const char* what;
        Source source;
        std::size_t start;
        std::size_t lowest;
        std::size_t highest;
    };
    const Row rows[] = {
        {"flat from two on", [](std::size_t jobs, double at) { return local(std::min<std::size_t>(jobs, 2), at); }, 4,
         2, 4},
        // The output folder bounds a local disk: past four copies the rate
        // falls by 1 % a copy, below four it falls in step.
        {"a wide plateau, from the cores",
         [](std::size_t jobs, double /*at*/) {
             const auto n = static_cast<double>(jobs);
             return n <= 4 ? 1500 * n : 6000 * (1 - 0.01 * (n - 4));
         },
         15, 3, 32},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (unsigned seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE(seed);
            const Simulated run = simulate(row.source, 20, {.start = row.start}, {.share = 0.2, .seed = seed});
            // A step tried and given up is a moment outside; the run spends
            // its time within.
            EXPECT_LE(share_outside(run, row.lowest, row.highest), 0.1);
            EXPECT_GE(run.jobs.back(), row.lowest);
            EXPECT_LE(run.jobs.back(), row.highest);
        }
    }
}

/// A file server that serves sixteen requests at once and queues the rest,
/// each one queued slowing it: when the run reaches it after a fast local
/// half, the number does not leap past what it serves.
TEST(JobsTuner, DoesNotLeapPastWhatASlowerSourceServes)
{
    const Source local_then_server = [](std::size_t jobs, double at) {
        const auto n = static_cast<double>(jobs);
        if (at < 5) {
            return n <= 4 ? 7500 * n : 30000 * (1 - 0.01 * (n - 4));
        }
        return n <= 16 ? 250 * n : 4000 / (1 + 0.1 * (n - 16));
    };
    const Simulated run = simulate(local_then_server, 10, {.start = 16});
    Simulated after_change;
    for (std::size_t i = 0; i < run.at.size(); ++i) {
        if (run.at[i] >= 5) {
            after_change.jobs.push_back(run.jobs[i]);
            after_change.at.push_back(run.at[i] - 5);
        }
    }
    EXPECT_LE(share_outside(after_change, 1, 32), 0.02);
    EXPECT_EQ(run.jobs.back(), 16U);
}

/// Past the cores, copies of a local disk wait for one another in the
/// kernel: a few more files a second for far more processor time per file
/// is no gain. Copies from a slow source wait without it.
TEST(JobsTuner, TakesNoStepThatCostsMoreProcessorTimeThanItGains)
{
    struct Row {
        const char* what;
        Source source;
        Cost cost;
        std::size_t start;
        std::size_t settled;
    };
    const Row rows[] = {
        {"local disk past the cores",
         [](std::size_t jobs, double /*at*/) { return jobs <= 16 ? 375.0 * static_cast<double>(jobs) : 6720.0; },
         [](std::size_t jobs) { return 1e-4 * (1 + 0.04 * static_cast<double>(jobs)); }, 16, 16},
        {"slow source", slow, [](std::size_t jobs) { return 1e-4 * (1 + 0.01 * static_cast<double>(jobs)); }, 2, 64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Simulated run = simulate(row.source, 10, {.start = row.start}, {}, row.cost);
        EXPECT_EQ(run.jobs.back(), row.settled);
    }
}

TEST(JobsTuner, AnswersAtOnceWithoutAWindow)
{
    JobsTuner tuner({.start = 3});
    EXPECT_EQ(tuner.jobs(), 3U);
    const Clock::time_point start{};
    // Files that all end at one moment measure nothing.
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(tuner.add(start, 1024, 1), 3U);
    }
}

} // namespace
} // namespace pelmora
