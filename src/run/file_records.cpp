#include "file_records.hpp"

#include "messages.hpp"
#include "paths.hpp"

namespace pelmora::file_records {

LogMessage copied(const std::filesystem::path& source, const std::filesystem::path& target, bool renamed)
{
    // The whole source, as a copy under its own name shows it: three
    // folders' "a.jpg" must not read alike.
    if (renamed) {
        return {LogType::RENAME, messages::copied(display_text(source), display_text(target.filename())),
                display_text(source), display_text(target)};
    }
    return {LogType::SUCCESS, messages::copied(display_text(source), display_text(target)), display_text(source),
            display_text(target)};
}

LogMessage skipped(const std::filesystem::path& source, const std::filesystem::path& same_as)
{
    return {LogType::SKIP, messages::skipped(display_text(source), display_text(same_as.filename())),
            display_text(source), display_text(same_as)};
}

LogMessage failed(const std::filesystem::path& source, const std::string& failure, bool check_failed)
{
    const std::string shown = display_text(source);
    return {LogType::ERROR,
            check_failed ? messages::check_failed(shown, failure) : messages::copy_failed(shown, failure), shown};
}

} // namespace pelmora::file_records
