#pragma once

#include <stop_token>
#include <utility>

namespace pelmora {

/// A run's cancellation request, as the code doing the work tests it. A
/// run's flag is the stop token of the thread that runs it (a
/// `std::jthread`, whose `request_stop` cancels); a flag made on its own (a
/// tool, a test) is raised with `set`.
class CancelFlag {
public:
    CancelFlag() = default;
    /// The flag of the thread whose stop token this is; `set` does nothing
    /// to it.
    explicit CancelFlag(std::stop_token token) noexcept : own_(std::nostopstate), token_(std::move(token)) {}

    /// Raises a flag made on its own.
    void set() noexcept { own_.request_stop(); }
    [[nodiscard]] bool is_set() const noexcept { return token_.stop_requested(); }
    /// For a wait that ends as soon as the flag is raised.
    [[nodiscard]] const std::stop_token& token() const noexcept { return token_; }

private:
    std::stop_source own_;
    std::stop_token token_ = own_.get_token();
};

} // namespace pelmora
