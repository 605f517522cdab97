#pragma once
// The input folder of a run, held open from the scan to the last copy.

#include "cancel_flag.hpp"
#include "fs.hpp"
#include "image_list.hpp"
#include "paths.hpp"

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace pelmora {

/// The input folder of a run, opened once (links followed: the user chose
/// it) and held open from the scan to the last copy. The scan descends from
/// it and every source is opened through it, through real folders of the
/// tree only: a folder that is swapped for a link during the run is never
/// entered, whatever the link leads to. A link to a file is still followed,
/// as every link to a file in the tree is.
class SourceTree {
public:
    /// Opens `root`, an absolute and normalised path; a failure is kept for
    /// `open_error`.
    explicit SourceTree(std::filesystem::path root);

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    /// The open root; closed when it could not be opened.
    [[nodiscard]] const platform::OpenFile& root() const noexcept { return root_; }
    [[nodiscard]] const std::error_code& open_error() const noexcept { return open_error_; }

    /// `platform::open_source` for `source`, a file below the root named as
    /// the scan names it (the root's path, the folders below it, the name).
    /// A folder on the way that is not a real folder of the tree (any more)
    /// counts as `SourceProblem::Missing`. Safe to call from several threads.
    platform::OpenFile open_source(PathView source, platform::SourceInfo& info, platform::SourceProblem& problem,
                                   std::error_code& ec) const;

    /// Opens `folder`, the root or a folder below it named as the scan names
    /// it, through real folders only, as the sources are reached; not kept
    /// for the next sources.
    platform::OpenFile open_folder(PathView folder, std::error_code& ec) const;

    /// `platform::open_regular_for_reading` for `source`, reached the same way.
    platform::OpenFile open_regular(PathView source, platform::FileFacts& facts, std::error_code& ec) const;

    /// Reads the size of every file of `images` once, through the real
    /// folders of the tree as the copies open them (a link to a file
    /// followed) but without opening any file, into the list: what a run
    /// needs to tell the space its copies take before it writes anything. A
    /// file that cannot be read counts 0 bytes; its copy tells why. The
    /// folders opened here are not kept for the copies, which open each
    /// folder again when its turn comes. Stops at a cancellation, the rest
    /// left at 0.
    void read_sizes(ImageList& images, const CancelFlag& cancel_flag) const;

    /// How many folders stay open for the next sources: files come folder by
    /// folder, and several are copied at once.
    static constexpr std::size_t kRecentFolders = 16;

private:
    using Folder = std::shared_ptr<const platform::OpenFile>;

    /// The folder that holds `source`, opened below the root, and the name
    /// of `source` in it; no folder (with `ec` set) when it cannot be reached.
    std::pair<Folder, PathView> folder_of(PathView source, std::error_code& ec) const;

    std::filesystem::path path_;
    PathString root_text_; ///< the root's path without a separator at its end
    platform::OpenFile root_;
    std::error_code open_error_;
    mutable std::mutex mutex_;
    mutable std::deque<std::pair<PathString, Folder>> recent_; ///< newest last
};

} // namespace pelmora
