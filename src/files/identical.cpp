#include "identical.hpp"

#include <algorithm>
#include <cstring>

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

/// The room a chunk of a file of `size` bytes needs, with the byte more
/// asked for at its end: no more than the file, so that the buffers of many
/// threads that only meet small files stay small.
std::size_t chunk_room(std::uint64_t size)
{
    return static_cast<std::size_t>(std::min<std::uint64_t>(size, IdenticalFiles::kChunkSize)) + 1;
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

/// Reads the chunk [offset, offset + length) of `file` into `data`, which
/// has room for one byte more; false when it cannot be read whole or the
/// last chunk does not end the file.
bool read_chunk(const platform::OpenFile& file, std::uint64_t offset, std::size_t length, bool last, char* data)
{
    std::error_code ec;
    const std::size_t wanted = length + (last ? 1 : 0);
    return platform::read_at(file, offset, data, wanted, ec) == length && !ec;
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
                const auto size = static_cast<std::size_t>(size_);
                whole_ok_ = read_chunk(file_, 0, size, true, room(buffer, size + 1));
            }
            return whole_ok_ ? buffer.data() + offset : nullptr;
        }
        char* data = room(buffer, kChunkSize + 1);
        return read_chunk(file_, offset, length, last, data) ? data : nullptr;
    }

    /// The content hash, from one pass over the file; nothing when the file
    /// cannot be read.
    std::optional<ContentHash> content_hash()
    {
        Digest digest;
        const bool read = for_each_chunk(size_, [&](std::uint64_t offset, std::size_t length, bool last) {
            const char* data = chunk(offset, length, last);
            if (data != nullptr) {
                digest.add(data, length);
            }
            return data != nullptr;
        });
        return read ? std::optional(digest.result()) : std::nullopt;
    }

private:
    platform::OpenFile file_;
    std::uint64_t size_;
    bool whole_read_ = false;
    bool whole_ok_ = false;
};

IdenticalFiles::IdenticalFiles(const platform::OutputFolder& output_folder, const SourceTree* sources,
                               HashHook hash_hook)
    : output_folder_(output_folder), sources_(sources), hash_hook_(std::move(hash_hook))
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
        add(Entry{.name = PathString(name), .size = facts->size, .identity = facts->identity});
    }
    return true;
}

void IdenticalFiles::add_copied(PathView name, std::uint64_t size)
{
    add(Entry{.name = PathString(name), .size = size, .copied = true});
}

void IdenticalFiles::add_planned(PathView name, std::uint64_t size, const fs::path& source)
{
    add(Entry{.name = PathString(name), .size = size, .copied = true, .source = source.native()});
}

/// An entry's file open for reading: the output folder's own, or the
/// source of a planned copy.
platform::OpenFile IdenticalFiles::open_entry(const Entry& entry, platform::FileFacts& facts, std::error_code& ec) const
{
    if (entry.source.empty()) {
        return output_folder_.open_regular_for_reading(entry.name, facts, ec);
    }
    return sources_ != nullptr ? sources_->open_regular(entry.source, facts, ec)
                               : platform::open_regular_for_reading(fs::path(entry.source), facts, ec);
}

void IdenticalFiles::add(Entry entry)
{
    const std::lock_guard lock(index_mutex_);
    entry.order = entries_.size();
    Entry& added = entries_.emplace_back(std::move(entry));
    SizeGroup& group = by_size_[added.size];
    ++(added.copied ? group.copied : group.listed);
    group.unhashed.push_back(&added);
    if (group.first == nullptr) {
        group.first = &added;
    }
    if (added.identity) {
        by_identity_.try_emplace(*added.identity, &added);
    }
}

bool IdenticalFiles::counts(const Entry& entry, Among among) noexcept
{
    return among == Among::Everything || entry.copied == (among == Among::Copied);
}

