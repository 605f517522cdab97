/*
 * Opens and locks the folder a run writes into, chooses how its copies are flushed, and lists the
 * names it holds. The caller's `OutputFolder` carries the state from step to step: when an
 * existing folder was opened early, the later preparation returns at once. The listing fills a set
 * of name keys and, on request, the index of identical files in the same pass.
 */
#include "output_folder.hpp"

#include "messages.hpp"
#include "paths.hpp"

#include <optional>

namespace pelmora {

namespace fs = std::filesystem;

namespace {

/// The folder's lock for the whole run; the message when another run holds
/// it.
std::optional<std::string> lock(platform::OutputFolder& folder, const fs::path& path)
{
    if (folder.lock()) {
        return std::nullopt;
    }
    return messages::output_folder_in_use(display_text(path));
}

} // namespace

std::optional<std::string> hold_existing_output_folder(platform::OutputFolder& folder, const fs::path& path)
{
    std::error_code ec;
    folder.open(path, ec);
    if (ec) {
        return std::nullopt;
    }
    return lock(folder, path);
}

std::optional<std::string> prepare_output_folder(platform::OutputFolder& folder, const fs::path& path, bool& created)
{
    created = false;
    // An open folder counts as locked here, since `hold_existing_output_folder` locks right after
    // opening; its message must therefore end the run before this call.
    if (folder.is_open()) {
        return std::nullopt;
    }
    std::error_code ec;
    // `created` stays true when the open or the lock after it fails, so the caller can still tell
    // that the folder is new.
    created = fs::create_directories(path, ec);
    if (!ec) {
        folder.open(path, ec);
    }
    // One check serves both steps: a failed creation skips the open and leaves its own error in
    // `ec`.
    if (ec) {
        return messages::output_folder_not_created(messages::failure_cause(ec));
    }
    return lock(folder, path);
}

CopyFlush copy_flush_for(const platform::OutputFolder& folder, bool durable)
{
    if (!durable) {
        return CopyFlush::None;
    }
    return folder.flushes_files_together() ? CopyFlush::Batched : CopyFlush::EachFile;
}

namespace {

/// True when the regular file `name` of `folder`, a temporary one, was left
/// by a run that is over, and is removed now.
bool removed_as_left_behind(const platform::OutputFolder& folder, PathView name)
{
    const std::optional<platform::FileFacts> facts = folder.regular_file_facts(name);
    if (!facts) {
        return false;
    }
    // Such a lock tells nothing about a writer on another machine, so age decides: a file changed
    // 59 minutes ago stays, one changed 60 minutes ago goes. A modification time in the future
    // gives a negative age, and that file stays too.
    if (folder.locks_this_machine_only()) {
        const auto modified = std::chrono::sys_seconds(std::chrono::seconds(facts->modification_time.seconds));
        if (std::chrono::system_clock::now() - modified < kTemporaryAbandonedAfter) {
            return false;
        }
    }
    return folder.remove(name);
}

} // namespace

ExistingNames names_in_output(const platform::OutputFolder& folder, IdenticalFiles* identical, std::error_code& ec,
                              std::size_t* removed_temporaries)
{
    ExistingNames names;
    platform::DirectoryListing listing;
    listing.open(folder, ec);
    platform::DirEntry entry;
    while (!ec && listing.next(entry, ec)) {
        // A temporary file that is not removed falls through and is treated like every other
        // entry, so its name stays taken.
        if (removed_temporaries != nullptr && entry.type != platform::EntryType::Directory &&
            is_temporary_name(entry.name) && removed_as_left_behind(folder, entry.name)) {
            ++*removed_temporaries;
            continue;
        }
        const bool may_be_file = entry.type == platform::EntryType::Regular ||
                                 entry.type == platform::EntryType::Symlink ||
                                 entry.type == platform::EntryType::Unknown;
        bool is_file = entry.type == platform::EntryType::Regular;
        if (may_be_file && identical != nullptr) {
            // A file gone since the listing still holds its name.
            is_file = identical->add_listed(entry.name) || is_file;
        } else if (may_be_file && !is_file) {
            is_file = folder.is_regular_file(entry.name);
        }
        if (is_file) {
            names.insert(name_key(entry.name));
        }
    }
    listing.close();
    return names;
}

} // namespace pelmora
