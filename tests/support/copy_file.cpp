#include "copy_file.hpp"

#include "copier.hpp"
#include "errors.hpp"
#include "fs.hpp"

#include <system_error>

namespace pelmora::testing {

std::uint64_t copy_file_safely(const std::filesystem::path& src_path, const std::filesystem::path& target_path,
                               const CancelFlag& cancel_flag)
{
    platform::OutputFolder folder;
    std::error_code ec;
    folder.open(target_path.parent_path(), ec);
    if (ec) {
        throw FileError(ec);
    }
    const PathString name = target_path.filename().native();
    PendingCopy copy =
        prepare_copy(src_path, folder, name, CopyFlush::None, nullptr, CopyCheck::None, nullptr, &cancel_flag);
    if (cancel_flag.is_set()) {
        throw CopyCancelled();
    }
    publish_copy_as(copy, folder, name);
    return copy.size();
}

} // namespace pelmora::testing