bool IdenticalFiles::has_size(std::uint64_t size, Among among) const
{
    const std::lock_guard lock(index_mutex_);
    const auto found = by_size_.find(size);
    if (found == by_size_.end()) {
        return false;
    }
    const SizeGroup& group = found->second;
    return (among != Among::Copied && group.listed > 0) || (among != Among::Listed && group.copied > 0);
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
    if (ec || !has_size(facts.size, among)) {
        return std::nullopt;
    }
    // The same file under another name (a hard link) needs no reading at
    // all.
    if (facts.identity) {
        if (std::optional<PathString> same = same_file(facts.size, *facts.identity, among)) {
            return same;
        }
    }
    std::size_t members = 0;
    {
        const std::lock_guard lock(index_mutex_);
        const SizeGroup& group = by_size_.at(facts.size);
        members = group.listed + group.copied;
    }
    Source source(std::move(file), facts.size);
    return members == 1 ? find_alone(source, among) : find_by_hash(source, source_path.native(), among);
}

std::optional<PathString> IdenticalFiles::same_file(std::uint64_t size, const platform::FileIdentity& identity,
                                                    Among among) const
{
    const std::lock_guard lock(index_mutex_);
    const auto found = by_identity_.find(identity);
    if (found == by_identity_.end() || found->second->size != size || !counts(*found->second, among)) {
        return std::nullopt;
    }
    return found->second->name;
}

/// The only output file of its size is compared byte for byte, and hashed
/// in the same pass if it is not yet: a source of its size that comes later
/// finds it in the index without reading it again.
std::optional<PathString> IdenticalFiles::find_alone(Source& source, Among among)
{
    Entry* candidate = nullptr;
    bool hash_it = false;
    {
        const std::lock_guard lock(index_mutex_);
        SizeGroup& group = by_size_.at(source.size());
        candidate = group.first;
        if (!counts(*candidate, among) || candidate->hash_state == HashState::Unreadable) {
            return std::nullopt;
        }
        hash_it = candidate->hash_state == HashState::Unknown;
        if (hash_it) {
            std::erase(group.unhashed, candidate);
            candidate->hash_state = HashState::Hashing;
            ++group.hashing;
        }
    }
    std::optional<ContentHash> hash;
    const Outcome outcome = compare(source, *candidate, hash_it ? &hash : nullptr);
    if (hash_it) {
        const std::lock_guard lock(index_mutex_);
        settle(*candidate,
               outcome == Outcome::CandidateUnreadable ? HashState::Unreadable
               : hash                                  ? HashState::Known
                                                       : HashState::Unknown,
               hash);
    } else if (outcome == Outcome::CandidateUnreadable) {
        mark_unreadable(*candidate);
    }
    return outcome == Outcome::Same ? std::optional(candidate->name) : std::nullopt;
}

/// A source of a size shared by several output files is hashed once, every
/// file of its size is hashed (each once per run), and the source is
/// compared byte for byte only with those of its hash, in the order they
/// were taken in.
std::optional<PathString> IdenticalFiles::find_by_hash(Source& source, PathView source_name, Among among)
{
    std::optional<ContentHash> hash = source.content_hash();
    if (!hash) {
        return std::nullopt;
    }
    if (hash_hook_) {
        hash = hash_hook_(source_name, false, *hash);
    }
    hash_group(source.size());
    for (Entry* candidate : same_hash(source.size(), *hash, among)) {
        switch (compare(source, *candidate, nullptr)) {
        case Outcome::Same: return candidate->name;
        case Outcome::SourceUnreadable: return std::nullopt;
        case Outcome::CandidateUnreadable: mark_unreadable(*candidate); break;
        case Outcome::Different: break;
        }
    }
    return std::nullopt;
}

/// Hashes the files of `size` not yet hashed, and waits for those other
/// threads are hashing: the threads that ask for one size share its work.
void IdenticalFiles::hash_group(std::uint64_t size)
{
    std::unique_lock lock(index_mutex_);
    SizeGroup& group = by_size_.at(size);
    for (;;) {
        if (!group.unhashed.empty()) {
            Entry& entry = *group.unhashed.back();
            group.unhashed.pop_back();
            entry.hash_state = HashState::Hashing;
            ++group.hashing;
            lock.unlock();
            const std::optional<ContentHash> hash = hash_output(entry);
            lock.lock();
            settle(entry, hash ? HashState::Known : HashState::Unreadable, hash);
        } else if (group.hashing == 0) {
            return;
        } else {
            hashed_.wait(lock);
        }
    }
}

