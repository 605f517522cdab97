#pragma once
// Target naming and the safe copy of one file into the output folder.

#include "cancel_flag.hpp"
#include "paths.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace pelmora {

/// The lower-cased names that count as taken in the output folder during
/// one run. Names only ever join it.
class ExistingNames {
public:
    [[nodiscard]] bool contains(const std::string& key) const { return names_.count(key) != 0; }
    void insert(std::string key) { names_.insert(std::move(key)); }
    [[nodiscard]] std::size_t size() const noexcept { return names_.size(); }
    /// Room for `count` names, so a large run does not rehash as it goes.
    void reserve(std::size_t count) { names_.reserve(count); }

private:
    friend struct TargetNaming;
    std::unordered_set<std::string> names_;
    /// Per lower-cased stem and extension: every counter below this one is
    /// known to be in `names_`, so the search for a free number may start
    /// here and still fill the first gap.
    std::unordered_map<std::string, std::uint64_t> first_unchecked_counter_;
};

struct TargetChoice {
    std::filesystem::path target_path;
    bool is_renamed = false;
};

/// Chooses the name under which `filename` is stored in `output_dir`: its
/// own name when free, else the first free "{stem}_{NNN}{extension}". A name
/// is taken when it is in `existing_names` or the folder holds an entry of
/// that name (a dangling link included). The chosen name joins
/// `existing_names`. Creates nothing.
TargetChoice get_unique_target_path(const std::filesystem::path& output_dir, PathView filename,
                                    ExistingNames& existing_names);

/// Raised by `copy_file_safely` when the run was cancelled during the data
/// copy; its temporary file has been removed.
class CopyCancelled : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "copy cancelled"; }
};

/// Copies `src_path` (a link is followed) to a temporary file beside
/// `target_path`, carrying the permission bits and the access and
/// modification times, then moves it to `target_path` in one step that
/// never replaces an existing file. Returns the number of bytes copied.
///
/// Throws `FileError`: with "원본 파일이 존재하지 않습니다: {src_path}" when
/// the source is missing, otherwise with the platform's description. Throws
/// `CopyCancelled` when `cancel_flag` is set once the data is copied. On
/// every failure the temporary file is removed (a failed removal is ignored).
std::uint64_t copy_file_safely(const std::filesystem::path& src_path, const std::filesystem::path& target_path,
                               const CancelFlag& cancel_flag);

/// 32 lower-case hex digits of a random version-4 UUID.
std::string new_uuid_hex();

/// ".tmp_{uuid hex}_{target name}": where a copy is written before its
/// rename. When that would pass the longest name a folder entry may have
/// (a target name of more than 217 bytes on Linux), ".tmp_{uuid hex}" alone.
PathString temporary_name(PathView target_name);

} // namespace pelmora
