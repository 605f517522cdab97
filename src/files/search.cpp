#include "search.hpp"

#include "errors.hpp"
#include "messages.hpp"
#include "sample_pace.hpp"
#include "system_text.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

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

PathString child_path(const PathString& folder, PathView name)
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
        return messages::folder_access_denied(shown, error_text);
    }
    return messages::folder_not_scanned(shown, error_text);
}

/// How the walk knows the output folder when it meets it: by its identity,
/// so every path that reaches it counts and no other folder does. On a
/// file system that tells letter case apart, photos is not the output
/// Photos. A missing output folder (the first run) leads nowhere, so no
/// folder is left out for it; only a folder spelt as it is, in any letter
/// case, is asked whether the output's path leads to it now. An input
/// inside the output is walked in full, since the copies land at the
/// output's top, outside the input tree.
class OutputRule {
public:
    OutputRule(const fs::path& input_abs, const fs::path& output_dir) : output_abs_(absolute_or_empty(output_dir))
    {
        if (output_abs_.empty()) {
            return;
        }
        mark_ = platform::folder_mark(output_abs_);
        if (mark_) {
            // A listing may not see through the link or drive that spells
            // the input folder, so the input is compared here once.
            input_is_output_ = platform::identity_of(input_abs) == mark_->identity;
            return;
        }
        std::string key = comparison_key(output_abs_.native());
        if (key_contains(comparison_key(input_abs.native()), key)) {
            missing_key_ = std::move(key);
        }
    }

    [[nodiscard]] bool input_is_output() const noexcept { return input_is_output_; }

    /// True when the folder that `listing` has open, `folder`, is the output
    /// folder.
    [[nodiscard]] bool is_output(const platform::DirectoryListing& listing, const PathString& folder) const
    {
        if (mark_) {
            return listing.is_open_on(*mark_);
        }
        if (missing_key_.empty() || comparison_key(folder) != missing_key_) {
            return false;
        }
        const std::optional<platform::FolderMark> now = platform::folder_mark(output_abs_);
        return now && listing.is_open_on(*now);
    }

    /// True when `folder`, which could not be opened, is the output folder:
    /// it is never listed, so its failure is nobody's concern.
    [[nodiscard]] bool is_output(const PathString& folder) const
    {
        return mark_ && platform::identity_of(fs::path(folder)) == mark_->identity;
    }

private:
    static fs::path absolute_or_empty(const fs::path& path)
    {
        std::error_code ec;
        fs::path absolute = absolute_normalized(path, ec);
        return ec ? fs::path() : absolute;
    }

    fs::path output_abs_; ///< empty when it cannot be made absolute
    std::optional<platform::FolderMark> mark_;
    bool input_is_output_ = false;
    std::string missing_key_; ///< of a missing output inside the input
};

/// Where the system keeps its own things in a folder of this name (its
/// `name_key`): deleted files, generated thumbnails, indexes. None of them
/// holds the user's photos. Null for any other name.
std::int64_t* system_folder_count(std::string_view key, LeftOut& left_out)
{
    constexpr std::string_view kNumberedTrash = ".trash-"; // .Trash-1000: a user's trash on a drive
    if (key == "$recycle.bin" || key == ".trashes" || key == ".trash" ||
        (key.size() > kNumberedTrash.size() && key.starts_with(kNumberedTrash) &&
         std::all_of(key.begin() + static_cast<std::ptrdiff_t>(kNumberedTrash.size()), key.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))) {
        return &left_out.trash_folders;
    }
    if (key == ".thumbnails" || key == "thmbnl") {
        return &left_out.thumbnail_folders;
    }
    if (key == "system volume information" || key == ".spotlight-v100" || key == ".fseventsd") {
        return &left_out.system_folders;
    }
    return nullptr;
}

