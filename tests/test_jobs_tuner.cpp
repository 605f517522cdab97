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

/// The share by which a busy machine moves the rate from one stretch of
/// 50 ms to the next: other programs come and go.
struct Noise {
    double share = 0;
    unsigned seed = 1;
};

Simulated simulate(const Source& source, double seconds, JobsTuner::Settings settings = {}, Noise noise = {})
{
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

TEST(JobsTuner, FindsTheBestNumberAndHoldsIt)
{
    struct Row {
        const char* what;
        Source source;
        std::size_t start;
        std::size_t settled;
    };
    const Row rows[] = {
        {"local disk, from the cores", local, 2, 2},      {"local disk, from four", local, 4, 2},
        {"slow source climbs to the limit", slow, 2, 64}, {"processor-bound falls to one", cpu_bound, 4, 1},
        {"best at eight", best_at_eight, 2, 8},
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
    EXPECT_LE(reached_at(run, 64), 0.42);
    EXPECT_EQ(run.jobs.back(), 64U);
    // Eight copies gain as much as the double; past them each copy costs:
    // a quick climb that overshoots comes back.
    const Simulated eight = simulate(best_at_eight, 10);
    EXPECT_EQ(eight.jobs.back(), 8U);
}

/// On a machine that others keep busy, the rate at a steady number moves
/// by a fifth from one moment to the next. A step up that gains no more
/// than that noise is not kept, so the number does not wander up to the
/// limit on a source where more copies do not pay.
TEST(JobsTuner, ANoisyMachineDoesNotDriveTheNumberUp)
{
    const Source flat = [](std::size_t jobs, double at) {
        return local(std::min<std::size_t>(jobs, 2), at);
    };
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        const Simulated run = simulate(flat, 20, {.start = 4}, {.share = 0.2, .seed = seed});
        EXPECT_LE(*std::max_element(run.jobs.begin(), run.jobs.end()), 8U);
        EXPECT_LE(run.jobs.back(), 4U);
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
