/*
 * Turns path texts, spelled as the root's own path plus what lies below it, into handles reached
 * from the one open root. The text is first checked against `root_text_`, then only the part after
 * it is opened, relative to `root_`. `open_source` and `open_regular` go through `folder_of`,
 * which shares recently opened folders between threads under `mutex_`; `open_folder` and
 * `read_sizes` bypass that store.
 */
#include "source_tree.hpp"

#include <algorithm>
#include <optional>

namespace pelmora {

namespace fs = std::filesystem;

namespace {

constexpr PathChar kSeparator = fs::path::preferred_separator;

/// A root's reference and its open folder count as a folder of the tree
/// too, though nothing frees them before the tree goes.
std::shared_ptr<const platform::OpenFile> borrowed(const platform::OpenFile& folder)
{
    // Shares ownership of nothing: the pointer is non-null, so callers' `!folder` tests pass, yet
    // dropping the last copy closes nothing. It must not outlive the tree.
    return {std::shared_ptr<void>(), &folder};
}

} // namespace

SourceTree::SourceTree(fs::path root) : path_(std::move(root)), root_text_(path_.native())
{
    // `folder_of` expects a separator right after this text, so none may stay at its end: "/in/"
    // becomes "/in", and "/" becomes empty, which still matches "/a.jpg" with its cut at 0.
    while (!root_text_.empty() && root_text_.back() == kSeparator) {
        root_text_.pop_back();
    }
    root_ = platform::open_folder(path_, open_error_);
}

// The name returned is a view into `source`, whose text must outlive it.
std::pair<SourceTree::Folder, PathView> SourceTree::folder_of(PathView source, std::error_code& ec) const
{
    ec.clear();
    const std::size_t cut = source.rfind(kSeparator);
    // A shared prefix is not enough: with root "/in", "/input/a.jpg" starts with it but has 'p' at
    // index 3 instead of a separator, and is refused. The root's own path is refused too, its last
    // separator lying before the root text ends.
    if (!root_.is_open() || cut == PathView::npos || !source.starts_with(root_text_) ||
        (cut > root_text_.size() && source[root_text_.size()] != kSeparator) || cut < root_text_.size()) {
        ec = open_error_ ? open_error_ : std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    const PathView name = source.substr(cut + 1);
    if (cut == root_text_.size()) {
        return {borrowed(root_), name};
    }
    const PathView folder = source.substr(0, cut);
    const auto find_recent = [this, folder]() -> Folder {
        const auto found = std::find_if(recent_.rbegin(), recent_.rend(),
                                        [folder](const auto& entry) { return entry.first == folder; });
        return found != recent_.rend() ? found->second : nullptr;
    };
    {
        const std::lock_guard lock(mutex_);
        if (Folder found = find_recent()) {
            return {std::move(found), name};
        }
    }
    // Opened without the lock: a slow drive holds only this copy.
    const PathView relative = folder.substr(root_text_.size() + 1);
    auto opened = std::make_shared<const platform::OpenFile>(platform::open_folder_below(root_, relative, ec));
    if (ec) {
        return {};
    }
    const std::lock_guard lock(mutex_);
    // Another copy of the same folder may have opened it meanwhile.
    if (Folder found = find_recent()) {
        return {std::move(found), name};
    }
    // The key is a copy, since `folder` only views the caller's text.
    recent_.emplace_back(PathString(folder), opened);
    // The entry added first goes, however recently it was used. A caller still holding that folder
    // keeps it open through its own pointer.
    if (recent_.size() > kRecentFolders) {
        recent_.pop_front();
    }
    return {std::move(opened), name};
}

platform::OpenFile SourceTree::open_source(PathView source, platform::SourceInfo& info,
                                           platform::SourceProblem& problem, std::error_code& ec) const
{
    const auto [folder, name] = folder_of(source, ec);
    if (!folder) {
        problem = ec == std::errc::not_a_directory || ec == std::errc::no_such_file_or_directory
                      ? platform::SourceProblem::Missing
                      : platform::SourceProblem::Failed;
        return {};
    }
    return platform::open_source(*folder, name, info, problem, ec);
}

platform::OpenFile SourceTree::open_folder(PathView folder, std::error_code& ec) const
{
    ec.clear();
    if (!root_.is_open() || !folder.starts_with(root_text_) ||
        (folder.size() > root_text_.size() && folder[root_text_.size()] != kSeparator)) {
        ec = open_error_ ? open_error_ : std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    const PathView relative = folder.size() > root_text_.size() ? folder.substr(root_text_.size() + 1) : PathView{};
    return platform::open_folder_below(root_, relative, ec);
}

platform::OpenFile SourceTree::open_regular(PathView source, platform::FileFacts& facts, std::error_code& ec) const
{
    const auto [folder, name] = folder_of(source, ec);
    if (!folder) {
        return {};
    }
    return platform::open_regular_for_reading(*folder, name, facts, ec);
}

void SourceTree::read_sizes(ImageList& images, const CancelFlag& cancel_flag) const
{
    // Files come folder by folder: each folder is opened once for its
    // files, apart from the folders the copies share.
    platform::OpenFile folder;
    // Empty at first, so the first file always opens its folder. A failed open is remembered as
    // well: the folder is not retried for its following files, which get 0.
    std::optional<ImageList::FolderIndex> opened;
    for (std::size_t index = 0; index < images.size() && !cancel_flag.is_set(); ++index) {
        const ImageList::FolderIndex at = images.folder_index(index);
        if (at != opened) {
            std::error_code ec;
            folder = open_folder(images.folder(at), ec);
            opened = at;
        }
        images.set_size(index,
                        folder.is_open() ? platform::regular_size_below(folder, images.name(index)).value_or(0) : 0);
    }
}

} // namespace pelmora