/// True for macOS's AppleDouble file of another file ("._IMG_0001.JPG"):
/// its name begins with "._" and its first bytes are the format's magic
/// number. A file that cannot be read is not known to be one.
bool is_apple_double(const platform::OpenFile& folder, PathView name)
{
    constexpr std::array<char, 4> kMagic = {0x00, 0x05, 0x16, 0x07};
    if (name.size() < 2 || name[0] != PathChar('.') || name[1] != PathChar('_')) {
        return false;
    }
    std::error_code ec;
    platform::FileFacts facts;
    const platform::OpenFile file = platform::open_regular_for_reading(folder, name, facts, ec);
    std::array<char, kMagic.size()> head{};
    return !ec && platform::read_at(file, 0, head.data(), head.size(), ec) == head.size() && !ec && head == kMagic;
}

/// The entries of one folder that a walk may take, stored compactly (a
/// folder may hold hundreds of thousands: two texts and a small record
/// each) and put in name order.
class ListedEntries {
public:
    struct Entry {
        PathView name;
        std::string_view key; ///< `name_key` of the name
        platform::EntryType type;
        std::error_code type_error;
    };

    void clear() noexcept
    {
        names_.clear();
        keys_.clear();
        records_.clear();
        type_errors_.clear();
    }

    void add(const platform::DirEntry& entry)
    {
        const std::string key = name_key(entry.name);
        Record record{names_.size(),
                      keys_.size(),
                      static_cast<std::uint16_t>(entry.name.size()),
                      static_cast<std::uint16_t>(key.size()),
                      entry.type,
                      kNoError};
        if (entry.type == platform::EntryType::Unknown) {
            record.type_error = static_cast<std::uint32_t>(type_errors_.size());
            type_errors_.push_back(entry.type_error);
        }
        names_.append(entry.name);
        keys_.append(key);
        records_.push_back(record);
    }

    /// By key, and two names of one key by their bytes in UTF-8, the same
    /// on every platform.
    void sort()
    {
        std::sort(records_.begin(), records_.end(), [this](const Record& a, const Record& b) {
            const std::string_view a_key = key(a);
            const std::string_view b_key = key(b);
            if (a_key != b_key) {
                return a_key < b_key;
            }
            return platform::to_utf8(name(a)) < platform::to_utf8(name(b));
        });
    }

    [[nodiscard]] std::size_t size() const noexcept { return records_.size(); }
    [[nodiscard]] Entry operator[](std::size_t index) const
    {
        const Record& record = records_[index];
        return {name(record), key(record), record.type,
                record.type_error == kNoError ? std::error_code() : type_errors_[record.type_error]};
    }

private:
    static constexpr std::uint32_t kNoError = ~std::uint32_t{0};

    struct Record {
        std::size_t name_at;
        std::size_t key_at;
        std::uint16_t name_size; ///< a name has at most 255 units, its key at most three times as many bytes
        std::uint16_t key_size;
        platform::EntryType type;
        std::uint32_t type_error; ///< in `type_errors_`, for `EntryType::Unknown`
    };

    [[nodiscard]] PathView name(const Record& record) const noexcept
    {
        return PathView(names_).substr(record.name_at, record.name_size);
    }
    [[nodiscard]] std::string_view key(const Record& record) const noexcept
    {
        return std::string_view(keys_).substr(record.key_at, record.key_size);
    }

    PathString names_;
    std::string keys_;
    std::vector<Record> records_;
    std::vector<std::error_code> type_errors_;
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

namespace {

/// A folder the walk has met. Its handle is held while subfolders of it
/// wait for their turn, within the walk's limit; they are opened from it.
struct Folder {
    std::shared_ptr<Folder> parent; ///< none for the top of the walk
    PathString path;                ///< absolute, as records show it
    std::size_t name_start = 0;     ///< where its own name begins in `path`
    platform::OpenFile own_handle;
    const platform::OpenFile* handle = nullptr; ///< `own_handle`, or the tree's root; null while not held
    std::size_t subfolders_waiting = 0;

    [[nodiscard]] PathView name() const noexcept { return PathView(path).substr(name_start); }
};

/// Opens folders of a walk from their parent's handle, never through a
/// link, holding at most `limit` of them open while their subfolders wait.
class FolderOpener {
public:
    explicit FolderOpener(std::size_t limit) : limit_(limit) {}

