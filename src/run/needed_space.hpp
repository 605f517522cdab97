#pragma once
// How much of the output drive the copies of a run take, told before the
// run writes anything: the window and pelmora-cli ask about it, and a
// plan of a run without copying shows it.

#include "fs.hpp"
#include "image_list.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelmora {

/// The images found that the output folder seems to hold already: a
/// regular file there has the image's name and size. Only a hint: whether a
/// file is skipped is decided by its bytes, under any name, as it is copied.
struct SameNamed {
    std::vector<bool> by_index; ///< one flag per image, empty when none is there
    std::size_t count = 0;
};

/// Looks up each image's name in the held `folder` (links there not
/// followed, as the skipping does not count them); none when the folder is
/// not held, that is when it is not there yet.
SameNamed same_named_in_output(const platform::OutputFolder& folder, const ImageList& images);

/// The bytes the copies of `images` take on a drive of `allocation_unit`:
/// each file rounded up to whole units, those flagged in `skipped` (the
/// images `same_named_in_output` found, when identical files are skipped)
/// left out. The folder's entries are not counted, nor the `.tmp_…` file a
/// copy passes through on some drives: it is the copy, under another name.
std::uint64_t needed_space(const ImageList& images, std::uint64_t allocation_unit,
                           const std::vector<bool>* skipped = nullptr);

} // namespace pelmora
