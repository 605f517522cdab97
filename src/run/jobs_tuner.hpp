#pragma once
// How many copies a run makes at once when the user has not fixed the
// number: chosen while the run goes, from the throughput the copies reach.
// From a source where every open and read waits (a network share, a USB
// hard disk) more copies at once hide more of the waiting; from a local
// disk, past the number of cores, they only compete for the processors and
// the output folder. The tuner measures the throughput over short windows,
// tries one step up or down from where it stands, keeps a step that pays
// and goes back from one that does not, then holds still until the
// throughput at the number it settled on changes by far (the source changed
// under the run) and looks again. While every copy more pays nearly in
// full (the copies only wait), the steps up grow, so that a slow source is
// reached in a few windows; a gain no larger than a busy machine's noise is
// measured twice before it is kept.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace pelmora {

class JobsTuner {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        std::size_t start = 2; ///< the number to begin with: the number of cores
        std::size_t min = 1;
        std::size_t max = 64;
        /// The shortest window a throughput is measured over; a window also
        /// waits for twice as many files as there are copies at once.
        Clock::duration window = std::chrono::milliseconds(100);
        /// The processor time the process has used so far, in seconds;
        /// empty where it cannot be read. A step up is kept only when it
        /// gains more in throughput than it costs in processor time per
        /// file: on a local disk more copies at once mostly wait for one
        /// another in the kernel, which costs processor time, while copies
        /// from a slow source wait without it.
        std::function<double()> processor_seconds{};
    };

    explicit JobsTuner(Settings settings);

    /// Takes in `files` files of `bytes` bytes in all, finished at `now`
    /// (which never goes back), and answers the number of copies to make at
    /// once from now on.
    std::size_t add(Clock::time_point now, std::uint64_t bytes, std::uint64_t files);

    [[nodiscard]] std::size_t jobs() const noexcept { return jobs_; }

    /// A file counts as much as this many bytes in the throughput, so that
    /// small files (bound by opens and creations) and large ones (bound by
    /// bytes) both weigh.
    static constexpr double kBytesPerFile = 256.0 * 1024;
    /// A step up must gain this share to be kept; a step down is kept
    /// unless it loses more than `kDownLoss`: fewer copies that do as well
    /// cost less.
    static constexpr double kUpGain = 0.10;
    static constexpr double kDownLoss = 0.05;
    /// A step up whose first window gains less than this, or a step down
    /// whose first window loses less than `kDownLoss` and this (or gains),
    /// is measured over one more window and judged by the two together: one
    /// window on a busy machine is off by that much. A step down that loses
    /// more is given up at once: every window at a number that loses costs
    /// the run.
    static constexpr double kSureGain = 0.50;
    static constexpr double kClearLoss = 0.15;
    /// A step up that gains this share of what its factor would give at
    /// most (copies that only wait: twice the copies, twice the files) makes
    /// the next step up twice as large, up to `kMaxUpFactor` times at once.
    static constexpr double kNearlyFull = 0.6;
    static constexpr std::size_t kMaxUpFactor = 8;
    /// A settled throughput that moves by more than this share,
    /// `kChangedWindows` windows in a row, starts a new climb: a busy
    /// machine moves it by less.
    static constexpr double kChange = 0.5;
    static constexpr int kChangedWindows = 2;

private:
    enum class Phase : std::uint8_t { Base, Probe, Settled };

    void window_done(double score, double cost);
    void probe_done(double score, double cost);
    void keep_probe(double score, double cost);
    void settled_window(double score, double cost);
    [[nodiscard]] double processor_seconds() const;
    void probe(int direction);
    void settle();
    void switch_to(std::size_t jobs);
    [[nodiscard]] std::size_t step(int direction) const noexcept;

    Settings settings_;
    std::size_t jobs_;
    Phase phase_ = Phase::Base;
    // The window under way.
    /// The run's first half window is not counted: a file server starting
    /// its threads, the first folders opened, the first batch of copies
    /// waiting for its flush would make the start number look worse than
    /// it is.
    bool warming_up_ = true;
    bool started_ = false;
    Clock::time_point window_start_{};
    double window_processor_start_ = 0;
    double window_bytes_ = 0;
    std::uint64_t window_files_ = 0;
    std::uint64_t skip_files_ = 0; ///< left over from the number before a switch, not counted
    // The climb.
    std::size_t base_jobs_ = 0; ///< the number the probe is measured against
    double base_score_ = 0;
    double base_cost_ = 0; ///< processor seconds per file at `base_jobs_`; 0 when not known
    /// The highest throughput kept in this climb: steps down are judged
    /// against it, so that small losses, each within the noise, do not add
    /// up step after step.
    double best_score_ = 0;
    int direction_ = 1;
    bool other_tried_ = false;
    double base_sum_ = 0; ///< the first windows of the run, at the start number
    double base_cost_sum_ = 0;
    int base_windows_ = 0;
    double probe_sum_ = 0; ///< the windows measured at the number tried
    double probe_cost_sum_ = 0;
    int probe_windows_ = 0;
    std::size_t up_factor_ = 2; ///< the next step up multiplies by this
    bool may_grow_ = true;      ///< false once a grown step went too far in this climb
    int changed_windows_ = 0;   ///< settled windows in a row far from `base_score_`
};

} // namespace pelmora