/// Ends the hashing of `entry`: with its hash it joins the index; an
/// unreadable one is passed over from now on; `Unknown` gives it back to be
/// hashed by the next lookup of its size. Called with index_mutex_ held.
void IdenticalFiles::settle(Entry& entry, HashState state, const std::optional<ContentHash>& hash)
{
    SizeGroup& group = by_size_.at(entry.size);
    --group.hashing;
    entry.hash_state = state;
    if (state == HashState::Unknown) {
        group.unhashed.push_back(&entry);
    } else if (state == HashState::Known) {
        entry.hash = hash_hook_ ? hash_hook_(entry.name, true, *hash) : *hash;
        ++output_hash_count_;
        Entry*& head = by_hash_[HashKey{entry.size, entry.hash}];
        Entry** link = &head;
        while (*link != nullptr && (*link)->order < entry.order) {
            link = &(*link)->next_same_hash;
        }
        entry.next_same_hash = *link;
        *link = &entry;
    }
    hashed_.notify_all();
}

std::vector<IdenticalFiles::Entry*> IdenticalFiles::same_hash(std::uint64_t size, const ContentHash& hash,
                                                              Among among) const
{
    const std::lock_guard lock(index_mutex_);
    std::vector<Entry*> chosen;
    const auto found = by_hash_.find(HashKey{size, hash});
    for (Entry* entry = found == by_hash_.end() ? nullptr : found->second; entry != nullptr;
         entry = entry->next_same_hash) {
        if (entry->hash_state == HashState::Known && counts(*entry, among)) {
            chosen.push_back(entry);
        }
    }
    return chosen;
}

void IdenticalFiles::mark_unreadable(Entry& entry)
{
    const std::lock_guard lock(index_mutex_);
    entry.hash_state = HashState::Unreadable;
}

std::optional<ContentHash> IdenticalFiles::hash_output(const Entry& entry)
{
    platform::FileFacts facts;
    std::error_code ec;
    const platform::OpenFile file = open_entry(entry, facts, ec);
    if (ec || facts.size != entry.size) {
        return std::nullopt;
    }
    Digest digest;
    char* const buffer = room(thread_buffers().candidate, chunk_room(entry.size));
    const bool read = for_each_chunk(entry.size, [&](std::uint64_t offset, std::size_t length, bool last) {
        if (!read_chunk(file, offset, length, last, buffer)) {
            return false;
        }
        digest.add(buffer, length);
        return true;
    });
    return read ? std::optional(digest.result()) : std::nullopt;
}

/// One pass over the source and `candidate`, comparing them byte for byte.
/// With `candidate_hash` it reads the candidate to its end and hashes it;
/// otherwise it stops at the first difference. An output file that cannot
/// be read to its end, was replaced by a link or has changed since it was
/// taken in is `CandidateUnreadable`.
IdenticalFiles::Outcome IdenticalFiles::compare(Source& source, const Entry& candidate,
                                                std::optional<ContentHash>* candidate_hash)
{
    platform::FileFacts facts;
    std::error_code ec;
    const platform::OpenFile file = open_entry(candidate, facts, ec);
    if (ec || facts.size != candidate.size) {
        return Outcome::CandidateUnreadable;
    }
    Digest digest;
    bool same = true;
    Outcome failure = Outcome::Same;
    char* const buffer = room(thread_buffers().candidate, chunk_room(candidate.size));
    const bool read = for_each_chunk(candidate.size, [&](std::uint64_t offset, std::size_t length, bool last) {
        const char* source_data = source.chunk(offset, length, last);
        if (source_data == nullptr) {
            failure = Outcome::SourceUnreadable;
            return false;
        }
        if (!read_chunk(file, offset, length, last, buffer)) {
            failure = Outcome::CandidateUnreadable;
            return false;
        }
        if (candidate_hash != nullptr) {
            digest.add(buffer, length);
        }
        same = same && std::memcmp(source_data, buffer, length) == 0;
        return same || candidate_hash != nullptr;
    });
    if (failure != Outcome::Same) {
        return failure;
    }
    if (read && candidate_hash != nullptr) {
        *candidate_hash = digest.result();
    }
    return same ? Outcome::Same : Outcome::Different;
}

} // namespace pelmora
