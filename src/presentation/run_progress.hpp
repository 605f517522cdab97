#pragma once
// Where a run's copying stands, as the window and the runner show it: the
// bar counts finished work in bytes, and the status line tells the speed
// and the time left, measured by the clock of whoever shows them.

#include "models.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace pelmora {

/// The progress bar counts tenths of a percent, so that 1 of 3 is not drawn as 33.
inline constexpr int kProgressSteps = 1000;

class RunProgress {
public:
    using Clock = std::chrono::steady_clock;
    /// Speed and time left show once the copying has gone on this long...
    static constexpr Clock::duration kPaceAfter = std::chrono::seconds(3);
    /// ...measured over this much of it, the latest.
    static constexpr Clock::duration kPaceWindow = std::chrono::seconds(10);

    /// Forgets the last run.
    void reset() { *this = RunProgress{}; }

    /// A progress event of the copy loop (`total` above 0), handled at `now`.
    void copying(const ProgressEvent& event, Clock::time_point now);
    /// The counts and bytes after a file was finished.
    void finished(const StatsEvent& event, Clock::time_point now);
    /// The bytes of a large file copied so far.
    void in_flight(const BytesEvent& event, Clock::time_point now);

    [[nodiscard]] bool is_copying() const noexcept { return files_total_ > 0; }
    /// 0 to `kProgressSteps`; `kProgressSteps` only once every file is finished.
    [[nodiscard]] int steps() const noexcept;
    /// "{percent:.1f}%"; "100.0%" only once every file is finished.
    [[nodiscard]] std::string percent_text() const;
    /// The whole percent the bar stands at, for the title.
    [[nodiscard]] int whole_percent() const noexcept { return steps() / (kProgressSteps / 100); }
    /// The speed and the time left (`messages::time_left`), once the
    /// copying has gone on for `kPaceAfter` and has counted in bytes; empty
    /// before.
    [[nodiscard]] std::string pace_text(Clock::time_point now) const;

private:
    /// The share of the work done, 0 to 1: in bytes, or in files where the
    /// files hold none.
    [[nodiscard]] double fraction() const noexcept;
    [[nodiscard]] bool all_done() const noexcept;
    void add_bytes(std::int64_t bytes_done, std::int64_t bytes_total, Clock::time_point now);

    struct Sample {
        Clock::time_point time;
        std::int64_t bytes;
    };

    std::int64_t files_total_ = 0;
    std::int64_t files_done_ = 0;
    std::int64_t bytes_total_ = 0;
    std::int64_t bytes_done_ = 0;
    Clock::time_point started_{};
    /// Bytes done over the last `kPaceWindow`, oldest first: the first is
    /// the newest sample at or before the window's start.
    std::deque<Sample> samples_;
};

} // namespace pelmora
