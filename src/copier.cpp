#include "copier.hpp"

#include "errors.hpp"
#include "platform/fs.hpp"

#include <array>
#include <fmt/format.h>
#include <random>
#include <utility>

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

    /// Walks the candidate names in order, skipping those in the set, and
    /// offers each other one to `hand_out(path)`: true when the name is
    /// handed out there (free, or its use failed), false when the folder
    /// holds it already.
    template <typename HandOut>
    static TargetChoice choose(const fs::path& output_dir, PathView filename, ExistingNames& existing, HandOut hand_out)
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
            if (hand_out(path)) {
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
                if (hand_out(path)) {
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
    return TargetNaming::choose(output_dir, filename, existing_names,
                                [](const PathString& path) { return !platform::name_in_use(path.c_str()); });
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

/// Runs `create(ec)` once, and when the folder it creates in is missing
/// (the output folder deleted during a run) creates `folder` and runs it
/// once more, so the usual copy spends no call on the folder.
template <typename Create>
platform::OpenFile create_in_folder(const fs::path& folder, std::error_code& ec, Create create)
{
    platform::OpenFile file = create(ec);
    if (ec == std::errc::no_such_file_or_directory) {
        fs::create_directories(folder, ec);
        if (ec) {
            return file;
        }
        file = create(ec);
    }
    return file;
}

struct TemporaryFile {
    fs::path path;
    platform::OpenFile file;
};

/// Creates the temporary file ".tmp_{uuid hex}_{name}" in `folder`. A file
/// system that keeps names shorter than most (eCryptfs, for one) refuses
/// the long form, and gets the short one instead.
TemporaryFile create_temporary(const fs::path& folder, PathView name)
{
    const std::string hex = new_uuid_hex();
    const PathString long_name = temporary_name_for(hex, name);
    TemporaryFile temporary{folder / long_name, {}};
    std::error_code ec;
    const auto create_at = [&temporary](std::error_code& error) {
        return platform::create_exclusive(temporary.path, error);
    };
    temporary.file = create_in_folder(folder, ec, create_at);
    if (ec == std::errc::filename_too_long) {
        const PathString short_name = short_temporary_name(hex);
        if (short_name.size() < long_name.size()) {
            temporary.path = folder / short_name;
            temporary.file = create_in_folder(folder, ec, create_at);
        }
    }
    throw_if(ec);
    return temporary;
}

} // namespace

/// The steps of one copy, which reach into `PendingCopy`.
struct CopySteps {
    static PendingCopy prepare(const fs::path& src_path, const SourceTree* tree, const fs::path& output_dir,
                               PathView name, bool unnamed_allowed)
    {
        std::error_code ec;
        PendingCopy copy;
        platform::SourceProblem problem = platform::SourceProblem::None;
        platform::OpenFile source = tree != nullptr ? tree->open_source(src_path.native(), copy.info_, problem, ec)
                                                    : platform::open_source(src_path, copy.info_, problem, ec);
        if (problem == platform::SourceProblem::Missing) {
            throw_missing_source(src_path);
        }
        if (problem == platform::SourceProblem::NotRegular) {
            // A pipe would hold the run, a device would copy as an empty or
            // endless file: neither is an image.
            throw FileError(FailureKind::Other, "일반 파일이 아닙니다");
        }
        throw_if(ec);
        if (copy.info_.is_directory) {
            throw FileError(std::make_error_code(std::errc::is_a_directory));
        }
        copy.source_ = src_path;
        copy.tree_ = tree;

        if (unnamed_allowed) {
            copy.file_ = create_in_folder(output_dir, ec, [&output_dir](std::error_code& error) {
                return platform::create_unnamed(output_dir, error);
            });
            throw_if(ec);
        }
        if (!copy.file_.is_open()) {
            TemporaryFile temporary = create_temporary(output_dir, name);
            copy.temporary_path_ = std::move(temporary.path);
            copy.file_ = std::move(temporary.file);
        }

        copy.size_ = platform::copy_data(source, copy.info_, copy.file_, ec);
        throw_if(ec);
        platform::set_metadata(copy.file_, copy.info_, ec);
        throw_if(ec);
        if (copy.has_temporary_name()) {
            // A late write failure shows at the close, before any final name
            // is given; an unnamed file stays open until it is linked.
            copy.file_.close(ec);
            throw_if(ec);
        }
        return copy;
    }

    /// Gives `copy` the name `target`: `ec` tells "file exists" when the
    /// name is taken.
    static void publish_as(PendingCopy& copy, const fs::path& output_dir, const fs::path& target, std::error_code& ec)
    {
        if (!copy.has_temporary_name()) {
            platform::link_unnamed(copy.file_, target, ec);
            if (ec == std::errc::no_such_file_or_directory) {
                fs::create_directories(output_dir, ec);
                if (!ec) {
                    platform::link_unnamed(copy.file_, target, ec);
                }
            }
            if (ec == std::errc::operation_not_supported) {
                // The file cannot be named here after all: the copy is made
                // again the way that works everywhere.
                copy = prepare(copy.source_, copy.tree_, output_dir, target.filename().native(), false);
            } else {
                if (!ec) {
                    close_named(copy, target, ec);
                }
                return;
            }
        }
        platform::rename_no_replace(copy.temporary_path_, target, copy.info_, ec);
        if (!ec) {
            copy.temporary_path_.clear();
        }
    }

    /// Closes the unnamed file once it has its name. A close that reports a
    /// late write failure takes the name away again: no final name holds a
    /// copy that may be incomplete.
    static void close_named(PendingCopy& copy, const fs::path& target, std::error_code& ec)
    {
        copy.file_.close(ec);
        if (ec) {
            platform::remove_quietly(target);
        }
    }
};

PendingCopy::~PendingCopy()
{
    if (has_temporary_name()) {
        file_.close_quietly();
        platform::remove_quietly(temporary_path_);
    }
}

PendingCopy::PendingCopy(PendingCopy&& other) noexcept
    : source_(std::move(other.source_)), tree_(other.tree_), temporary_path_(std::exchange(other.temporary_path_, {})),
      file_(std::move(other.file_)), info_(other.info_), size_(other.size_)
{
}

PendingCopy& PendingCopy::operator=(PendingCopy&& other) noexcept
{
    if (this != &other) {
        if (has_temporary_name()) {
            file_.close_quietly();
            platform::remove_quietly(temporary_path_);
        }
        source_ = std::move(other.source_);
        tree_ = other.tree_;
        temporary_path_ = std::exchange(other.temporary_path_, {});
        file_ = std::move(other.file_);
        info_ = other.info_;
        size_ = other.size_;
    }
    return *this;
}

PendingCopy prepare_copy(const fs::path& src_path, const fs::path& output_dir, PathView name, const SourceTree* tree)
{
    return CopySteps::prepare(src_path, tree, output_dir, name, true);
}

TargetChoice publish_copy(PendingCopy& copy, const fs::path& output_dir, PathView filename,
                          ExistingNames& existing_names)
{
    std::error_code failure;
    TargetChoice choice = TargetNaming::choose(output_dir, filename, existing_names, [&](const PathString& path) {
        std::error_code ec;
        CopySteps::publish_as(copy, output_dir, fs::path(path), ec);
        if (ec == std::errc::file_exists) {
            return false;
        }
        failure = ec;
        return true;
    });
    throw_if(failure);
    return choice;
}

std::uint64_t copy_file_safely(const fs::path& src_path, const fs::path& target_path, const CancelFlag& cancel_flag)
{
    const fs::path output_dir = target_path.parent_path();
    PendingCopy copy = prepare_copy(src_path, output_dir, target_path.filename().native());
    if (cancel_flag.is_set()) {
        throw CopyCancelled();
    }
    std::error_code ec;
    CopySteps::publish_as(copy, output_dir, target_path, ec);
    throw_if(ec);
    return copy.size();
}

} // namespace pelmora
