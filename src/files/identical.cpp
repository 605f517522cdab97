#include "identical.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

#define XXH_STATIC_LINKING_ONLY // the hash state as a plain object, no allocation per file
#include <xxhash.h>

namespace pelmora {

namespace fs = std::filesystem;

namespace {

/// ".tmp_" and 32 lower-case hex digits, alone or before "_": what a copy
/// is written to before its rename. One left behind by an interrupted run
/// may hold every byte of a photo, yet it is no gathered file.
bool is_temporary_name(PathView name) noexcept
{
    constexpr std::size_t kPrefix = 5;
    constexpr std::size_t kDigits = 32;
    static constexpr PathChar kDotTmp[] = {'.', 't', 'm', 'p', '_'};
    if (name.size() < kPrefix + kDigits || !std::equal(kDotTmp, kDotTmp + kPrefix, name.begin())) {
        return false;
    }
    const auto is_hex = [](PathChar c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    const PathView digits = name.substr(kPrefix, kDigits);
    if (!std::all_of(digits.begin(), digits.end(), is_hex)) {
        return false;
    }
    return name.size() == kPrefix + kDigits || name[kPrefix + kDigits] == '_';
}

/// A running XXH3-128 over the chunks given to it.
class Digest {
public:
    Digest() noexcept { XXH3_128bits_reset(&state_); }
    void add(const char* data, std::size_t length) noexcept { XXH3_128bits_update(&state_, data, length); }
    [[nodiscard]] ContentHash result() const noexcept
    {
        const XXH128_hash_t hash = XXH3_128bits_digest(&state_);
        return {hash.low64, hash.high64};
    }

private:
    XXH3_state_t state_{};
};

/// Read buffers, one pair per thread that compares, kept between files so
/// that a run of many small files allocates them once.
struct Buffers {
    std::vector<char> source;
    std::vector<char> candidate;
};

Buffers& thread_buffers()
{
    thread_local Buffers buffers;
    return buffers;
}

/// Room for `bytes` in `buffer`; it only ever grows.
char* room(std::vector<char>& buffer, std::size_t bytes)
{
    if (buffer.size() < bytes) {
        buffer.resize(bytes);
    }
    return buffer.data();
}

/// The chunks of a file of `size` bytes in order: each is read asking for
/// one byte more at the end, so that a file that has grown since its size
/// was read is told apart from one that ends where expected.
template <typename Visit>
bool for_each_chunk(std::uint64_t size, Visit visit)
{
    std::uint64_t offset = 0;
    for (;;) {
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, IdenticalFiles::kChunkSize));
        const bool last = offset + length == size;
        if (!visit(offset, length, last)) {
            return false;
        }
        if (last) {
            return true;
        }
        offset += length;
    }
}

} // namespace

/// The source being looked for, open for reading. A file that fits in one
/// chunk is read once, whatever the number of files it is compared with.
class IdenticalFiles::Source {
public:
    Source(platform::OpenFile file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }

    /// The source's bytes at [offset, offset + length); null when they
    /// cannot be read or the file no longer has the size it had at its open.
    const char* chunk(std::uint64_t offset, std::size_t length, bool last)
    {
        std::vector<char>& buffer = thread_buffers().source;
        if (size_ <= kChunkSize) {
            if (!whole_read_) {
                whole_read_ = true;
                whole_ok_ = read(0, static_cast<std::size_t>(size_), true, room(buffer, kChunkSize + 1));
            }
            return whole_ok_ ? buffer.data() + offset : nullptr;
        }
        char* data = room(buffer, kChunkSize + 1);
        return read(offset, length, last, data) ? data : nullptr;
    }

    /// The content hash, from one pass over the file when not yet known;
    /// nothing when the file cannot be read.
    std::optional<ContentHash> content_hash()
    {
        if (!hash_) {
            Digest digest;
            const bool read = for_each_chunk(size_, [&](std::uint64_t offset, std::size_t length, bool last) {
                const char* data = chunk(offset, length, last);
                if (data != nullptr) {
                    digest.add(data, length);
                }
                return data != nullptr;
            });
            if (read) {
                hash_ = digest.result();
            }
        }
        return hash_;
    }

    [[nodiscard]] const std::optional<ContentHash>& known_hash() const noexcept { return hash_; }
    void set_hash(const ContentHash& hash) noexcept { hash_ = hash; }

private:
    bool read(std::uint64_t offset, std::size_t length, bool last, char* data)
    {
        std::error_code ec;
        const std::size_t wanted = length + (last ? 1 : 0);
        return platform::read_at(file_, offset, data, wanted, ec) == length && !ec;
    }

    platform::OpenFile file_;
    std::uint64_t size_;
    bool whole_read_ = false;
    bool whole_ok_ = false;
    std::optional<ContentHash> hash_;
};

IdenticalFiles::IdenticalFiles(const platform::OutputFolder& output_folder, const SourceTree* sources)
    : output_folder_(output_folder), sources_(sources)
{
}

bool IdenticalFiles::add_listed(PathView name)
{
    const std::optional<platform::FileFacts> facts = output_folder_.regular_file_facts(name);
    if (!facts) {
        // A link holds no bytes of its own: what it leads to can change or
        // go (a link to the source itself goes with the source), so it never
        // makes a source identical. Its name is taken all the same.
        return output_folder_.is_regular_file(name);
    }
    if (!is_temporary_name(name)) {
        add(Entry{PathString(name), facts->size, facts->identity, false, HashState::Unknown, {}});
    }
    return true;
}

