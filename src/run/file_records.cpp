/*
 * Turns the outcome of one file into a log record, building the message text from displayable
 * paths and attaching those paths as separate fields; nothing is kept between calls.
 */
#include "file_records.hpp"

#include "messages.hpp"
#include "paths.hpp"

#include <string>
#include <utility>

namespace pelmora::file_records {

LogMessage copied(const std::filesystem::path& source, const std::filesystem::path& target, bool renamed,
                  bool for_windows)
{
    std::string from = display_text(source);
    std::string to = display_text(target);
    // The whole source, as a copy under its own name shows it: three
    // folders' "a.jpg" must not read alike.
    std::string text = for_windows ? messages::copied_for_windows(from, display_text(target.filename()))
                                   : messages::copied(from, renamed ? display_text(target.filename()) : to);
    // Only `renamed` picks the type; `for_windows` changes the wording alone. The text must be
    // finished before this line, since both paths are moved from here.
    return {renamed ? LogType::RENAME : LogType::SUCCESS, std::move(text), std::move(from), std::move(to)};
}

LogMessage skipped(const std::filesystem::path& source, const std::filesystem::path& same_as)
{
    std::string from = display_text(source);
    std::string text = messages::skipped(from, display_text(same_as.filename()));
    // The text names just the file, so the whole path of the match travels in the last field.
    return {LogType::SKIP, std::move(text), std::move(from), display_text(same_as)};
}

LogMessage failed(const std::filesystem::path& source, const std::string& failure, bool check_failed)
{
    const std::string shown = display_text(source);
    // No target is filled in, as no copy stands under a name.
    return {LogType::ERROR,
            check_failed ? messages::check_failed(shown, failure) : messages::copy_failed(shown, failure), shown};
}

} // namespace pelmora::file_records
