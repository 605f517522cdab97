#include "copier.hpp"

#include "errors.hpp"
#include "platform/fs.hpp"

#include <array>
#include <fmt/format.h>
#include <random>

namespace pelmora {

namespace fs = std::filesystem;

struct TargetNaming {
    /// The numbered name with the counter written as at least three digits.
    static PathString numbered_name(PathView stem, std::uint64_t counter, PathView extension)
    {
        const std::string digits = fmt::format("_{:03d}", counter);
        PathString name;
        name.reserve(stem.size() + digits.size() + extension.size());
        name.append(stem);
        name.append(digits.begin(), digits.end());
        name.append(extension);
        return name;
    }

    /// The counters of one stem and extension share an entry whatever their
    /// letter case: a candidate's key is the lower-cased stem, the number
    /// and the lower-cased extension (the "_" and the digits end any word,
    /// so lower-casing the whole name gives the same text).
    static std::string counter_key(PathView stem, PathView extension)
    {
        std::string key = comparison_key(stem);
        key.push_back('/'); // cannot occur in a name
        key += comparison_key(extension);
        return key;
    }

    static TargetChoice choose(const fs::path& output_dir, PathView filename, ExistingNames& existing)
    {
        // Candidate paths are put together as text: a path object would
        // parse its components for every name tried.
        PathString folder = output_dir.native();
        if (!folder.empty() && folder.back() != fs::path::preferred_separator) {
            folder.push_back(fs::path::preferred_separator);
        }
        const auto in_folder = [&folder](PathView name) {
            PathString path;
            path.reserve(folder.size() + name.size());
            path.append(folder).append(name);
            return path;
        };

        std::string own_key = comparison_key(filename);
        if (!existing.contains(own_key)) {
            PathString path = in_folder(filename);
            if (!platform::name_in_use(path.c_str())) {
                existing.insert(std::move(own_key));
                return {fs::path(std::move(path)), false};
            }
        }

        const PathView stem = stem_of(filename);
        const PathView extension = extension_of(filename);
        // Every counter below `first_unchecked` names a key already in the
        // set, which only grows during a run; skipping them gives exactly
        // the result of a search from 1. Names merely found on disk do not
        // move it, so a gap in the set is still filled first.
        std::uint64_t& first_unchecked =
            existing.first_unchecked_counter_.try_emplace(counter_key(stem, extension), std::uint64_t{1}).first->second;
        for (std::uint64_t counter = first_unchecked;; ++counter) {
            PathString candidate = numbered_name(stem, counter, extension);
            std::string key = comparison_key(candidate);
            const bool in_set = existing.contains(key);
            if (!in_set) {
                PathString path = in_folder(candidate);
                if (!platform::name_in_use(path.c_str())) {
                    if (counter == first_unchecked) {
                        ++first_unchecked;
                    }
                    existing.insert(std::move(key));
                    return {fs::path(std::move(path)), true};
                }
            }
            if (in_set && counter == first_unchecked) {
                ++first_unchecked;
            }
        }
    }
};

TargetChoice get_unique_target_path(const fs::path& output_dir, PathView filename, ExistingNames& existing_names)
{
    return TargetNaming::choose(output_dir, filename, existing_names);
}

std::string new_uuid_hex()
{
    // Seeded once per thread from the system's randomness, not a device
    // opened for every copy.
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    std::array<unsigned char, 16> bytes{};
    for (std::size_t half = 0; half < 2; ++half) {
        std::uint64_t value = generator();
        for (std::size_t i = 0; i < 8; ++i) {
            bytes[half * 8 + i] = static_cast<unsigned char>(value & 0xFFU);
            value >>= 8U;
        }
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0FU) | 0x40U); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3FU) | 0x80U); // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(32);
    for (const unsigned char byte : bytes) {
        hex.push_back(kHex[byte >> 4U]);
        hex.push_back(kHex[byte & 0x0FU]);
    }
    return hex;
}

