#pragma once
// A copy read back from its disk and compared with its source, byte for
// byte, before it is named.

#include "fs.hpp"

#include <cstddef>
#include <cstdint>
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

/// What a copy read back came to.
enum class Comparison : std::uint8_t {
    Same,
    Different,        ///< other bytes, or another length, than the source now holds
    CopyUnreadable,   ///< the copy could not be read back: see `ec`
    SourceUnreadable, ///< the source could not be read again: see `ec`
};

/// Reads the `size` bytes of a copy through `copy` (a handle of
/// `platform::reopen_uncached`, `aligned` as it said) and the whole of
/// `source` from its start, and compares them.
Comparison compare_read_back(const platform::OpenFile& copy, bool aligned, std::uint64_t size,
                           const platform::OpenFile& source, std::error_code& ec);

} // namespace pelmora
