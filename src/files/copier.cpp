#include "copier.hpp"

#include "errors.hpp"
#include "fs.hpp"
#include "messages.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

namespace pelmora {

namespace fs = std::filesystem;

namespace {

/// The characters Windows refuses in a name, besides the control characters.
constexpr std::string_view kRefusedByWindows = "<>:\"/\\|?*";

bool refused_by_windows(PathChar c) noexcept
{
    const auto code = static_cast<std::make_unsigned_t<PathChar>>(c);
    return code < 0x20 || (code < 0x80 && kRefusedByWindows.find(static_cast<char>(code)) != std::string_view::npos);
}

} // namespace

bool is_device_name(PathView name)
{
    PathView device = name.substr(0, name.find(PathChar('.')));
    while (!device.empty() && device.back() == PathChar(' ')) {
        device.remove_suffix(1);
    }
    std::string text = platform::to_utf8(device);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (text == "con" || text == "prn" || text == "aux" || text == "nul") {
        return true;
    }
    if (!text.starts_with("com") && !text.starts_with("lpt")) {
        return false;
    }
    const std::string_view number = std::string_view(text).substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\u00B9" || number == "\u00B2" ||
           number == "\u00B3";
}

PathString windows_name(PathView name)
{
    PathString usable(name);
    std::replace_if(usable.begin(), usable.end(), refused_by_windows, PathChar('_'));
    for (auto c = usable.rbegin(); c != usable.rend() && (*c == PathChar('.') || *c == PathChar(' ')); ++c) {
        *c = PathChar('_');
    }
    // A number goes before the extension: after the first of several dots
    // it leaves the device name as it is.
    const std::size_t first_dot = usable.find(PathChar('.'));
    if (is_device_name(usable) && first_dot != extension_start(PathView(usable))) {
        usable.insert(first_dot, 1, PathChar('_'));
    }
    return usable;
}

struct TargetNaming {
    /// What offering a name found.
    enum class Offer : std::uint8_t {
        Given,   ///< the name is handed out: it was free, or its use failed
        Taken,   ///< the folder holds the name already
        TooLong, ///< the folder refused the name as too long
    };

    /// The numbered name with the counter written as at least three
    /// digits, the stem cut short where the whole would not fit `limit`.
    static PathString numbered_name(PathView stem, std::uint64_t counter, PathView extension,
                                    const platform::NameLimit& limit)
    {
        const std::string digits = fmt::format("_{:03d}", counter);
        PathString tail(digits.begin(), digits.end());
        tail.append(extension);
        PathString name;
        name.reserve(stem.size() + tail.size());
        name.append(stem);
        name.append(tail);
        if (!fits_name_limit(name, limit)) {
            const auto room = [](std::size_t limit_units, std::size_t used) {
                return limit_units > used ? limit_units - used : 0;
            };
            const std::size_t kept =
                grapheme_prefix(stem, {room(limit.units, tail.size()), room(limit.utf16_units, utf16_units(tail))});
            name.erase(kept, stem.size() - kept);
        }
        return name;
    }

    /// The counters of one stem and extension share an entry whatever their
    /// letter case and Unicode form: a candidate's key is the stem's key,
    /// the number and the extension's key (the "_" and the digits end any
    /// word and compose with nothing, so the key of the whole name is the
    /// same text).
    static std::string counter_key(PathView stem, PathView extension)
    {
        std::string key = name_key(stem);
        key.push_back('/'); // cannot occur in a name
        key += name_key(extension);
        return key;
    }

