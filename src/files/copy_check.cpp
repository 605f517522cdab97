/*
 * Checks a finished copy against its source by reading both again in matching steps and stopping
 * at the first mismatch, error or cancellation. The plan fixes every offset and length up front,
 * and each step fills one buffer from the copy and one from the source before their lengths and
 * bytes are compared. The pool lends out buffer pairs under a mutex, so threads share the pool but
 * not a pair in use.
 */
#include "copy_check.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace pelmora {

namespace {

constexpr std::uint64_t round_up(std::uint64_t value, std::size_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

char* aligned_buffer()
{
    // The memory is uninitialised and must be released with the same alignment, which is why the
    // buffers carry their own deleter.
    return static_cast<char*>(::operator new[](ReadBackBuffers::kSize, std::align_val_t{platform::kUncachedAlignment}));
}

/// Reads until `count` bytes are in or the file ends: a source may come
/// back short (a FUSE server, a file being written).
std::size_t read_fully(const platform::OpenFile& file, std::uint64_t offset, char* buffer, std::size_t count,
                       std::error_code& ec)
{
    std::size_t done = 0;
    while (done < count) {
        const std::size_t read = platform::read_at(file, offset + done, buffer + done, count - done, ec);
        // Zero bytes without an error means the end of the file; without this exit the loop would
        // never finish on a short source.
        if (ec || read == 0) {
            break;
        }
        done += read;
    }
    return done;
}

} // namespace

void ReadBackBuffers::Free::operator()(char* data) const noexcept
{
    ::operator delete[](data, std::align_val_t{platform::kUncachedAlignment});
}

ReadBackBuffers::ReadBackBuffers() : copy_(aligned_buffer()), source_(aligned_buffer()) {}

std::unique_ptr<ReadBackBuffers> ReadBackPool::take()
{
    {
        const std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            std::unique_ptr<ReadBackBuffers> buffers = std::move(free_.back());
            free_.pop_back();
            return buffers;
        }
    }
    // Allocated after the lock is released, so a thread that needs a new pair does not hold up the
    // others.
    return std::make_unique<ReadBackBuffers>();
}

void ReadBackPool::give_back(std::unique_ptr<ReadBackBuffers> buffers)
{
    const std::lock_guard lock(mutex_);
    free_.push_back(std::move(buffers));
}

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
                             const platform::OpenFile& source, const ReadBackBuffers& buffers, std::error_code& ec,
                             const CancelFlag* cancel)
{
    ec.clear();
    const std::size_t alignment = aligned ? platform::kUncachedAlignment : 1;
    const std::vector<ReadStep> plan = read_back_plan(size, alignment, ReadBackBuffers::kSize);
    for (const ReadStep& step : plan) {
        if (cancel != nullptr && cancel->is_set()) {
            return Comparison::Cancelled;
        }
        // A size of exactly 1 MiB adds a final step at offset 1 MiB that expects 0 bytes; any byte
        // read there means the file is longer.
        const std::size_t expected =
            step.offset < size ? static_cast<std::size_t>(std::min<std::uint64_t>(step.length, size - step.offset)) : 0;
        // One read of the copy: after a short one, the next offset would
        // no longer be aligned, and only the end reads short.
        const std::size_t from_copy = platform::read_at(copy, step.offset, buffers.copy(), step.length, ec);
        if (ec) {
            return Comparison::CopyUnreadable;
        }
        const std::size_t from_source = read_fully(source, step.offset, buffers.source(), step.length, ec);
        if (ec) {
            return Comparison::SourceUnreadable;
        }
        // The counts are checked first, so memcmp looks only at bytes that both reads delivered.
        if (from_copy != expected || from_source != expected ||
            std::memcmp(buffers.copy(), buffers.source(), expected) != 0) {
            return Comparison::Different;
        }
    }
    return Comparison::Same;
}

} // namespace pelmora