    /// Opens `folder`, and lets its parent go once every subfolder of it
    /// has been opened. A parent that was let go before is opened again
    /// from its nearest held ancestor and held for its next subfolders,
    /// which come right after this one.
    platform::OpenFile open(Folder& folder, std::error_code& ec)
    {
        Folder& parent = *folder.parent;
        if (parent.handle == nullptr) {
            platform::OpenFile scratch;
            const platform::OpenFile* grandparent = reach(*parent.parent, scratch, ec);
            if (!ec) {
                parent.own_handle = platform::open_subfolder(*grandparent, parent.name(), ec);
            }
            if (!ec) {
                parent.handle = &parent.own_handle;
                ++held_;
            }
        }
        platform::OpenFile handle;
        if (!ec) {
            handle = platform::open_subfolder(*parent.handle, folder.name(), ec);
        }
        pass_over(folder);
        return handle;
    }

    /// Counts `folder` as no longer waiting, opened or not.
    void pass_over(Folder& folder)
    {
        Folder& parent = *folder.parent;
        if (--parent.subfolders_waiting == 0 && parent.handle == &parent.own_handle) {
            parent.own_handle.close_quietly();
            parent.handle = nullptr;
            --held_;
        }
    }

    /// Keeps `handle` for the subfolders of `folder` while the limit allows.
    void hold(Folder& folder, platform::OpenFile handle)
    {
        if (folder.subfolders_waiting > 0 && held_ < limit_) {
            folder.own_handle = std::move(handle);
            folder.handle = &folder.own_handle;
            ++held_;
        }
    }

private:
    /// A handle on `folder`: its own while held, else one opened into
    /// `scratch` from its nearest held ancestor, one folder at a time.
    static const platform::OpenFile* reach(Folder& folder, platform::OpenFile& scratch, std::error_code& ec)
    {
        std::vector<const Folder*> below;
        const Folder* held = &folder;
        while (held->handle == nullptr) {
            below.push_back(held);
            held = held->parent.get();
        }
        const platform::OpenFile* current = held->handle;
        std::reverse(below.begin(), below.end());
        for (const Folder* step : below) {
            platform::OpenFile next = platform::open_subfolder(*current, step->name(), ec);
            if (ec) {
                return nullptr;
            }
            scratch = std::move(next);
            current = &scratch;
        }
        return current;
    }

    std::size_t limit_;
    std::size_t held_ = 0;
};

/// One scan of a tree: the folders still to be listed, in the walk's
/// breadth-first order, and the images found so far.
class Walk {
public:
    Walk(const SourceTree& tree, const OutputRule& output_rule, const ExtensionSet& allowed_extensions,
         SystemFolders system_folders, const CancelFlag& cancel_flag, TaskEventChannel& channel,
         std::size_t held_folders)
        : tree_(tree), output_rule_(output_rule), allowed_extensions_(allowed_extensions),
          system_folders_(system_folders), cancel_flag_(cancel_flag), channel_(channel), opener_(held_folders)
    {
        const fs::path& input_abs = tree.path();
        top_->path = input_abs.native();
        top_->name_start = input_abs.native().size() - input_abs.filename().native().size();
        pending_folders_.push_back(top_);
    }

    /// Walks the tree to its end, or until the scan is cancelled.
    void run()
    {
        while (!pending_folders_.empty()) {
            if (cancel_flag_.is_set()) {
                return;
            }
            const std::shared_ptr<Folder> folder = std::move(pending_folders_.front());
            pending_folders_.pop_front();
            if (!walk_folder(folder)) {
                return;
            }
        }
    }

