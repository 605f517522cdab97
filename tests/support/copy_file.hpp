#pragma once
// One copy to a name chosen beforehand, the way the tests of the copy's
// steps make it: the steps of a run (`prepare_copy`, `publish_copy_as`)
// without the run around them.

#include "cancel_flag.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>

namespace pelmora::testing {

/// Raised by `copy_file_safely` when the flag was set during the data copy;
/// the copy has been dropped.
class CopyCancelled : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "copy cancelled"; }
};

/// `prepare_copy` into the folder of `target_path`, which must exist, then,
/// unless `cancel_flag` is set by then, the copy named `target_path`, which
/// is never replaced: a name taken meanwhile fails the copy with "file
/// exists". Returns the number of bytes copied. Throws as `prepare_copy`,
/// `FileError` when the folder cannot be opened or the naming fails, and
/// `CopyCancelled`; nothing is left behind then. Nothing is flushed.
std::uint64_t copy_file_safely(const std::filesystem::path& src_path, const std::filesystem::path& target_path,
                               const CancelFlag& cancel_flag);

} // namespace pelmora::testing
