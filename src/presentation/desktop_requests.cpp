/*
 * Turns a path or a log line into either a folder to show or a notice to display, and opens
 * nothing itself. The request functions look at the disk at the time of the call, so a folder or
 * record can still vanish before it is opened. When the opening then fails, the caller passes the
 * path and the opener's reason to the matching function for the failure, which puts a general
 * message in place of an empty reason.
 */
#include "desktop_requests.hpp"

#include "fs.hpp"
#include "messages.hpp"
#include "paths.hpp"
#include "text.hpp"
#include "visible_text.hpp"

#include <system_error>
#include <utility>

namespace pelmora {

namespace fs = std::filesystem;

FolderRequest output_folder_request(std::string_view output_text)
{
    const std::string_view typed = text::trim(output_text);
    if (typed.empty()) {
        return {Notice{DialogKind::Warning, std::string(messages::warning_title()),
                       std::string(messages::output_folder_not_given())},
                {}};
    }
    std::error_code ec;
    // Blank input has already returned, so the path made absolute here comes from real text.
    fs::path folder = absolute_normalized(path_from_user_text(typed), ec);
    if (ec) {
        // Without an absolute form the text is checked as typed, so the notices below can still
        // name it.
        folder = path_from_user_text(typed);
    }
    // Checked before the folder test, which is false for a missing path too: a missing folder gets
    // an Information notice, a file of that name a Warning.
    if (!platform::exists(folder)) {
        return {Notice{DialogKind::Information, std::string(messages::notice_title()),
                       std::string(messages::output_folder_not_there_yet())},
                {}};
    }
    if (!fs::is_directory(folder, ec)) {
        return {Notice{DialogKind::Warning, std::string(messages::warning_title()),
                       messages::output_folder_not_a_folder(visible_path(folder))},
                {}};
    }
    return {std::nullopt, folder};
}

Notice output_folder_not_opened(const fs::path& folder, std::string_view reason)
{
    return Notice{DialogKind::Warning, std::string(messages::warning_title()),
                  messages::output_folder_not_opened(visible_path(folder),
                                                     reason.empty() ? messages::no_folder_opener() : reason)};
}

Notice folder_not_opened(const fs::path& folder, std::string_view reason)
{
    return Notice{
        DialogKind::Warning, std::string(messages::warning_title()),
        messages::folder_not_opened(visible_path(folder), reason.empty() ? messages::no_folder_opener() : reason)};
}

std::optional<Notice> record_request(const fs::path& record)
{
    std::error_code ec;
    // A folder under the record's name, or a status that cannot be read, also counts as missing;
    // the error code keeps the latter from throwing.
    if (fs::is_regular_file(record, ec)) {
        return std::nullopt;
    }
    return Notice{DialogKind::Information, std::string(messages::notice_title()),
                  messages::record_missing(visible_path(record))};
}

Notice record_not_opened(const fs::path& record, std::string_view reason)
{
    return Notice{
        DialogKind::Warning, std::string(messages::warning_title()),
        messages::record_not_opened(visible_path(record), reason.empty() ? messages::no_file_opener() : reason)};
}

FolderRequest line_folder_request(const LogLine* line)
{
    // Neither notice nor folder is set here, so a caller must not take a missing notice to mean
    // that there is a folder.
    if (line == nullptr || line->file.empty()) {
        return {};
    }
    fs::path folder = line->folder();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return {Notice{DialogKind::Information, std::string(messages::notice_title()),
                       messages::folder_of_line_missing(visible_path(folder))},
                {}};
    }
    return {std::nullopt, std::move(folder)};
}

} // namespace pelmora
