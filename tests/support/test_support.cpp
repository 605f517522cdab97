#include "test_support.hpp"

#include <gtest/gtest.h>

#include "fs.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

namespace pelmora::testing {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view content)
{
    // An ofstream creates a file but not the folders above it.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open ends up here too, since the stream is then already in a failed state.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string read_file(const fs::path& path)
{
    // Binary mode keeps "\r\n" as written, so tests can compare exact line ends. A file that
    // cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> sorted_names(const fs::path& dir)
{
    std::vector<std::string> names;
    if (fs::exists(dir)) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.push_back(utf8_text(entry.path().filename()));
        }
    }
    // A directory iterator gives entries in no defined order; sorting makes the result comparable
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

fs::path utf8_path(std::string_view utf8)
{
    return platform::path_from_utf8(utf8);
}

std::string utf8_text(const fs::path& path)
{
    return platform::to_utf8(path.native());
}

std::vector<TaskEvent> drain(TaskEventChannel& channel)
{
    std::vector<TaskEvent> items;
    // Ends at the first empty result, so items put in later need another call.
    while (auto item = channel.try_take()) {
        items.push_back(std::move(*item));
    }
    return items;
}

namespace {

/// A log record's kind as the tests write it: the member's own name.
std::string_view member_name(LogType type)
{
    constexpr std::string_view names[] = {"INFO", "SUCCESS", "RENAME", "SKIP", "ERROR", "CANCEL", "DONE"};
    static_assert(std::size(names) == std::size(kAllLogTypes));
    return names[static_cast<std::size_t>(type)];
}

} // namespace

std::vector<TaskEvent> items_until_complete(TaskEventChannel& channel, std::chrono::seconds timeout)
{
    std::vector<TaskEvent> items;
    for (;;) {
        std::optional<TaskEvent> item = channel.take_for(timeout);
        if (!item) {
            ADD_FAILURE() << "no completion event";
            return items;
        }
        items.push_back(std::move(*item));
        if (std::holds_alternative<CompleteEvent>(items.back())) {
            return items;
        }
    }
}

std::vector<std::string> log_lines(const std::vector<TaskEvent>& items)
{
    std::vector<std::string> lines;
    for (const auto& item : items) {
        if (const auto* log = std::get_if<LogMessage>(&item)) {
            lines.push_back(fmt::format("{} {}", member_name(log->type), log->message));
        }
    }
    return lines;
}

std::vector<std::string> item_kinds(const std::vector<TaskEvent>& items)
{
    std::vector<std::string> kinds;
    for (const auto& item : items) {
        std::visit(
            [&kinds](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, LogMessage>) {
                    kinds.emplace_back(member_name(value.type));
                } else if constexpr (std::is_same_v<T, ProgressEvent>) {
                    kinds.push_back(fmt::format("progress {}/{}", value.current, value.total));
                } else if constexpr (std::is_same_v<T, StatsEvent>) {
                    kinds.emplace_back("stats");
                } else if constexpr (std::is_same_v<T, QuestionEvent>) {
                    kinds.emplace_back(value.question.kind == QuestionKind::SameFiles ? "question same files"
                                                                                      : "question space");
                } else if constexpr (std::is_same_v<T, CompleteEvent>) {
                    kinds.emplace_back(value.is_cancelled ? "complete cancelled" : "complete");
                }
                // Samples of the scan and of a large copy come as time
                // passes, a number no test of the order can fix.
            },
            item);
    }
    return kinds;
}

} // namespace pelmora::testing