    ImageList take_found() { return std::move(found_files_); }

private:
    /// Lists `folder`, unless it is the output folder or was listed before
    /// under another path, and reports a listing that failed. False when the
    /// scan was cancelled during the listing.
    bool walk_folder(const std::shared_ptr<Folder>& folder)
    {
        std::error_code ec;
        platform::OpenFile handle = open_listing(*folder, ec);
        if (passes_over(folder->path, ec)) {
            listing_.close();
            return true;
        }
        std::optional<std::string> failure;
        FailureKind failure_kind = FailureKind::Other;
        try {
            if (!read_listing(folder, handle, ec)) {
                listing_.close();
                return false;
            }
            if (ec) {
                failure_kind = classify(ec);
                // The cause's name (`messages::cause_name`) leads the record already.
                failure = failure_kind == FailureKind::PermissionDenied ? platform::system_text(ec).text
                                                                        : messages::failure_cause(ec);
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
        listing_.close();
        if (folder != top_) {
            opener_.hold(*folder, std::move(handle));
        }
        if (failure) {
            found_files_.add_unreadable_folder();
            channel_.put(LogMessage{LogType::ERROR, listing_failure_text(folder->path, *failure, failure_kind)});
        }
        ++folders_listed_;
        put_progress_when_due();
        return true;
    }

    /// How far the walk has come, a few times a second: a long search
    /// shows that it is working.
    void put_progress_when_due()
    {
        if (pace_.due()) {
            channel_.put(ScanProgressEvent{folders_listed_, static_cast<std::int64_t>(found_files_.size())});
        }
    }

    /// Opens `folder` and the listing of it; the folder's handle, kept for
    /// its subfolders.
    platform::OpenFile open_listing(Folder& folder, std::error_code& ec)
    {
        platform::OpenFile handle;
        if (&folder != top_.get()) {
            handle = opener_.open(folder, ec);
        } else if (!(ec = tree_.open_error())) {
            // Its subfolders are opened from the tree's own handle, which
            // stays; the listing reads through one of its own.
            folder.handle = &tree_.root();
            handle = platform::open_folder_below(tree_.root(), {}, ec);
        }
        if (!ec) {
            listing_.open(handle, folder.name(), ec);
        }
        return handle;
    }

    /// True for the output folder and for a folder listed before. A walk
    /// that enters no link reaches every folder under one path only, except
    /// through a bind mount; the identity of an opened folder (free where
    /// the platform gives it with the open) catches that case. Folders are
    /// not told apart by lower-cased names: on a file system that keeps
    /// Photos and photos apart, both hold images.
    bool passes_over(const PathString& folder_path, const std::error_code& ec)
    {
        if (ec ? output_rule_.is_output(folder_path) : output_rule_.is_output(listing_, folder_path)) {
            return true;
        }
        const std::optional<platform::FileIdentity> identity = listing_.open_identity();
        return identity && !visited_identities_.emplace(identity->device, identity->file).second;
    }

    /// Reads the listing of `folder`, open as `handle`, to its end or its
    /// failure (`ec`), then takes its entries in name order: subfolders join
    /// the walk, images the list. False when the scan was cancelled.
    bool read_listing(const std::shared_ptr<Folder>& folder, const platform::OpenFile& handle, std::error_code& ec)
    {
        listed_.clear();
        folder_index_.reset();
        while (!ec) {
            if (cancel_flag_.is_set()) {
                return false;
            }
            if (!listing_.next(entry_, ec)) {
                break;
            }
            // A folder of many thousand entries takes long enough for
            // samples of its own; the clock is read for every 256th.
            if ((++entries_read_ & 0xFFU) == 0) {
                put_progress_when_due();
            }
            if (may_be_taken(entry_)) {
                listed_.add(entry_);
            }
        }
        // The drive's own order is its hash on ext4, by name on NTFS: the
        // walk takes one order everywhere, so that which copy keeps its
        // name is the same on every drive.
        listed_.sort();
        for (std::size_t index = 0; index < listed_.size(); ++index) {
            take(folder, handle, listed_[index]);
        }
        return true;
    }

    /// False for an entry the walk would pass over whatever its place:
    /// a file of another kind than an image, a folder link. Only the others
    /// are put in order.
    [[nodiscard]] bool may_be_taken(const platform::DirEntry& entry) const
    {
        switch (entry.type) {
        case platform::EntryType::Unknown:
        case platform::EntryType::Directory: return true;
        case platform::EntryType::DirectoryLink: return false;
        case platform::EntryType::Symlink:
        case platform::EntryType::Regular:
        case platform::EntryType::Other: break;
        }
        return has_allowed_extension(entry.name, allowed_extensions_);
    }

    /// One entry of `folder`: a subfolder joins the walk, an image the list.
    void take(const std::shared_ptr<Folder>& folder, const platform::OpenFile& handle,
              const ListedEntries::Entry& entry)
    {
        switch (entry.type) {
        case platform::EntryType::Unknown:
            // Nothing is known of it: it may be a folder of photos.
            found_files_.add_unreadable_folder();
            channel_.put(LogMessage{
                LogType::ERROR, messages::entry_not_examined(platform::to_utf8(child_path(folder->path, entry.name)),
                                                             messages::failure_cause(entry.type_error))});
            return;
        case platform::EntryType::Directory: queue(folder, entry); return;
        case platform::EntryType::DirectoryLink:
        case platform::EntryType::Symlink:
        case platform::EntryType::Regular:
        case platform::EntryType::Other: break;
        }
        // A file named like an image (`may_be_taken`). A link to a folder
        // is no file, whatever its name, and folder links are never
        // entered; a dangling one may have been a photo.
        if (entry.type == platform::EntryType::Symlink && listing_.link_leads_to_folder(entry.name)) {
            return;
        }
        if (is_apple_double(handle, entry.name)) {
            ++found_files_.left_out().apple_double_files;
            return;
        }
        if (!folder_index_) {
            folder_index_ = found_files_.add_folder(folder->path);
        }
        found_files_.add_file(*folder_index_, entry.name);
    }

    /// A subfolder joins the back of the walk, unless the system keeps its
    /// own things there.
    void queue(const std::shared_ptr<Folder>& folder, const ListedEntries::Entry& entry)
    {
        if (system_folders_ == SystemFolders::LeftOut) {
            if (std::int64_t* count = system_folder_count(entry.key, found_files_.left_out())) {
                ++*count;
                return;
            }
        }
        auto subfolder = std::make_shared<Folder>();
        subfolder->path = child_path(folder->path, entry.name);
        subfolder->name_start = subfolder->path.size() - entry.name.size();
        subfolder->parent = folder;
        ++folder->subfolders_waiting;
        pending_folders_.push_back(std::move(subfolder));
    }

    const SourceTree& tree_;
    const OutputRule& output_rule_;
    const ExtensionSet& allowed_extensions_;
    const SystemFolders system_folders_;
    const CancelFlag& cancel_flag_;
    TaskEventChannel& channel_;
    ImageList found_files_;
    const std::shared_ptr<Folder> top_ = std::make_shared<Folder>();
    std::deque<std::shared_ptr<Folder>> pending_folders_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> visited_identities_;
    FolderOpener opener_;
    platform::DirectoryListing listing_;
    platform::DirEntry entry_;
    ListedEntries listed_; ///< of the folder being listed
    /// The number of the folder being listed in the list, stored only once
    /// it turns out to hold an image.
    std::optional<ImageList::FolderIndex> folder_index_;
    SamplePace pace_;
    std::int64_t folders_listed_ = 0;
    std::uint32_t entries_read_ = 0;
};

} // namespace

ImageList scan_images(const SourceTree& tree, const fs::path& output_dir, const ExtensionSet& allowed_extensions,
                      const CancelFlag& cancel_flag, TaskEventChannel& channel, SystemFolders system_folders,
                      std::size_t held_folders)
{
    const OutputRule output_rule(tree.path(), output_dir);
    if (output_rule.input_is_output()) {
        return ImageList{};
    }
    Walk walk(tree, output_rule, allowed_extensions, system_folders, cancel_flag, channel, held_folders);
    walk.run();
    return walk.take_found();
}

ImageList scan_images(const fs::path& input_dir, const fs::path& output_dir, const ExtensionSet& allowed_extensions,
                      const CancelFlag& cancel_flag, TaskEventChannel& channel, SystemFolders system_folders)
{
    const SourceTree tree(absolute_normalized(input_dir));
    return scan_images(tree, output_dir, allowed_extensions, cancel_flag, channel, system_folders);
}

} // namespace pelmora
