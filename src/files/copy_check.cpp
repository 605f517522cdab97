#include "copy_check.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace pelmora {

namespace {

/// Reads of a large copy go through buffers of this size; a small copy's
/// are no larger than it.
constexpr std::size_t kMostPerRead = std::size_t{1} << 20;

constexpr std::uint64_t round_up(std::uint64_t value, std::size_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

/// A buffer at an address that is a multiple of `kUncachedAlignment`, as
/// reads that bypass the system's cache want it.
struct AlignedBuffer {
    struct Free {
        void operator()(char* data) const noexcept
        {
            ::operator delete[](data, std::align_val_t{platform::kUncachedAlignment});
        }
    };
    explicit AlignedBuffer(std::size_t size)
        : data(static_cast<char*>(::operator new[](size, std::align_val_t{platform::kUncachedAlignment})))
    {
    }
    std::unique_ptr<char, Free> data;
};

/// Reads until `count` bytes are in or the file ends: a source may come
/// back short (a FUSE server, a file being written).
std::size_t read_fully(const platform::OpenFile& file, std::uint64_t offset, char* buffer, std::size_t count,
                       std::error_code& ec)
{
    std::size_t done = 0;
    while (done < count) {
        const std::size_t read = platform::read_at(file, offset + done, buffer + done, count - done, ec);
        if (ec || read == 0) {
            break;
        }
        done += read;
    }
    return done;
}

} // namespace

std::vector<ReadStep> read_back_plan(std::uint64_t size, std::size_t alignment, std::size_t most)
{
    std::vector<ReadStep> plan;
    // One byte past the end at least, so that the last read finds the end.
    const std::uint64_t end = round_up(size + 1, alignment);
    for (std::uint64_t offset = 0; offset < end; offset += most) {
        plan.push_back({offset, static_cast<std::size_t>(std::min<std::uint64_t>(most, end - offset))});
    }
    return plan;
}

Comparison compare_read_back(const platform::OpenFile& copy, bool aligned, std::uint64_t size,
                           const platform::OpenFile& source, std::error_code& ec)
{
    ec.clear();
    const std::size_t alignment = aligned ? platform::kUncachedAlignment : 1;
    const std::vector<ReadStep> plan = read_back_plan(size, alignment, kMostPerRead);
    const std::size_t buffer_size = plan.front().length;
    const AlignedBuffer copied(buffer_size);
    const AlignedBuffer original(buffer_size);
    for (const ReadStep& step : plan) {
        const std::size_t expected =
            step.offset < size ? static_cast<std::size_t>(std::min<std::uint64_t>(step.length, size - step.offset)) : 0;
        // One read of the copy: after a short one, the next offset would
        // no longer be aligned, and only the end reads short.
        const std::size_t from_copy = platform::read_at(copy, step.offset, copied.data.get(), step.length, ec);
        if (ec) {
            return Comparison::CopyUnreadable;
        }
        const std::size_t from_source = read_fully(source, step.offset, original.data.get(), step.length, ec);
        if (ec) {
            return Comparison::SourceUnreadable;
        }
        if (from_copy != expected || from_source != expected ||
            std::memcmp(copied.data.get(), original.data.get(), expected) != 0) {
            return Comparison::Different;
        }
    }
    return Comparison::Same;
}

} // namespace pelmora
