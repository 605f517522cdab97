#pragma once
// A copy read back from its disk and compared with its source, byte for
// byte, before it is named.

#include "cancel_flag.hpp"
#include "fs.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace pelmora {

/// One read of a copy read back: where it starts and how much it asks for.
struct ReadStep {
    std::uint64_t offset = 0;
    std::size_t length = 0;

    friend bool operator==(const ReadStep&, const ReadStep&) = default;
};

/// The reads that take a file of `size` bytes from its start to past its
/// end, at most `most` bytes each: every offset and length a multiple of
/// `alignment` (1: none asked), the last one reaching beyond `size`, so
/// that a copy longer than it shows. `most` is a multiple of `alignment`.
std::vector<ReadStep> read_back_plan(std::uint64_t size, std::size_t alignment, std::size_t most);

/// The two buffers a copy is read back through, its own and its source's,
/// at addresses that reads past the system's cache take. Kept from copy to
/// copy: buffers of every size, made and dropped on threads that come and
/// go, would stay behind in the allocator's pools.
class ReadBackBuffers {
public:
    /// The most one read asks for.
    static constexpr std::size_t kSize = std::size_t{1} << 20;

    ReadBackBuffers();
    [[nodiscard]] char* copy() const noexcept { return copy_.get(); }
    [[nodiscard]] char* source() const noexcept { return source_.get(); }

private:
    struct Free {
        void operator()(char* data) const noexcept;
    };
    std::unique_ptr<char, Free> copy_;
    std::unique_ptr<char, Free> source_;
};

/// Buffers for copies read back on several threads at once, for one run.
class ReadBackPool {
public:
    /// A free pair, or a new one.
    std::unique_ptr<ReadBackBuffers> take();
    void give_back(std::unique_ptr<ReadBackBuffers> buffers);

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<ReadBackBuffers>> free_;
};

/// What a copy read back came to.
enum class Comparison : std::uint8_t {
    Same,
    Different,        ///< other bytes, or another length, than the source now holds
    CopyUnreadable,   ///< the copy could not be read back: see `ec`
    SourceUnreadable, ///< the source could not be read again: see `ec`
    Cancelled,        ///< stopped before its end, as `cancel` asked
};

/// Reads the `size` bytes of a copy through `copy` (a handle of
/// `platform::reopen_uncached`, `aligned` as it said) and the whole of
/// `source` from its start, through `buffers`, and compares them; stops
/// before a read once `cancel` is set.
Comparison compare_read_back(const platform::OpenFile& copy, bool aligned, std::uint64_t size,
                             const platform::OpenFile& source, const ReadBackBuffers& buffers, std::error_code& ec,
                             const CancelFlag* cancel = nullptr);

} // namespace pelmora
