/*
 * Turns a run's progress, statistics and byte events into a bar position, a percentage and a pace
 * text. All three kinds pass through `add_bytes`, which keeps the byte count and a short history
 * of samples. The bar and percentage share `fraction`, while the pace comes from the oldest sample
 * kept. `copying` has to come first, as it sets the file total and start time.
 */
#include "run_progress.hpp"

#include "messages.hpp"
#include "utils.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace pelmora {

namespace {

/// Samples closer than this are one: a burst of small files keeps the
/// window's record short.
constexpr RunProgress::Clock::duration kSampleSpacing = std::chrono::milliseconds(100);

} // namespace

void RunProgress::copying(const ProgressEvent& event, Clock::time_point now)
{
    if (files_total_ == 0) {
        started_ = now;
    }
    files_total_ = event.total;
    // The file announced is about to be copied: those before it are finished.
    files_done_ = std::max(files_done_, event.current - 1);
    add_bytes(event.bytes_done, event.bytes_total, now);
}

void RunProgress::finished(const StatsEvent& event, Clock::time_point now)
{
    if (!is_copying()) {
        return;
    }
    const CopyStats& stats = event.stats;
    files_done_ = std::max(files_done_, stats.success_count + stats.skip_count + stats.fail_count);
    add_bytes(event.bytes_done, bytes_total_, now);
}

void RunProgress::in_flight(const BytesEvent& event, Clock::time_point now)
{
    if (is_copying()) {
        add_bytes(event.bytes_done, event.bytes_total, now);
    }
}

void RunProgress::add_bytes(std::int64_t bytes_done, std::int64_t bytes_total, Clock::time_point now)
{
    // The upper bound never drops below the lower one, as `std::clamp` requires: with 80 bytes
    // done and a new total of 50, the count stays 80.
    bytes_total_ = bytes_total;
    // Samples of copies under way may arrive after a later event: the bar
    // never goes back.
    bytes_done_ = std::clamp(bytes_done, bytes_done_, std::max(bytes_total, bytes_done_));
    // Spacing is measured from the last sample but one, so a steady burst cannot replace the
    // newest forever. After samples at 0 and 60 ms, one at 90 replaces the 60, and one at 120 is
    // appended.
    if (samples_.size() >= 2 && now - samples_[samples_.size() - 2].time < kSampleSpacing) {
        samples_.back() = Sample{now, bytes_done_};
    } else {
        samples_.push_back(Sample{now, bytes_done_});
    }
    // One sample at or before the window's start is kept as the baseline for the rate.
    while (samples_.size() >= 2 && samples_[1].time <= now - kPaceWindow) {
        samples_.pop_front();
    }
}

bool RunProgress::all_done() const noexcept
{
    return files_total_ > 0 && files_done_ >= files_total_;
}

double RunProgress::fraction() const noexcept
{
    // Finished files count as full even if the bytes fall short of their total.
    if (all_done()) {
        return 1.0;
    }
    if (bytes_total_ > 0) {
        return static_cast<double>(bytes_done_) / static_cast<double>(bytes_total_);
    }
    return files_total_ > 0 ? static_cast<double>(files_done_) / static_cast<double>(files_total_) : 0.0;
}

int RunProgress::steps() const noexcept
{
    const auto steps = static_cast<int>(std::lround(fraction() * kProgressSteps));
    // Rounding could fill the bar early, so the last step waits for `all_done`.
    return all_done() ? kProgressSteps : std::min(steps, kProgressSteps - 1);
}

std::string RunProgress::percent_text() const
{
    if (!is_copying()) {
        return "0.0%";
    }
    return format_progress_percent(fraction() * 100.0, all_done());
}

std::string RunProgress::pace_text(Clock::time_point now) const
{
    if (!is_copying() || bytes_total_ <= 0 || all_done() || now - started_ < kPaceAfter || samples_.empty()) {
        return {};
    }
    const Sample& oldest = samples_.front();
    // Measured up to `now`, not the newest sample, so the rate sinks while a copy stalls.
    const double seconds = std::chrono::duration<double>(now - oldest.time).count();
    if (seconds <= 0.0) {
        return {};
    }
    const double rate = static_cast<double>(bytes_done_ - oldest.bytes) / seconds;
    // No time left can be worked out from a zero rate.
    if (rate <= 0.0) {
        return format_rate(0.0);
    }
    // At 3 MB/s with 100 MB left this is 33.3 seconds, shown from 34.
    const double left = static_cast<double>(bytes_total_ - bytes_done_) / rate;
    return fmt::format("{} \u00b7 {}", format_rate(rate),
                       messages::time_left(static_cast<std::int64_t>(std::ceil(left))));
}

} // namespace pelmora
