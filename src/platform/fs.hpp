#pragma once
// The platform layer: everything that differs between Windows and POSIX
// file systems. One implementation file per platform, chosen by CMake.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace pelmora::platform {

using PathString = std::filesystem::path::string_type;
using PathChar = std::filesystem::path::value_type;
using PathView = std::basic_string_view<PathChar>;

/// A path from UTF-8 text typed by the user, never through a narrow code page.
std::filesystem::path path_from_utf8(std::string_view utf8);

/// The path's text as UTF-8 for messages and comparison keys. On POSIX these
/// are the path's own bytes, which need not be valid UTF-8; on Windows a
/// lone surrogate is kept in its generalised UTF-8 form, so no two names
/// share a text.
std::string to_utf8(PathView native);

/// Windows marks junctions and other reparse points with this attribute bit.
inline constexpr std::uint32_t REPARSE_POINT_ATTRIBUTE = 0x400;

enum class EntryType : std::uint8_t {
    Unknown,   ///< the kind could not be told; the entry is skipped
    Directory, ///< a folder itself, links not followed (a junction included)
    Regular,
    Symlink,   ///< a symbolic link to anything; never a folder entry
    Other,
};

struct DirEntry {
    PathString name;
    EntryType type = EntryType::Unknown;
    bool is_symlink = false;       ///< for folder entries: a Windows directory symlink
    std::uint32_t attributes = 0;  ///< 0 where the platform keeps none
};

/// One open directory listing; entries come in the platform's order, with
/// their kind read from the listing itself wherever the platform reports it.
/// Closed on destruction, or earlier by `close`.
class DirectoryListing {
public:
    DirectoryListing() = default;
    ~DirectoryListing() { close(); }
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    /// Opens `dir`; on failure `ec` is set and the listing stays closed.
    void open(const std::filesystem::path& dir, std::error_code& ec);

    /// Reads the next entry ("." and ".." left out). Returns false at the
    /// end of the listing, and on failure with `ec` set.
    bool next(DirEntry& entry, std::error_code& ec);

    void close() noexcept;

private:
    std::filesystem::path dir_;
    void* handle_ = nullptr;
    bool first_pending_ = false; // Windows: the first entry comes with the open
    void* find_data_ = nullptr;
};

} // namespace pelmora::platform
