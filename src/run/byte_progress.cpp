#include "byte_progress.hpp"

#include <exception>

namespace pelmora {

bool ByteProgress::FileMeter::copied(std::uint64_t bytes) noexcept
{
    const std::uint64_t counted = std::min(bytes, size_);
    if (counted > counted_) {
        progress_.add_in_flight(counted - counted_, bytes < size_);
        counted_ = counted;
    }
    return true;
}

void ByteProgress::add_in_flight(std::uint64_t bytes, bool file_unfinished) noexcept
{
    const std::uint64_t done = done_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    // A file copied whole in one piece is reported soon enough: samples
    // come only from copies long enough to be seen moving.
    if (!file_unfinished || !pace_.due()) {
        return;
    }
    try {
        channel_.put(BytesEvent{static_cast<std::int64_t>(done), static_cast<std::int64_t>(total_)});
    } catch (const std::exception&) {
        // A sample not put costs nothing but a moment of a still bar.
    }
}

} // namespace pelmora
