#pragma once

#include <atomic>

namespace pelmora {

/// A flag one thread sets and another tests: the run's cancellation request.
class CancelFlag {
public:
    void set() noexcept { flag_.store(true, std::memory_order_release); }
    void clear() noexcept { flag_.store(false, std::memory_order_release); }
    [[nodiscard]] bool is_set() const noexcept { return flag_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> flag_{false};
};

} // namespace pelmora
