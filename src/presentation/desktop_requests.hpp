#pragma once
// What the window asks of the desktop, worked out without a window: the
// output folder, a run's record or the folder of a log's line to open, and
// what to say when it is not there or the desktop will not open it.

#include "notice.hpp"
#include "run_log.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace pelmora {

/// What a request to show a folder comes to: a notice, or the folder to
/// show; neither when there is nothing to show.
struct FolderRequest {
    std::optional<Notice> notice;
    std::filesystem::path folder;
};

/// What the button `messages::open_output_folder` comes to, for the text
/// of the output field.
FolderRequest output_folder_request(std::string_view output_text);

/// Said when the desktop would not show the output `folder`: `reason` as
/// the opener gave it, or a guess (no file manager, or the shell refused)
/// when it gave none.
Notice output_folder_not_opened(const std::filesystem::path& folder, std::string_view reason = {});

/// What double-clicking a line of the log comes to.
FolderRequest line_folder_request(const LogLine* line);

/// Said when the desktop would not show the `folder` of a log's line;
/// `reason` as for `output_folder_not_opened`.
Notice folder_not_opened(const std::filesystem::path& folder, std::string_view reason = {});

/// What the summary's `messages::open_record` comes to: a notice when the
/// record is gone, else nothing and the record is opened.
std::optional<Notice> record_request(const std::filesystem::path& record);

/// Said when the desktop would not open the `record`: `reason` as the
/// opener gave it, or a guess when it gave none.
Notice record_not_opened(const std::filesystem::path& record, std::string_view reason = {});

} // namespace pelmora
