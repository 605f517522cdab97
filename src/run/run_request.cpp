#include "run_request.hpp"

#include "fs.hpp"
#include "messages.hpp"
#include "paths.hpp"

#include <algorithm>
#include <system_error>

namespace pelmora {

namespace fs = std::filesystem;

namespace {

/// A path the user gave, absolute and normalised; on failure (no current
/// folder) as given.
fs::path absolute_user_path(const fs::path& typed)
{
    std::error_code ec;
    fs::path absolute = absolute_normalized(typed, ec);
    return ec ? typed : absolute;
}

/// Whether two absolute paths name one folder. When both exist their
/// identities decide, so a link, a bind mount or another drive letter is
/// seen through, and on a file system that tells letter case apart Photos
/// and photos stay two folders. A missing output (the run creates it) can
/// only be compared by its text.
bool same_folder(const fs::path& input, const fs::path& output)
{
    const std::optional<platform::FileIdentity> input_identity = platform::identity_of(input);
    const std::optional<platform::FileIdentity> output_identity = platform::identity_of(output);
    if (input_identity && output_identity) {
        return *input_identity == *output_identity;
    }
    return comparison_key(input.native()) == comparison_key(output.native());
}

/// True when `output`, or the nearest part of it that exists, is something
/// other than a folder: the run could neither use nor create it. A part
/// that cannot be looked at is left to the run, which reports its cause.
bool output_blocked_by_file(const fs::path& output)
{
    for (fs::path part = output;; part = part.parent_path()) {
        std::error_code ec;
        const fs::file_status status = fs::status(part, ec);
        if (fs::exists(status)) {
            return !fs::is_directory(status);
        }
        if (status.type() != fs::file_type::not_found || !part.has_relative_path()) {
            return false;
        }
    }
}

} // namespace

std::optional<std::string> validate_paths(const fs::path& input_dir, const fs::path& output_dir)
{
    std::error_code ec;
    const fs::file_status input_status = fs::status(input_dir, ec);
    if (ec || !fs::exists(input_status)) {
        return messages::input_missing(display_text(input_dir));
    }
    if (!fs::is_directory(input_status)) {
        return messages::input_not_a_folder(display_text(input_dir));
    }
    if (same_folder(input_dir, output_dir)) {
        return std::string(messages::same_folders());
    }
    if (output_blocked_by_file(output_dir)) {
        return messages::output_not_a_folder(display_text(output_dir));
    }
    return std::nullopt;
}

RequestOrMessage make_run_request(const fs::path& input_dir, const fs::path& output_dir, const RunOptions& options)
{
    if (input_dir.empty()) {
        return std::string(messages::input_not_given());
    }
    if (output_dir.empty()) {
        return std::string(messages::output_not_given());
    }
    RunRequest request{absolute_user_path(input_dir), absolute_user_path(output_dir), options};
    if (options.jobs != RunOptions::kFollowSource) {
        request.options.jobs = std::min(options.jobs, RunOptions::kMaxJobs);
    }
    if (std::optional<std::string> message = validate_paths(request.input_dir, request.output_dir)) {
        return std::move(*message);
    }
    return request;
}

} // namespace pelmora
