#pragma once
// Finds, for a file about to be gathered, a file of the output folder that
// already holds exactly its bytes: one that was there when the run began or
// one the run has copied in since. Sizes rule out most files without
// reading them; a content hash rules out most of the rest, each output file
// hashed at most once per run; and only a byte-for-byte comparison ever
// calls two files the same, so a hash collision cannot cost a photo.

#include "fs.hpp"
#include "paths.hpp"
#include "source_tree.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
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
    /// Compares with the files of `output_folder`, which must outlive it.
    /// With `sources`, every source is opened through that tree's real
    /// folders only (`SourceTree::open_regular`); it must outlive this too.
    explicit IdenticalFiles(const platform::OutputFolder& output_folder, const SourceTree* sources = nullptr);

    /// Takes in a file that the output folder held when the run began,
    /// with one look at it. Only a regular file is taken in: a link never
    /// makes a source identical, wherever it leads (a hard link is a
    /// regular file). True when `name` is a regular file or a link to one,
    /// so that its name counts as taken. A temporary file left by an
    /// interrupted copy is never offered as an identical file.
    bool add_listed(PathView name);

    /// Takes in a file this run has just put into the output folder.
    void add_copied(PathView name, std::uint64_t size);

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
    enum class HashState : std::uint8_t { Unknown, Known, Unreadable };

    struct Entry {
        PathString name;
        std::uint64_t size = 0;
        std::optional<platform::FileIdentity> identity;
        bool copied = false;                       ///< by this run, rather than listed at the start
        HashState hash_state = HashState::Unknown; ///< guarded by the entry's stripe lock
        ContentHash hash;                          ///< guarded by the entry's stripe lock
    };

    class Source;
    enum class Outcome : std::uint8_t { Same, Different, SourceUnreadable };

    void add(Entry entry);
    [[nodiscard]] std::vector<Entry*> candidates(std::uint64_t size, Among among) const;
    std::mutex& lock_of(const Entry& entry) const;
    Outcome compare(Source& source, Entry& candidate, bool more_follow);

    const platform::OutputFolder& output_folder_;
    const SourceTree* sources_;
    mutable std::mutex index_mutex_;
    std::deque<Entry> entries_;                                      ///< guarded by index_mutex_
    std::unordered_map<std::uint64_t, std::vector<Entry*>> by_size_; ///< guarded by index_mutex_
    std::atomic<std::size_t> output_hash_count_{0};
    mutable std::array<std::mutex, 16> entry_locks_;
};

} // namespace pelmora