    /// Walks the candidate names in order, each cut short to fit the
    /// folder's limit, skips those in the set, and offers each other one to
    /// `hand_out(name)`. A name the folder refuses as too long lowers its
    /// limit and the walk starts again. Nothing when no name the folder
    /// would take can be made.
    template <typename HandOut>
    static std::optional<TargetChoice> choose(const platform::OutputFolder& folder, PathView filename,
                                              ExistingNames& existing, HandOut hand_out)
    {
        // Where Windows reads the drive, a name it cannot open is never
        // used: the name the file would keep is one it can.
        const bool windows = folder.keeps_windows_names();
        const PathString usable = windows ? windows_name(filename) : PathString();
        const PathView name = windows ? PathView(usable) : filename;
        std::size_t shortest_refused = std::numeric_limits<std::size_t>::max();
        for (;;) {
            PathString refused;
            std::optional<TargetChoice> choice = choose_within(folder, name, windows, existing, hand_out, refused);
            // The walk gives a name or was refused one; a walk under the
            // lowered limit offers a shorter name, or none can be made.
            if (choice || refused.size() >= shortest_refused) {
                if (choice && windows && (name != filename || is_device_name(name))) {
                    choice->is_renamed = true;
                    choice->for_windows = true;
                }
                return choice;
            }
            shortest_refused = refused.size();
            folder.refused_as_too_long(refused);
        }
    }

