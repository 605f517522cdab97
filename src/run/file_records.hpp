#pragma once
// The records of one file, as a run puts them and a plan of that run
// foretells them: one place, so the two never read differently.

#include "models.hpp"

#include <filesystem>
#include <string>

namespace pelmora::file_records {

/// `source` copied to `target` (a whole path): a `RENAME` record when the
/// copy took another name than the source's, giving the whole source and
/// the new name (and why, `for_windows`: Windows cannot hold its own), else
/// a `SUCCESS` record with both whole paths.
LogMessage copied(const std::filesystem::path& source, const std::filesystem::path& target, bool renamed,
                  bool for_windows = false);

/// `source` not copied since `same_as` (a whole path) holds its bytes.
LogMessage skipped(const std::filesystem::path& source, const std::filesystem::path& same_as);

/// `source` not copied, for `failure`; `check_failed` when its copy, read
/// back from the disk, did not hold its bytes or could not be read.
LogMessage failed(const std::filesystem::path& source, const std::string& failure, bool check_failed = false);

} // namespace pelmora::file_records
