#include "jobs_tuner.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pelmora {

JobsTuner::JobsTuner(Settings settings) : settings_(std::move(settings))
{
    settings_.min = std::max<std::size_t>(settings_.min, 1);
    settings_.max = std::max(settings_.max, settings_.min);
    jobs_ = std::clamp(settings_.start, settings_.min, settings_.max);
}

std::size_t JobsTuner::add(Clock::time_point now, std::uint64_t bytes, std::uint64_t files)
{
    if (skip_files_ > 0) {
        // The copies handed out at the number before the switch end now:
        // they would blur the window of the new number.
        skip_files_ -= std::min(skip_files_, files);
        return jobs_;
    }
    if (!started_) {
        // A window starts at a file's end: the files it counts all end
        // within it.
        started_ = true;
        window_start_ = now;
        window_processor_start_ = processor_seconds();
        window_bytes_ = 0;
        window_files_ = 0;
        return jobs_;
    }
    window_bytes_ += static_cast<double>(bytes);
    window_files_ += files;
    const Clock::duration elapsed = now - window_start_;
    if (warming_up_) {
        if (elapsed >= settings_.window / 2 && window_files_ >= 2 * jobs_) {
            warming_up_ = false;
            started_ = false;
        }
        return jobs_;
    }
    if (elapsed >= settings_.window && window_files_ >= 2 * jobs_) {
        const double seconds = std::chrono::duration<double>(elapsed).count();
        const double units = static_cast<double>(window_files_) + window_bytes_ / kBytesPerFile;
        const double processor = processor_seconds();
        const double cost = (processor - window_processor_start_) / units;
        window_start_ = now;
        window_processor_start_ = processor;
        window_bytes_ = 0;
        window_files_ = 0;
        window_done(units / seconds, cost);
    }
    return jobs_;
}

double JobsTuner::processor_seconds() const
{
    return settings_.processor_seconds ? settings_.processor_seconds() : 0;
}

void JobsTuner::window_done(double score, double cost)
{
    switch (phase_) {
    case Phase::Base:
        // Two windows: the number every step is judged against is
        // measured as surely as a step that is kept.
        base_sum_ += score;
        base_cost_sum_ += cost;
        if (++base_windows_ < 2) {
            break;
        }
        base_jobs_ = jobs_;
        base_score_ = base_sum_ / base_windows_;
        base_cost_ = base_cost_sum_ / base_windows_;
        best_score_ = base_score_;
        other_tried_ = false;
        may_grow_ = true;
        probe(direction_);
        break;
    case Phase::Probe: probe_done(score, cost); break;
    case Phase::Settled: settled_window(score, cost); break;
    }
}

void JobsTuner::probe_done(double score, double cost)
{
    probe_sum_ += score;
    probe_cost_sum_ += cost;
    ++probe_windows_;
    const double mean = probe_sum_ / probe_windows_;
    const double mean_cost = probe_cost_sum_ / probe_windows_;
    const bool up = direction_ > 0;
    const double change = mean / (up ? base_score_ : best_score_) - 1;
    // A step down that seems to lose little or nothing is measured twice
    // as well: it would be kept, and the way back up is not tried again.
    if (probe_windows_ == 1 && (up ? change > kUpGain && change < kSureGain : change > -(kDownLoss + kClearLoss))) {
        return; // one more window decides
    }
    // More copies must bring more files than they cost processor time
    // per file.
    const bool pays = base_cost_ <= 0 || mean_cost / base_cost_ < 1 + change;
    if (up ? change > kUpGain && pays : change >= -kDownLoss) {
        keep_probe(mean, mean_cost);
    } else if (up && jobs_ > 2 * base_jobs_) {
        // A grown step went too far; the numbers it skipped may still pay,
        // one doubling at a time from now on.
        may_grow_ = false;
        probe(1);
    } else if (!other_tried_) {
        other_tried_ = true;
        probe(-direction_);
    } else {
        switch_to(base_jobs_);
        settle();
    }
}

void JobsTuner::keep_probe(double score, double cost)
{
    const double factor = static_cast<double>(jobs_) / static_cast<double>(base_jobs_);
    const bool nearly_full = may_grow_ && direction_ > 0 && score / base_score_ - 1 >= kNearlyFull * (factor - 1);
    // The way back is known to be worse, unless the step skipped numbers
    // on its way: the best may lie between.
    other_tried_ = direction_ < 0 || factor <= 2;
    base_jobs_ = jobs_;
    base_score_ = score;
    base_cost_ = cost;
    best_score_ = std::max(best_score_, score);
    up_factor_ = nearly_full ? std::min(kMaxUpFactor, 2 * static_cast<std::size_t>(std::lround(factor))) : 2;
    probe(direction_);
}

void JobsTuner::settled_window(double score, double cost)
{
    if (std::abs(score - base_score_) <= kChange * base_score_) {
        changed_windows_ = 0;
        return;
    }
    if (++changed_windows_ < kChangedWindows) {
        return;
    }
    // Slower: the copies wait on the source, more may hide it; faster:
    // fewer may do as well.
    direction_ = score < base_score_ ? 1 : -1;
    // The latest window is the new level: the first may have straddled
    // the change.
    const double level = score;
    // The first step is a doubling, however far the throughput fell: a
    // source that takes no more copies at once than it has now (a file
    // server's threads) loses most to a large step. The steps grow from
    // there while they pay.
    up_factor_ = 2;
    base_jobs_ = jobs_;
    base_score_ = level;
    base_cost_ = cost;
    best_score_ = level;
    other_tried_ = false;
    may_grow_ = true;
    probe(direction_);
}

void JobsTuner::probe(int direction)
{
    for (;;) {
        direction_ = direction;
        const std::size_t next = step(direction);
        up_factor_ = 2;
        if (next != base_jobs_) {
            phase_ = Phase::Probe;
            probe_sum_ = 0;
            probe_cost_sum_ = 0;
            probe_windows_ = 0;
            switch_to(next);
            return;
        }
        if (other_tried_) {
            switch_to(base_jobs_);
            settle();
            return;
        }
        other_tried_ = true;
        direction = -direction;
    }
}

void JobsTuner::settle()
{
    phase_ = Phase::Settled;
    changed_windows_ = 0;
}

void JobsTuner::switch_to(std::size_t jobs)
{
    if (jobs == jobs_) {
        return;
    }
    skip_files_ = std::max(jobs, jobs_);
    jobs_ = jobs;
    started_ = false;
}

std::size_t JobsTuner::step(int direction) const noexcept
{
    return direction > 0 ? std::min(settings_.max, base_jobs_ * up_factor_) : std::max(settings_.min, base_jobs_ / 2);
}

} // namespace pelmora