    /// One walk under the folder's present limit: nothing, with `refused`
    /// set, when the folder refused a name as too long.
    template <typename HandOut>
    static std::optional<TargetChoice> choose_within(const platform::OutputFolder& folder, PathView filename,
                                                     bool windows, ExistingNames& existing, HandOut& hand_out,
                                                     PathString& refused)
    {
        const platform::NameLimit limit = folder.name_limit();
        if (limit != existing.counted_within_) {
            // The candidates of a counter change with the limit.
            existing.first_unchecked_counter_.clear();
            existing.counted_within_ = limit;
        }
        // A name too long for the folder cannot be there, nor be made; a
        // device name counts as taken where Windows reads the drive.
        std::string own_key = name_key(filename);
        if (fits_name_limit(filename, limit) && !existing.contains(own_key) && !(windows && is_device_name(filename))) {
            const Offer offer = hand_out(filename);
            if (offer == Offer::TooLong) {
                refused = filename;
                return std::nullopt;
            }
            // A name the folder holds already stays taken for the rest of
            // the run, in every letter case and form: where the disk tells
            // them apart, its twin would otherwise be handed out later.
            existing.insert(std::move(own_key));
            if (offer == Offer::Given) {
                return TargetChoice{folder.path() / filename, false};
            }
        }

        const PathView stem = stem_of(filename);
        const PathView extension = extension_of(filename);
        // Every counter below `first_unchecked` names a key already in the
        // set, which only grows during a run; skipping them gives exactly
        // the result of a search from 1.
        std::uint64_t& first_unchecked =
            existing.first_unchecked_counter_.try_emplace(counter_key(stem, extension), std::uint64_t{1}).first->second;
        for (std::uint64_t counter = first_unchecked;; ++counter) {
            PathString candidate = numbered_name(stem, counter, extension, limit);
            std::string key = name_key(candidate);
            Offer offer = Offer::Taken;
            if (!existing.contains(key) && !(windows && is_device_name(candidate))) {
                offer = hand_out(candidate);
                if (offer == Offer::TooLong) {
                    refused = std::move(candidate);
                    return std::nullopt;
                }
                existing.insert(std::move(key));
            }
            if (counter == first_unchecked) {
                ++first_unchecked;
            }
            if (offer == Offer::Given) {
                return TargetChoice{folder.path() / candidate, true};
            }
        }
    }
};

TargetChoice get_unique_target_path(const platform::OutputFolder& folder, PathView filename,
                                    ExistingNames& existing_names)
{
    // Looking never finds a name too long: some name is always given.
    return *TargetNaming::choose(folder, filename, existing_names, [&folder](PathView name) {
        return folder.name_in_use(name) ? TargetNaming::Offer::Taken : TargetNaming::Offer::Given;
    });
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

bool is_temporary_name(PathView name) noexcept
{
    constexpr PathChar kPrefix[] = {'.', 't', 'm', 'p', '_'};
    constexpr std::size_t kHexStart = std::size(kPrefix);
    constexpr std::size_t kHexEnd = kHexStart + 32;
    if (name.size() < kHexEnd || name.substr(0, kHexStart) != PathView(kPrefix, kHexStart)) {
        return false;
    }
    for (std::size_t i = kHexStart; i < kHexEnd; ++i) {
        const PathChar c = name[i];
        if (!((c >= PathChar('0') && c <= PathChar('9')) || (c >= PathChar('a') && c <= PathChar('f')))) {
            return false;
        }
    }
    return name.size() == kHexEnd || (name[kHexEnd] == PathChar('_') && name.size() > kHexEnd + 1);
}

namespace {

[[noreturn]] void throw_missing_source(const fs::path& src_path)
{
    throw FileError(FailureKind::Other, messages::source_missing(display_text(src_path)));
}

void throw_if(const std::error_code& ec)
{
    if (ec) {
        throw FileError(ec);
    }
}

/// Where in a copy a failure in the output folder came.
enum class OutputStep : std::uint8_t {
    Adding,  ///< creating a file in the folder, or naming one
    Writing, ///< writing, flushing or closing a file made there
};

/// What a failure of `step` says beyond its file: whether the folder can
/// take any copy after it.
OutputStop stop_after(const std::error_code& ec, OutputStep step, const platform::OutputFolder& folder) noexcept
{
    using platform::DriveTrouble;
    const DriveTrouble trouble = platform::drive_trouble(ec);
    if (trouble == DriveTrouble::NoSpace) {
        return OutputStop::NoSpace;
    }
    if (trouble == DriveTrouble::ReadOnly) {
        return OutputStop::Unwritable;
    }
    if (step == OutputStep::Adding) {
        // A folder that refuses one new name (access denied, a drive gone)
        // refuses every other.
        return trouble == DriveTrouble::None ? OutputStop::None : OutputStop::Unwritable;
    }
    // The data copy reads the source as it writes: a dead mount or an I/O
    // error may be either end's. The output drive itself tells.
    return folder.drive_trouble() == DriveTrouble::None ? OutputStop::None : OutputStop::Unwritable;
}

/// The failure `ec` of `step` in the output folder. One that came because
/// the folder itself has been deleted (the system answers ENOENT or EPERM
/// then) says so. The folder is not made again: it may have been deleted on
/// purpose, and a new one of that name need not be where the user looks for
/// the copies.
FileError output_failure(const std::error_code& ec, const platform::OutputFolder& folder, OutputStep step)
{
    if (folder.is_deleted()) {
        return {FailureKind::Other, messages::output_folder_deleted(display_text(folder.path())),
                OutputStop::FolderDeleted};
    }
    return FileError(ec, stop_after(ec, step, folder));
}

void throw_if(const std::error_code& ec, const platform::OutputFolder& folder, OutputStep step)
{
    if (ec) {
        throw output_failure(ec, folder, step);
    }
}

struct TemporaryFile {
    PathString name;
    platform::OpenFile file;
};

/// Creates the temporary file ".tmp_{uuid hex}_{name}" in `folder`. A file
/// system that keeps names shorter than most (eCryptfs, for one) refuses
/// the long form, and gets the short one instead.
TemporaryFile create_temporary(const platform::OutputFolder& folder, PathView name)
{
    const std::string hex = new_uuid_hex();
    TemporaryFile temporary{temporary_name_for(hex, name), {}};
    std::error_code ec;
    temporary.file = folder.create_exclusive(temporary.name, ec);
    if (ec == std::errc::filename_too_long) {
        PathString short_name = short_temporary_name(hex);
        if (short_name.size() < temporary.name.size()) {
            temporary.name = std::move(short_name);
            temporary.file = folder.create_exclusive(temporary.name, ec);
        }
    }
    throw_if(ec, folder, OutputStep::Adding);
    return temporary;
}

/// `src_path` opened for reading through the real folders of `tree`, or by
/// its path without one.
platform::OpenFile open_source_of(const fs::path& src_path, const SourceTree* tree, platform::SourceInfo& info,
                                  platform::SourceProblem& problem, std::error_code& ec)
{
    return tree != nullptr ? tree->open_source(src_path.native(), info, problem, ec)
                           : platform::open_source(src_path, info, problem, ec);
}

/// The source of a copy, open for reading, with what the copy carries over
/// from it; throws what a copy of it fails with.
platform::OpenFile open_copy_source(const fs::path& src_path, const SourceTree* tree, platform::SourceInfo& info)
{
    std::error_code ec;
    platform::SourceProblem problem = platform::SourceProblem::None;
    platform::OpenFile source = open_source_of(src_path, tree, info, problem, ec);
    if (problem == platform::SourceProblem::Missing) {
        throw_missing_source(src_path);
    }
    if (problem == platform::SourceProblem::NotRegular) {
        // A pipe would hold the run, a device would copy as an empty or
        // endless file: neither is an image.
        throw FileError(FailureKind::Other, std::string(messages::source_not_regular()));
    }
    throw_if(ec);
    if (info.is_directory) {
        throw FileError(std::make_error_code(std::errc::is_a_directory));
    }
    return source;
}

} // namespace

platform::SourceInfo check_source(const fs::path& src_path, const SourceTree* tree)
{
    platform::SourceInfo info;
    open_copy_source(src_path, tree, info);
    return info;
}

/// The steps of one copy, which reach into `PendingCopy`.
struct CopySteps {
    /// Opens the source as every copy does: through the tree when there is
    /// one.
    static PendingCopy prepare(const fs::path& src_path, const SourceTree* tree, const platform::OutputFolder& folder,
                               PathView name, bool unnamed_allowed, CopyFlush flush, CopyCheck check,
                               platform::CopyMeter* meter, const CancelFlag* cancel)
    {
        std::error_code ec;
        PendingCopy copy;
        platform::OpenFile source = open_copy_source(src_path, tree, copy.info_);
        copy.folder_ = &folder;
        copy.source_ = src_path;
        copy.tree_ = tree;
        copy.flush_ = flush;
        copy.check_ = check;
        // An open of a slow source can take long: nothing is made once the
        // run is cancelled.
        throw_if_cancelled(cancel);
        create_file(copy, folder, name, unnamed_allowed);

        CancellableMeter metered{meter, cancel};
        copy.size_ = platform::copy_data(source, copy.info_, copy.file_, ec, cancel != nullptr ? &metered : meter);
        if (ec == std::errc::operation_canceled) {
            throw CopyCancelled();
        }
        throw_if(ec, folder, OutputStep::Writing);
        platform::set_metadata(copy.file_, copy.info_, ec);
        throw_if(ec, folder, OutputStep::Writing);
        if (flush == CopyFlush::EachFile) {
            // With its metadata: a FUSE server may keep the size and times
            // apart from the data.
            platform::flush_file(copy.file_, ec);
            throw_if(ec, folder, OutputStep::Writing);
            copy.flushed_ = true;
        }
        if (flush != CopyFlush::Batched && copy.needs_check()) {
            // On the copy's own thread, while its file is still open. The
            // buffers are lent from one pool for the program's life, not
            // kept per thread: MinGW's runtime can free a thread_local's
            // storage before its destructor runs at the thread's end, which
            // then frees a stray pointer (a crash under Wine).
            static ReadBackPool pool;
            std::unique_ptr<ReadBackBuffers> buffers = pool.take();
            read_back(copy, *buffers, cancel);
            pool.give_back(std::move(buffers));
        }
        if (copy.has_temporary_name() && flush != CopyFlush::Batched) {
            // A late write failure shows at the close, before any final name
            // is given; an unnamed file stays open until it is linked, and a
            // file flushed with its batch until that flush.
            copy.file_.close(ec);
            throw_if(ec, folder, OutputStep::Writing);
        }
        return copy;
    }

    /// The meter of a copy that a cancellation stops: it tells the caller's
    /// meter (if any) and answers whether the copy goes on.
    struct CancellableMeter final : platform::CopyMeter {
        CancellableMeter(platform::CopyMeter* told, const CancelFlag* cancel) noexcept : told_(told), cancel_(cancel) {}
        bool copied(std::uint64_t bytes) noexcept override
        {
            const bool going_on = told_ == nullptr || told_->copied(bytes);
            return going_on && (cancel_ == nullptr || !cancel_->is_set());
        }

    private:
        platform::CopyMeter* told_;
        const CancelFlag* cancel_;
    };

    static void throw_if_cancelled(const CancelFlag* cancel)
    {
        if (cancel != nullptr && cancel->is_set()) {
            throw CopyCancelled();
        }
    }

    /// The file of `copy` in `folder`: one without a name where allowed and
    /// the file system makes one, else a temporary file for `name`.
    static void create_file(PendingCopy& copy, const platform::OutputFolder& folder, PathView name,
                            bool unnamed_allowed)
    {
        std::error_code ec;
        if (unnamed_allowed) {
            copy.file_ = folder.create_unnamed(ec);
            throw_if(ec, folder, OutputStep::Adding);
        }
        if (!copy.file_.is_open()) {
            // Named as the copy would be, where Windows reads the drive.
            const PathString usable = folder.keeps_windows_names() ? windows_name(name) : PathString(name);
            TemporaryFile temporary = create_temporary(folder, usable);
            copy.temporary_name_ = std::move(temporary.name);
            copy.file_ = std::move(temporary.file);
        }
    }

    static void read_back(PendingCopy& copy, const ReadBackBuffers& buffers, const CancelFlag* cancel)
    {
        std::error_code ec;
        bool aligned = false;
        const platform::OpenFile back = platform::reopen_uncached(copy.file_, aligned, ec);
        if (ec) {
            throw CopyCheckError(ec);
        }
        platform::SourceInfo info;
        platform::SourceProblem problem = platform::SourceProblem::None;
        const platform::OpenFile source = open_source_of(copy.source_, copy.tree_, info, problem, ec);
        if (problem == platform::SourceProblem::Missing) {
            throw CopyCheckError(std::make_error_code(std::errc::no_such_file_or_directory));
        }
        if (!source.is_open()) {
            throw CopyCheckError(ec ? ec : std::make_error_code(std::errc::invalid_argument));
        }
        const Comparison comparison = compare_read_back(back, aligned, copy.size_, source, buffers, ec, cancel);
        if (comparison == Comparison::Cancelled) {
            throw CopyCancelled();
        }
        if (comparison == Comparison::Different) {
            throw CopyCheckError(FailureKind::Other, std::string(messages::copy_differs()));
        }
        if (comparison != Comparison::Same) {
            throw CopyCheckError(ec);
        }
        copy.checked_ = true;
    }

    static std::vector<std::error_code> flush(const std::vector<PendingCopy*>& copies)
    {
        std::vector<std::error_code> failures(copies.size());
        std::vector<std::size_t> waiting;
        for (std::size_t i = 0; i < copies.size(); ++i) {
            if (copies[i]->needs_flush()) {
                waiting.push_back(i);
            }
        }
        // One flush of the file system costs about what the flush of one
        // file does, so a single copy is flushed alone, without the other
        // programs' writes to that file system.
        std::error_code together;
        if (waiting.size() > 1) {
            platform::flush_file_system(copies[waiting.front()]->file_, together);
        }
        for (const std::size_t i : waiting) {
            if (waiting.size() == 1 || together) {
                platform::flush_data(copies[i]->file_, failures[i]);
            }
            copies[i]->flushed_ = !failures[i];
        }
        return failures;
    }

    /// Gives `copy` the name `name`: `ec` tells "file exists" when the name
    /// is taken.
    static void publish_as(PendingCopy& copy, const platform::OutputFolder& folder, PathView name, std::error_code& ec)
    {
        if (!copy.has_temporary_name()) {
            folder.link_unnamed(copy.file_, name, ec);
            if (ec != std::errc::operation_not_supported) {
                if (!ec) {
                    close_named(copy, folder, name, ec);
                }
                return;
            }
            // The file cannot be named here after all: the copy is made
            // again the way that works everywhere, flushed by itself.
            const CopyFlush flush = copy.flush_ == CopyFlush::Batched ? CopyFlush::EachFile : copy.flush_;
            copy = prepare(copy.source_, copy.tree_, folder, name, false, flush, copy.check_, nullptr, nullptr);
        }
        if (copy.file_.is_open()) {
            copy.file_.close(ec);
            if (ec) {
                return;
            }
        }
        folder.rename_no_replace(copy.temporary_name_, name, copy.info_, ec);
        if (!ec) {
            copy.temporary_name_.clear();
        }
    }

    /// Closes the unnamed file once it has its name. A close that reports a
    /// late write failure takes the name away again: no final name holds a
    /// copy that may be incomplete.
    static void close_named(PendingCopy& copy, const platform::OutputFolder& folder, PathView name, std::error_code& ec)
    {
        copy.file_.close(ec);
        if (ec) {
            folder.remove(name);
        }
    }

    static FileError failure_of(const PendingCopy& copy, std::error_code ec)
    {
        return output_failure(ec, *copy.folder_, OutputStep::Writing);
    }

    /// Drops what `copy` left in its folder: a temporary file, closed first.
    static void discard(PendingCopy& copy) noexcept
    {
        if (copy.has_temporary_name()) {
            copy.file_.close_quietly();
            copy.folder_->remove(copy.temporary_name_);
            copy.temporary_name_.clear();
        }
    }
};

PendingCopy::~PendingCopy()
{
    CopySteps::discard(*this);
}

PendingCopy::PendingCopy(PendingCopy&& other) noexcept
    : folder_(other.folder_), source_(std::move(other.source_)), tree_(other.tree_),
      temporary_name_(std::exchange(other.temporary_name_, {})), file_(std::move(other.file_)), info_(other.info_),
      size_(other.size_), flush_(other.flush_), flushed_(other.flushed_), check_(other.check_), checked_(other.checked_)
{
}

PendingCopy& PendingCopy::operator=(PendingCopy&& other) noexcept
{
    if (this != &other) {
        CopySteps::discard(*this);
        folder_ = other.folder_;
        source_ = std::move(other.source_);
        tree_ = other.tree_;
        temporary_name_ = std::exchange(other.temporary_name_, {});
        file_ = std::move(other.file_);
        info_ = other.info_;
        size_ = other.size_;
        flush_ = other.flush_;
        flushed_ = other.flushed_;
        check_ = other.check_;
        checked_ = other.checked_;
    }
    return *this;
}

std::optional<platform::FileStamp> PendingCopy::stamp() const noexcept
{
    if (file_.is_open()) {
        return platform::stamp_of(file_);
    }
    if (folder_ != nullptr && !temporary_name_.empty()) {
        return platform::stamp_of(*folder_, temporary_name_);
    }
    return std::nullopt;
}

PendingCopy prepare_copy(const fs::path& src_path, const platform::OutputFolder& folder, PathView name, CopyFlush flush,
                         const SourceTree* tree, CopyCheck check, platform::CopyMeter* meter, const CancelFlag* cancel)
{
    return CopySteps::prepare(src_path, tree, folder, name, true, flush, check, meter, cancel);
}

void check_copy(PendingCopy& copy, const ReadBackBuffers& buffers, const CancelFlag* cancel)
{
    if (copy.needs_flush()) {
        throw std::logic_error("a copy is read back before its data is on the disk");
    }
    CopySteps::read_back(copy, buffers, cancel);
}

std::vector<std::error_code> flush_copies(const std::vector<PendingCopy*>& copies)
{
    return CopySteps::flush(copies);
}

FileError flush_failure(const PendingCopy& copy, std::error_code ec)
{
    return CopySteps::failure_of(copy, ec);
}

TargetChoice publish_copy(PendingCopy& copy, const platform::OutputFolder& folder, PathView filename,
                          ExistingNames& existing_names)
{
    if (copy.needs_flush()) {
        throw std::logic_error("a copy to be flushed with its batch is named before that flush");
    }
    if (copy.needs_check()) {
        throw std::logic_error("a copy to be read back is named before its check");
    }
    std::error_code failure;
    std::optional<TargetChoice> choice = TargetNaming::choose(folder, filename, existing_names, [&](PathView name) {
        // The last offer's: that of the name given, or of the last name
        // refused as too long when none could be.
        failure.clear();
        CopySteps::publish_as(copy, folder, name, failure);
        if (failure == std::errc::file_exists) {
            return TargetNaming::Offer::Taken;
        }
        return platform::is_name_too_long(failure) ? TargetNaming::Offer::TooLong : TargetNaming::Offer::Given;
    });
    throw_if(failure, folder, OutputStep::Adding);
    return *choice;
}

void publish_copy_as(PendingCopy& copy, const platform::OutputFolder& folder, PathView name)
{
    std::error_code ec;
    CopySteps::publish_as(copy, folder, name, ec);
    throw_if(ec, folder, OutputStep::Adding);
}

} // namespace pelmora
