#include "search.hpp"

#include "errors.hpp"
#include "messages.hpp"
#include "platform/system_text.hpp"
#include "platform/text.hpp"

#include <deque>
#include <fmt/format.h>
#include <optional>
#include <set>
#include <utility>

namespace pelmora {

namespace fs = std::filesystem;

namespace {

constexpr char kKeySeparator = static_cast<char>(fs::path::preferred_separator);

/// Containment on keys of normalised paths: no doubled separators, and a
/// trailing separator only on a root, so a text prefix that ends at a
/// component boundary is a parent.
bool key_contains(const std::string& parent_key, const std::string& child_key) noexcept
{
    if (child_key.size() < parent_key.size() || child_key.compare(0, parent_key.size(), parent_key) != 0) {
        return false;
    }
    return child_key.size() == parent_key.size() || parent_key.back() == kKeySeparator ||
           child_key[parent_key.size()] == kKeySeparator;
}

bool has_allowed_extension(PathView name, const ExtensionSet& allowed_extensions)
{
    const PathView extension = extension_of(name);
    if (extension.empty()) {
        return false;
    }
    return allowed_extensions.contains(text::lower_case(platform::to_utf8(extension)));
}

PathString child_path(const PathString& folder, const PathString& name)
{
    PathString path;
    const bool needs_separator = folder.empty() || folder.back() != fs::path::preferred_separator;
    path.reserve(folder.size() + name.size() + 1);
    path.append(folder);
    if (needs_separator) {
        path.push_back(fs::path::preferred_separator);
    }
    path.append(name);
    return path;
}

std::string listing_failure_text(const PathString& folder, const std::string& error_text, FailureKind kind)
{
    const std::string shown = platform::to_utf8(folder);
    if (kind == FailureKind::PermissionDenied) {
        return fmt::format("접근 권한 없음: {} ({})", shown, error_text);
    }
    return fmt::format("폴더 검색 오류: {} ({})", shown, error_text);
}

/// How the walk knows the output folder when it meets it. An existing
/// output folder is known by its identity, so every path that reaches it
/// counts and no other folder does: on a file system that tells letter
/// case apart, photos is not the output Photos. A missing one (the first
/// run) can only be known by its text, and then only when that text lies
/// inside the input tree: an input inside the output is walked in full,
/// since the copies land at the output's top, outside the input tree.
class OutputRule {
public:
    OutputRule(const fs::path& input_abs, const fs::path& output_dir)
    {
        std::error_code ec;
        const fs::path output_abs = absolute_normalized(output_dir, ec);
        if (ec) {
            return;
        }
        mark_ = platform::folder_mark(output_abs);
        if (mark_) {
            // A listing may not see through the link or drive that spells
            // the input folder, so the input is compared here once.
            input_is_output_ = platform::identity_of(input_abs) == mark_->identity;
            return;
        }
        std::string key = comparison_key(output_abs.native());
        if (key_contains(comparison_key(input_abs.native()), key)) {
            key_ = std::move(key);
        }
    }

    [[nodiscard]] bool input_is_output() const noexcept { return input_is_output_; }

    /// True when `folder` is known to be inside the output before it is opened.
    [[nodiscard]] bool excludes_by_text(const PathString& folder) const
    {
        return !key_.empty() && key_contains(key_, comparison_key(folder));
    }

    /// True when the folder that `listing` has open is the output folder.
    [[nodiscard]] bool is_output(const platform::DirectoryListing& listing) const noexcept
    {
        return mark_ && listing.is_open_on(*mark_);
    }

    /// True when `folder`, which could not be opened, is the output folder:
    /// it is never listed, so its failure is nobody's concern.
    [[nodiscard]] bool is_output(const PathString& folder) const
    {
        return mark_ && platform::identity_of(fs::path(folder)) == mark_->identity;
    }

private:
    std::optional<platform::FolderMark> mark_;
    bool input_is_output_ = false;
    std::string key_;
};

} // namespace

bool is_same_or_subfolder(const fs::path& parent, const fs::path& child) noexcept
{
    try {
        // Different drives or shares differ in their leading text, so the
        // prefix test also answers false for them.
        return key_contains(comparison_key(absolute_normalized(parent).native()),
                            comparison_key(absolute_normalized(child).native()));
    } catch (...) {
        return false;
    }
}

ImageList scan_images(const fs::path& input_dir, const fs::path& output_dir, const ExtensionSet& allowed_extensions,
                      const CancelFlag& cancel_flag, TaskEventChannel& channel)
{
    ImageList found_files;
    const fs::path input_abs = absolute_normalized(input_dir);
    const OutputRule output_rule(input_abs, output_dir);
    if (output_rule.input_is_output()) {
        return found_files;
    }

    // A walk that enters no link reaches every folder under one path only,
    // except through a bind mount; the identity of an opened folder (free
    // where the platform gives it with the open) catches that case. Folders
    // are not told apart by lower-cased names: on a file system that keeps
    // Photos and photos apart, both hold images.
    std::deque<PathString> pending_folders{input_abs.native()};
    std::set<std::pair<std::uint64_t, std::uint64_t>> visited_identities;

    platform::DirectoryListing listing;
    platform::DirEntry entry;
    while (!pending_folders.empty()) {
        if (cancel_flag.is_set()) {
            return found_files;
        }
        const PathString folder = std::move(pending_folders.front());
        pending_folders.pop_front();

        if (output_rule.excludes_by_text(folder)) {
            continue;
        }

        // Stored with the list only once the folder turns out to hold an image.
        std::optional<ImageList::FolderIndex> folder_index;
        std::error_code ec;
        std::optional<std::string> failure;
        FailureKind failure_kind = FailureKind::Other;
        listing.open(fs::path(folder), ec);
        if (ec ? output_rule.is_output(folder) : output_rule.is_output(listing)) {
            listing.close();
            continue;
        }
        if (const std::optional<platform::FileIdentity> identity = listing.open_identity();
            identity && !visited_identities.emplace(identity->device, identity->file).second) {
            listing.close();
            continue;
        }
        try {
            while (!ec) {
                if (cancel_flag.is_set()) {
                    listing.close();
                    return found_files;
                }
                if (!listing.next(entry, ec)) {
                    break;
                }
                if (entry.type == platform::EntryType::Unknown) {
                    continue;
                }
                if (entry.type == platform::EntryType::DirectoryLink) {
                    continue;
                }
                if (entry.type == platform::EntryType::Directory) {
                    pending_folders.push_back(child_path(folder, entry.name));
                    continue;
                }
                if (has_allowed_extension(entry.name, allowed_extensions)) {
                    if (!folder_index) {
                        folder_index = found_files.add_folder(folder);
                    }
                    found_files.add_file(*folder_index, entry.name);
                }
            }
            if (ec) {
                failure_kind = classify(ec);
                // "접근 권한 없음" leads the record already.
                failure = failure_kind == FailureKind::PermissionDenied ? platform::system_text(ec).text
                                                                        : messages::failure_cause(ec);
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
        listing.close();
        if (failure) {
            found_files.add_unreadable_folder();
            channel.put(LogMessage{LogType::ERROR, listing_failure_text(folder, *failure, failure_kind)});
        }
    }
    return found_files;
}

} // namespace pelmora