void IdenticalFiles::add_copied(PathView name, std::uint64_t size)
{
    add(Entry{PathString(name), size, std::nullopt, true, HashState::Unknown, {}});
}

void IdenticalFiles::add(Entry entry)
{
    const std::lock_guard lock(index_mutex_);
    Entry& added = entries_.emplace_back(std::move(entry));
    by_size_[added.size].push_back(&added);
}

std::vector<IdenticalFiles::Entry*> IdenticalFiles::candidates(std::uint64_t size, Among among) const
{
    const std::lock_guard lock(index_mutex_);
    const auto found = by_size_.find(size);
    if (found == by_size_.end()) {
        return {};
    }
    std::vector<Entry*> chosen;
    chosen.reserve(found->second.size());
    for (Entry* entry : found->second) {
        if (among == Among::Everything || entry->copied == (among == Among::Copied)) {
            chosen.push_back(entry);
        }
    }
    return chosen;
}

bool IdenticalFiles::has_size(std::uint64_t size, Among among) const
{
    return !candidates(size, among).empty();
}

std::mutex& IdenticalFiles::lock_of(const Entry& entry) const
{
    return entry_locks_[std::hash<const Entry*>{}(&entry) % entry_locks_.size()];
}

std::size_t IdenticalFiles::output_hash_count() const
{
    return output_hash_count_.load();
}

std::optional<PathString> IdenticalFiles::find(const fs::path& source_path, Among among)
{
    platform::FileFacts facts;
    std::error_code ec;
    platform::OpenFile file = sources_ != nullptr ? sources_->open_regular(source_path.native(), facts, ec)
                                                  : platform::open_regular_for_reading(source_path, facts, ec);
    if (ec) {
        return std::nullopt;
    }
    const std::vector<Entry*> same_size = candidates(facts.size, among);
    if (same_size.empty()) {
        return std::nullopt;
    }
    // The same file under another name (a hard link) needs no reading at
    // all.
    if (facts.identity) {
        for (const Entry* entry : same_size) {
            if (entry->identity == facts.identity) {
                return entry->name;
            }
        }
    }
    Source source(std::move(file), facts.size);
    for (std::size_t i = 0; i < same_size.size(); ++i) {
        Entry& entry = *same_size[i];
        const std::lock_guard lock(lock_of(entry));
        switch (compare(source, entry, i + 1 < same_size.size())) {
        case Outcome::Same: return entry.name;
        case Outcome::SourceUnreadable: return std::nullopt;
        case Outcome::Different: break;
        }
    }
    return std::nullopt;
}

IdenticalFiles::Outcome IdenticalFiles::compare(Source& source, Entry& candidate, bool more_follow)
{
    if (candidate.hash_state == HashState::Unreadable) {
        return Outcome::Different;
    }
    if (candidate.hash_state == HashState::Known) {
        const std::optional<ContentHash> source_hash = source.content_hash();
        if (!source_hash) {
            return Outcome::SourceUnreadable;
        }
        if (*source_hash != candidate.hash) {
            return Outcome::Different;
        }
    }

    platform::FileFacts facts;
    std::error_code ec;
    // A file replaced by a link since it was taken in is passed over.
    const platform::OpenFile file = output_folder_.open_regular_for_reading(candidate.name, facts, ec);
    if (ec || facts.size != candidate.size) {
        candidate.hash_state = HashState::Unreadable;
        return Outcome::Different;
    }

    // One pass over both files hashes the output file if it is not hashed
    // yet, and the source if another candidate follows that could use its
    // hash, and compares them byte for byte; it stops at the first
    // difference only when it has nothing left to hash.
    const bool hash_candidate = candidate.hash_state == HashState::Unknown;
    const bool hash_source = !source.known_hash() && more_follow;
    Digest candidate_digest;
    Digest source_digest;
    bool same = true;
    bool source_failed = false;
    bool candidate_failed = false;
    char* const buffer = room(thread_buffers().candidate, kChunkSize + 1);
    const bool read = for_each_chunk(source.size(), [&](std::uint64_t offset, std::size_t length, bool last) {
        const char* source_data = source.chunk(offset, length, last);
        if (source_data == nullptr) {
            source_failed = true;
            return false;
        }
        std::error_code read_ec;
        const std::size_t wanted = length + (last ? 1 : 0);
        if (platform::read_at(file, offset, buffer, wanted, read_ec) != length || read_ec) {
            candidate_failed = true;
            return false;
        }
        if (hash_candidate) {
            candidate_digest.add(buffer, length);
        }
        if (hash_source) {
            source_digest.add(source_data, length);
        }
        same = same && std::memcmp(source_data, buffer, length) == 0;
        return same || hash_candidate || hash_source;
    });
    if (source_failed) {
        return Outcome::SourceUnreadable;
    }
    if (candidate_failed) {
        // The output file could not be read to its end, or it has changed
        // since it was listed: it is passed over from now on.
        candidate.hash_state = HashState::Unreadable;
        return Outcome::Different;
    }
    if (read && hash_candidate) {
        candidate.hash = candidate_digest.result();
        candidate.hash_state = HashState::Known;
        ++output_hash_count_;
    }
    if (read && hash_source) {
        source.set_hash(source_digest.result());
    }
    return same ? Outcome::Same : Outcome::Different;
}

} // namespace pelmora