namespace {

/// ".tmp_{uuid hex}": the whole temporary name when the target's name
/// leaves no room behind it.
PathString short_temporary_name(const std::string& hex)
{
    const std::string name = ".tmp_" + hex;
    return {name.begin(), name.end()};
}

/// ".tmp_{uuid hex}_{target name}", which tells whose copy it is, unless
/// that would pass the longest name a folder entry may have.
PathString temporary_name_for(const std::string& hex, PathView target_name)
{
    PathString name = short_temporary_name(hex);
    if (name.size() + 1 + target_name.size() <= platform::kMaxNameLength) {
        name.push_back('_');
        name.append(target_name);
    }
    return name;
}

} // namespace

PathString temporary_name(PathView target_name)
{
    return temporary_name_for(new_uuid_hex(), target_name);
}

namespace {

[[noreturn]] void throw_missing_source(const fs::path& src_path)
{
    throw FileError(FailureKind::Other, "원본 파일이 존재하지 않습니다: " + display_text(src_path));
}

void throw_if(const std::error_code& ec)
{
    if (ec) {
        throw FileError(ec);
    }
}

/// Creates `path` for writing; only when its folder is missing (the output
/// folder deleted during a run) is the folder created and the file tried
/// once more, so the usual copy spends no call on the folder.
platform::OpenFile create_in_folder(const fs::path& path, std::error_code& ec)
{
    platform::OpenFile file = platform::create_exclusive(path, ec);
    if (ec == std::errc::no_such_file_or_directory) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) {
            return file;
        }
        file = platform::create_exclusive(path, ec);
    }
    return file;
}

struct TemporaryFile {
    fs::path path;
    platform::OpenFile file;
};

/// Creates the temporary file beside `target_path`. A file system that
/// keeps names shorter than most (eCryptfs, for one) refuses the long form,
/// and gets the short one instead.
TemporaryFile create_temporary(const fs::path& target_path)
{
    const std::string hex = new_uuid_hex();
    const fs::path folder = target_path.parent_path();
    const PathString name = temporary_name_for(hex, target_path.filename().native());
    TemporaryFile temporary{folder / name, {}};
    std::error_code ec;
    temporary.file = create_in_folder(temporary.path, ec);
    if (ec == std::errc::filename_too_long) {
        const PathString short_name = short_temporary_name(hex);
        if (short_name.size() < name.size()) {
            temporary.path = folder / short_name;
            temporary.file = create_in_folder(temporary.path, ec);
        }
    }
    throw_if(ec);
    return temporary;
}

/// Removes the temporary file when the copy does not reach its rename.
class TemporaryFileGuard {
public:
    explicit TemporaryFileGuard(fs::path path) : path_(std::move(path)) {}
    ~TemporaryFileGuard()
    {
        if (armed_) {
            platform::remove_quietly(path_);
        }
    }
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;

    /// Removes the file now; a failed removal is tried again on the way out.
    void remove_now() { armed_ = !platform::remove_quietly(path_); }
    void dismiss() noexcept { armed_ = false; }

private:
    fs::path path_;
    bool armed_ = true;
};

} // namespace

std::uint64_t copy_file_safely(const fs::path& src_path, const fs::path& target_path, const CancelFlag& cancel_flag)
{
    std::error_code ec;
    platform::SourceInfo info;
    platform::SourceProblem problem = platform::SourceProblem::None;
    platform::OpenFile source = platform::open_source(src_path, info, problem, ec);
    if (problem == platform::SourceProblem::Missing) {
        throw_missing_source(src_path);
    }
    if (problem == platform::SourceProblem::NotRegular) {
        // A pipe would hold the run, a device would copy as an empty or
        // endless file: neither is an image.
        throw FileError(FailureKind::Other, "일반 파일이 아닙니다");
    }
    throw_if(ec);
    if (info.is_directory) {
        throw FileError(std::make_error_code(std::errc::is_a_directory));
    }

    TemporaryFile temporary = create_temporary(target_path);
    TemporaryFileGuard guard(temporary.path);

    const std::uint64_t copied = platform::copy_data(source, info, temporary.file, ec);
    throw_if(ec);
    platform::set_metadata(temporary.file, info, ec);
    throw_if(ec);
    temporary.file.close(ec);
    throw_if(ec);
    source.close_quietly();

    if (cancel_flag.is_set()) {
        guard.remove_now();
        throw CopyCancelled();
    }

    platform::rename_no_replace(temporary.path, target_path, info, ec);
    throw_if(ec);
    guard.dismiss();
    return copied;
}

} // namespace pelmora
