#pragma once
// One copy to a name chosen beforehand, the way the tests of the copy's
// steps make it: the steps of a run (`prepare_copy`, `publish_copy_as`)
// without the run around them.

#include "cancel_flag.hpp"
#include "copier.hpp"

#include <cstdint>
#include <filesystem>

namespace pelmora::testing {

using pelmora::CopyCancelled;

/// `prepare_copy` into the folder of `target_path`, which must exist, with
/// `cancel_flag` as its cancellation, then, unless the flag is set by then,
/// the copy named `target_path`, which is never replaced: a name taken
/// meanwhile fails the copy with "file exists". Returns the number of bytes
/// copied. Throws as `prepare_copy`, `FileError` when the folder cannot be
/// opened or the naming fails, and `CopyCancelled`; nothing is left behind
/// then. Nothing is flushed.
std::uint64_t copy_file_safely(const std::filesystem::path& src_path, const std::filesystem::path& target_path,
                               const CancelFlag& cancel_flag);

} // namespace pelmora::testing
