#pragma once
// The files a scan found, in the order found, stored compactly: each folder
// once, each file as its name and its folder's number. A scan of a million
// files then costs tens of megabytes instead of a heap block per path, and
// the scan touches far fewer fresh pages. It also keeps the number of
// folders the scan could not read, which the run's summary reports, and,
// once they have been read after the scan, the size of each file: what the
// run's progress in bytes counts, and what the copying will need in all.

#include "models.hpp"
#include "paths.hpp"

#include <cstdint>
#include <iterator>
#include <vector>

namespace pelmora {

class ImageList {
public:
    using FolderIndex = std::uint32_t;

    /// Remembers `folder` and returns the number by which files refer to it.
    FolderIndex add_folder(PathString folder)
    {
        folders_.push_back(std::move(folder));
        return static_cast<FolderIndex>(folders_.size() - 1);
    }

    /// Appends the file `name` in folder `folder`.
    void add_file(FolderIndex folder, PathView name)
    {
        entries_.push_back(Entry{names_.size(), static_cast<std::uint32_t>(name.size()), folder, 0});
        names_.append(name);
    }

    /// Counts a folder that could not be read to its end, or an entry of
    /// one that could not be looked at.
    void add_unreadable_folder() noexcept { ++unreadable_folders_; }

    /// What the scan left out on purpose, for it to count.
    [[nodiscard]] LeftOut& left_out() noexcept { return left_out_; }
    [[nodiscard]] const LeftOut& left_out() const noexcept { return left_out_; }

    void clear() noexcept
    {
        folders_.clear();
        names_.clear();
        entries_.clear();
        unreadable_folders_ = 0;
        left_out_ = LeftOut{};
        total_file_size_ = 0;
    }

    /// Records the size in bytes of file `index`, read once after the scan
    /// (the scan itself reads none; 0 until then, and for a file whose size
    /// could not be read): an estimate only, since a file may change
    /// before it is copied.
    void set_size(std::size_t index, std::uint64_t size) noexcept
    {
        total_file_size_ += size - entries_[index].size;
        entries_[index].size = size;
    }
    [[nodiscard]] std::uint64_t size_of(std::size_t index) const noexcept { return entries_[index].size; }
    /// The sizes of all the files together.
    [[nodiscard]] std::uint64_t total_file_size() const noexcept { return total_file_size_; }

    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
    [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
    [[nodiscard]] std::int64_t unreadable_folder_count() const noexcept { return unreadable_folders_; }

    /// The folder of file `index`, by its number and as a path; its name.
    [[nodiscard]] FolderIndex folder_index(std::size_t index) const noexcept { return entries_[index].folder; }
    [[nodiscard]] const PathString& folder(FolderIndex folder) const noexcept { return folders_[folder]; }
    [[nodiscard]] PathView name(std::size_t index) const noexcept
    {
        const Entry& entry = entries_[index];
        return PathView(names_).substr(entry.name_offset, entry.name_length);
    }

    /// The absolute path of file `index`: its folder, a separator, its name.
    [[nodiscard]] PathString path(std::size_t index) const
    {
        const Entry& entry = entries_[index];
        const PathString& folder = folders_[entry.folder];
        PathString result;
        result.reserve(folder.size() + 1 + entry.name_length);
        result.append(folder);
        if (result.empty() || result.back() != std::filesystem::path::preferred_separator) {
            result.push_back(std::filesystem::path::preferred_separator);
        }
        result.append(names_, entry.name_offset, entry.name_length);
        return result;
    }

    /// Iterates the paths in order; each is built when it is read.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = PathString;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = PathString;

        const_iterator(const ImageList* list, std::size_t index) : list_(list), index_(index) {}
        PathString operator*() const { return list_->path(index_); }
        const_iterator& operator++()
        {
            ++index_;
            return *this;
        }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;

    private:
        const ImageList* list_;
        std::size_t index_;
    };

    [[nodiscard]] const_iterator begin() const { return {this, 0}; }
    [[nodiscard]] const_iterator end() const { return {this, entries_.size()}; }

private:
    struct Entry {
        std::size_t name_offset;
        std::uint32_t name_length;
        FolderIndex folder;
        std::uint64_t size;
    };
    std::vector<PathString> folders_;
    PathString names_;
    std::vector<Entry> entries_;
    std::int64_t unreadable_folders_ = 0;
    LeftOut left_out_;
    std::uint64_t total_file_size_ = 0;
};

} // namespace pelmora
