/*
 * Estimates a run's drive use from names and sizes alone: one function flags the images whose name
 * and size the folder already shows, the other leaves flagged indexes out of its sum.
 */
#include "needed_space.hpp"

#include "drive_space.hpp"

namespace pelmora {

SameNamed same_named_in_output(const platform::OutputFolder& folder, const ImageList& images)
{
    SameNamed same;
    if (!folder.is_open()) {
        return same;
    }
    for (std::size_t index = 0; index < images.size(); ++index) {
        const std::optional<platform::FileFacts> facts = folder.regular_file_facts(images.name(index));
        if (facts && facts->size == images.size_of(index)) {
            // The flags get their full length at the first match, so an empty vector stands for no
            // match.
            if (same.by_index.empty()) {
                same.by_index.resize(images.size(), false);
            }
            same.by_index[index] = true;
            ++same.count;
        }
    }
    return same;
}

std::uint64_t needed_space(const ImageList& images, std::uint64_t allocation_unit, const std::vector<bool>* skipped)
{
    std::uint64_t needed = 0;
    for (std::size_t index = 0; index < images.size(); ++index) {
        if (skipped != nullptr && index < skipped->size() && (*skipped)[index]) {
            continue;
        }
        // Rounding comes before adding: with units of 4096, two files of 5000 bytes count 16384,
        // not 12288.
        needed += platform::allocated_size(images.size_of(index), allocation_unit);
    }
    return needed;
}

} // namespace pelmora
