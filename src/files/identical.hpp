#pragma once
// Finds, for a file about to be gathered, a file of the output folder that
// already holds exactly its bytes: one that was there when the run began or
// one the run has copied in since. Sizes rule out most files without
// reading them. A file alone of its size is compared byte for byte; in a
// size shared by several, every output file is hashed once and indexed by
// its hash, so a source is compared only with the files of its own hash,
// and a lookup costs the same whether its size holds two files or 40,000.
// Only a byte-for-byte comparison ever calls two files the same, so a hash
// collision cannot cost a photo.

#include "fs.hpp"
#include "paths.hpp"
#include "source_tree.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace pelmora {

/// A 128-bit content hash.
struct ContentHash {
    std::uint64_t low = 0;
    std::uint64_t high = 0;

    friend bool operator==(const ContentHash&, const ContentHash&) = default;
};

class IdenticalFiles {
public:
    /// Sees every content hash computed, of an output file (`output` true,
    /// by its name in the output folder) or of a source (by its path), and
    /// gives the hash to use: the tests count the files read through it
    /// and force collisions with it.
    using HashHook = std::function<ContentHash(PathView file, bool output, const ContentHash& hash)>;

    /// Compares with the files of `output_folder`, which must outlive it.
    /// With `sources`, every source is opened through that tree's real
    /// folders only (`SourceTree::open_regular`); it must outlive this too.
    explicit IdenticalFiles(const platform::OutputFolder& output_folder, const SourceTree* sources = nullptr,
                            HashHook hash_hook = {});

    /// Takes in a file that the output folder held when the run began,
    /// with one look at it. Only a regular file is taken in: a link never
    /// makes a source identical, wherever it leads (a hard link is a
    /// regular file). True when `name` is a regular file or a link to one,
    /// so that its name counts as taken. A temporary file left by an
    /// interrupted copy is never offered as an identical file.
    bool add_listed(PathView name);

    /// Takes in a file this run has just put into the output folder.
    void add_copied(PathView name, std::uint64_t size);

    /// Takes in a copy a plan of the run would make as `name`: a copy not
    /// made, whose bytes are those of `source` (reached as every source is).
    /// It counts among the copies (`Among::Copied`), so a plan finds the
    /// same identical files as the run that follows it.
    void add_planned(PathView name, std::uint64_t size, const std::filesystem::path& source);

    /// Which files `find` compares with.
    enum class Among : std::uint8_t { Everything, Listed, Copied };

    /// The name in the output folder of a file with exactly the bytes of
    /// `source`, among the files listed at the start, those copied since,
    /// or both: the first one taken in, the files listed at the start
    /// before the copies. Nothing when there is none, and nothing when
    /// `source` cannot be read: such a source is gathered as usual, and an
    /// output file that cannot be read is passed over. Safe to call from
    /// several threads at once, and beside `add_copied`.
    std::optional<PathString> find(const std::filesystem::path& source, Among among = Among::Everything);

    /// True when a file of `size` bytes is among those `find` would compare
    /// with: without one, `find` need not open the source at all.
    [[nodiscard]] bool has_size(std::uint64_t size, Among among) const;

    /// How many output files have had their content hashed (each at most once).
    [[nodiscard]] std::size_t output_hash_count() const;

    /// The bytes compared or hashed per read.
    static constexpr std::size_t kChunkSize = std::size_t{1} << 20;

private:
    enum class HashState : std::uint8_t { Unknown, Hashing, Known, Unreadable };

    /// A file of the output folder. Its hash state, hash and chain are
    /// guarded by index_mutex_; the rest never changes.
    struct Entry {
        PathString name;
        std::uint64_t size = 0;
        std::optional<platform::FileIdentity> identity{};
        bool copied = false;   ///< by this run, rather than listed at the start
        PathString source{};   ///< where the bytes of a planned copy are; empty for a file of the folder
        std::size_t order = 0; ///< taken in as the order-th file
        HashState hash_state = HashState::Unknown;
        ContentHash hash{};
        Entry* next_same_hash = nullptr; ///< the next file of its size and hash, in order taken in
    };

    /// The output files of one size.
    struct SizeGroup {
        std::size_t listed = 0;
        std::size_t copied = 0;
        std::vector<Entry*> unhashed; ///< not yet taken up to be hashed
        std::size_t hashing = 0;      ///< being hashed by some thread now
        Entry* first = nullptr;       ///< the first one taken in
    };

    struct HashKey {
        std::uint64_t size = 0;
        ContentHash hash;
        friend bool operator==(const HashKey&, const HashKey&) = default;
    };
    struct HashKeyHash {
        std::size_t operator()(const HashKey& key) const noexcept
        {
            return static_cast<std::size_t>(key.hash.low ^ (key.size * 0x9e3779b97f4a7c15ULL));
        }
    };
    struct IdentityHash {
        std::size_t operator()(const platform::FileIdentity& id) const noexcept
        {
            return static_cast<std::size_t>(id.file ^ (id.device * 0x9e3779b97f4a7c15ULL));
        }
    };

    class Source;
    enum class Outcome : std::uint8_t { Same, Different, SourceUnreadable, CandidateUnreadable };

    void add(Entry entry);
    [[nodiscard]] static bool counts(const Entry& entry, Among among) noexcept;
    [[nodiscard]] std::optional<PathString> same_file(std::uint64_t size, const platform::FileIdentity& identity,
                                                      Among among) const;
    std::optional<PathString> find_alone(Source& source, Among among);
    std::optional<PathString> find_by_hash(Source& source, PathView source_name, Among among);
    void hash_group(std::uint64_t size);
    [[nodiscard]] std::vector<Entry*> same_hash(std::uint64_t size, const ContentHash& hash, Among among) const;
    void settle(Entry& entry, HashState state, const std::optional<ContentHash>& hash);
    std::optional<ContentHash> hash_output(const Entry& entry);
    platform::OpenFile open_entry(const Entry& entry, platform::FileFacts& facts, std::error_code& ec) const;
    Outcome compare(Source& source, const Entry& candidate, std::optional<ContentHash>* candidate_hash);
    void mark_unreadable(Entry& entry);

    const platform::OutputFolder& output_folder_;
    const SourceTree* sources_;
    HashHook hash_hook_;
    mutable std::mutex index_mutex_;
    std::condition_variable hashed_; ///< a member of some group got its hash
    std::deque<Entry> entries_;      ///< guarded by index_mutex_, as all below
    std::unordered_map<std::uint64_t, SizeGroup> by_size_;
    std::unordered_map<HashKey, Entry*, HashKeyHash> by_hash_; ///< the first of each chain
    std::unordered_map<platform::FileIdentity, Entry*, IdentityHash> by_identity_;
    std::atomic<std::size_t> output_hash_count_{0};
};

} // namespace pelmora
