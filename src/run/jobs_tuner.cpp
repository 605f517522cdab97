#include "jobs_tuner.hpp"

#include <algorithm>
#include <cmath>

namespace pelmora {

JobsTuner::JobsTuner(const Settings& settings) : settings_(settings)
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
        window_bytes_ = 0;
        window_files_ = 0;
        return jobs_;
    }
    window_bytes_ += static_cast<double>(bytes);
    window_files_ += files;
    const Clock::duration elapsed = now - window_start_;
    if (elapsed >= settings_.window && window_files_ >= 2 * jobs_) {
        const double seconds = std::chrono::duration<double>(elapsed).count();
        const double score = (static_cast<double>(window_files_) + window_bytes_ / kBytesPerFile) / seconds;
        window_start_ = now;
        window_bytes_ = 0;
        window_files_ = 0;
        window_done(score);
    }
    return jobs_;
}

void JobsTuner::window_done(double score)
{
    switch (phase_) {
    case Phase::Base:
        base_jobs_ = jobs_;
        base_score_ = score;
        other_tried_ = false;
        probe(direction_);
        break;
    case Phase::Probe:
        if (direction_ > 0 ? score > base_score_ * (1 + kUpGain) : score >= base_score_ * (1 - kDownLoss)) {
            // Kept: the way back is known to be worse.
            base_jobs_ = jobs_;
            base_score_ = score;
            other_tried_ = true;
            probe(direction_);
        } else if (!other_tried_) {
            other_tried_ = true;
            probe(-direction_);
        } else {
            switch_to(base_jobs_);
            settle();
        }
        break;
    case Phase::Settled:
        if (std::abs(score - base_score_) > kChange * base_score_) {
            changed_sum_ += score;
            if (++changed_windows_ == kChangedWindows) {
                // Slower: the copies wait on the source, more may hide it;
                // faster: fewer may do as well.
                direction_ = score < base_score_ ? 1 : -1;
                const double average = changed_sum_ / kChangedWindows;
                // Copies that now wait f times as long on the source need
                // about f times as many to hide it: the first step up goes
                // that far at once (a power of two, at most 8 times).
                while (direction_ > 0 && up_factor_ < 8 && average * static_cast<double>(up_factor_) < base_score_) {
                    up_factor_ *= 2;
                }
                base_jobs_ = jobs_;
                base_score_ = average;
                other_tried_ = false;
                probe(direction_);
            }
        } else {
            changed_windows_ = 0;
            changed_sum_ = 0;
        }
        break;
    }
}

void JobsTuner::probe(int direction)
{
    for (;;) {
        direction_ = direction;
        const std::size_t next = step(direction);
        up_factor_ = 2;
        if (next != base_jobs_) {
            phase_ = Phase::Probe;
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
    changed_sum_ = 0;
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
