/*
 * Checks, on real files in temporary folders, when an index over an output folder names an output
 * file that holds the same bytes as a given source. The tests write files on both sides, open the
 * output folder, take names in through `add_listed` or `add_copied`, and then compare the answer
 * of `find` with the expected name. The folder has to be open before any name is taken in, and a
 * name has to be taken in before it can be found. Where the amount of work matters too,
 * `output_hash_count` and a hash hook show which files were hashed and how often.
 */
#include "identical.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <thread>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using testing::Facility;
using testing::TempDir;
using testing::utf8_path;
using testing::utf8_text;
using testing::write_file;

/// The index over an output folder held open, as a run holds it.
struct HeldIndex {
    // The index is built while the folder is still closed, because members are initialised before
    // this body runs. It must not be used until the open here has succeeded.
    explicit HeldIndex(const fs::path& dir)
    {
        std::error_code ec;
        // A failed open is reported with EXPECT, since gtest's ASSERT macros cannot be used in a
        // constructor. The test therefore carries on after a failure here.
        folder.open(dir, ec);
        EXPECT_FALSE(ec) << ec.message();
    }
    // Declared before `identical`, which is built from a reference to it. Members are destroyed in
    // reverse order, so the folder also outlives the index.
    platform::OutputFolder folder;
    IdenticalFiles identical{folder};
};

/// The name `find` gave, or "" for none.
std::string found_name(const std::optional<PathString>& found)
{
    // The name comes back in the platform's native path type. Converting it to UTF-8 text lets the
    // tests compare it with plain literals everywhere.
    return found ? utf8_text(fs::path(*found)) : std::string();
}

/// Takes in every entry of `out`, in the order of `names` first and then
/// the rest by name, as a run's start-up listing does.
void list_into(IdenticalFiles& identical, const fs::path& out, const std::vector<std::string>& names = {})
{
    // Directory iteration has no defined order, so the entries not named by the caller are
    // collected and sorted. The order matters because the first identical file taken in is the one
    // `find` is expected to give.
    std::vector<std::string> rest;
    for (const auto& entry : fs::directory_iterator(out)) {
        const std::string name = utf8_text(entry.path().filename());
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            rest.push_back(name);
        }
    }
    std::sort(rest.begin(), rest.end());
    rest.insert(rest.begin(), names.begin(), names.end());
    // The result of `add_listed` is dropped on purpose: tests that care whether an entry is
    // accepted call it directly. Entries of `names` are passed on without a check that they exist
    // in `out`.
    for (const std::string& name : rest) {
        identical.add_listed(utf8_path(name).native());
    }
}

/// `count` bytes that differ from one position to the next, ending in `last`.
std::string bytes_ending_in(std::size_t count, char last)
{
    // `count` must be at least 1, because `back()` on an empty string is undefined.
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        // The pattern runs from 'a' to 'w' and repeats every 23 bytes, so a final 'y' or 'z' never
        // occurs earlier in the string. Two results of one length that end differently therefore
        // differ in that last byte alone.
        bytes[i] = static_cast<char>('a' + i % 23);
    }
    bytes.back() = last;
    return bytes;
}

// gtest builds a new fixture object for each test, so both folders start out empty and nothing
// written by one test reaches another.
class Identical : public ::testing::Test {
protected:
    TempDir in;
    TempDir out;
};

TEST_F(Identical, SameSizeAndSameBytesMakeAFileIdentical)
{
    // Two full chunks and three bytes more, so the last byte lies in a third, partly filled chunk.
    // A comparison that stopped at the first chunk, or skipped the remainder, would call the 'y'
    // and 'z' files equal.
    const std::size_t big = IdenticalFiles::kChunkSize * 2 + 3;
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> outputs; ///< in the order they are taken in
        std::string source;
        const char* found;
    };
    const Row rows[] = {
        {"same name, same bytes", {{"a.jpg", "photo-1"}}, "photo-1", "a.jpg"},
        {"another name, same bytes", {{"b.jpg", "photo-1"}}, "photo-1", "b.jpg"},
        {"same size, other bytes", {{"a.jpg", "photo-2"}}, "photo-1", ""},
        {"another size", {{"a.jpg", "photo-10"}}, "photo-1", ""},
        {"both empty", {{"a.jpg", "x"}, {"e.jpg", ""}}, "", "e.jpg"},
        {"an empty source, no empty output file", {{"a.jpg", "x"}}, "", ""},
        {"the identical one among others of its size",
         {{"a.jpg", "photo-2"}, {"b.jpg", "photo-3"}, {"c.jpg", "photo-1"}},
         "photo-1",
         "c.jpg"},
        {"two identical ones: the first taken in", {{"b.jpg", "photo-1"}, {"a.jpg", "photo-1"}}, "photo-1", "b.jpg"},
        {"a temporary file left by an interrupted copy",
         {{".tmp_0123456789abcdef0123456789abcdef_a.jpg", "photo-1"}},
         "photo-1",
         ""},
        {"several chunks, the last byte differs",
         {{"a.jpg", bytes_ending_in(big, 'y')}},
         bytes_ending_in(big, 'z'),
         ""},
        {"several chunks, the same bytes", {{"a.jpg", bytes_ending_in(big, 'z')}}, bytes_ending_in(big, 'z'), "a.jpg"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // New folders for each row keep the outputs of earlier rows from being found. The
        // fixture's own folders are not used here.
        const TempDir row_in;
        const TempDir row_out;
        std::vector<std::string> order;
        for (const auto& [name, content] : row.outputs) {
            write_file(row_out / utf8_path(name), content);
            // Keeps the order of the row instead of the order by name. With b.jpg before a.jpg,
            // both "photo-1", the expected answer is b.jpg, which a sorted listing would not give.
            order.push_back(name);
        }
        write_file(row_in / "a.jpg", row.source);
        HeldIndex held(row_out.path());
        IdenticalFiles& identical = held.identical;
        list_into(identical, row_out.path(), order);
        EXPECT_EQ(found_name(identical.find(row_in / "a.jpg")), row.found);
    }
}

TEST_F(Identical, AHardLinkIsTheSameFileWithoutReadingIt)
{
    write_file(in / "a.jpg", "photo-1");
    write_file(out / "decoy.jpg", "photo-2");
    // A hard link needs both names on one file system, so this relies on the two temporary folders
    // sharing one; otherwise the call throws and the test fails.
    fs::create_hard_link(in / "a.jpg", out / "linked.jpg");
    HeldIndex held(out.path());
    IdenticalFiles& identical = held.identical;
    // The decoy also has 7 bytes and is taken in first, so a lookup that hashed candidates in turn
    // would read it before reaching the link. The hash count of 0 below shows that file identity
    // settles the answer first.
    list_into(identical, out.path(), {"decoy.jpg"});
    EXPECT_EQ(found_name(identical.find(in / "a.jpg")), "linked.jpg");
    EXPECT_EQ(identical.output_hash_count(), 0U) << "the decoy of the same size was not read";
}

/// A link in the output folder holds no bytes of its own: once the card is
/// wiped, a link to the source leads nowhere. Its name stays taken.
TEST_F(Identical, ALinkInTheOutputFolderNeverMakesASourceIdentical)
{
    PELMORA_SKIP_WITHOUT(Facility::SymbolicLinks);
    write_file(in / "album.jpg", "photo-1");
    write_file(in / "elsewhere" / "copy.jpg", "photo-1");
    testing::create_symlink(in / "album.jpg", out / "album.jpg");
    testing::create_symlink(in / "elsewhere" / "copy.jpg", out / "link.jpg");
    testing::create_symlink(in / "missing.jpg", out / "dangling.jpg");
    HeldIndex held(out.path());
    IdenticalFiles& identical = held.identical;
    // Links whose target exists are accepted by `add_listed` and the dangling one is refused, yet
    // none of them may be the answer to a lookup.
    EXPECT_TRUE(identical.add_listed(utf8_path("album.jpg").native()));
    EXPECT_TRUE(identical.add_listed(utf8_path("link.jpg").native()));
    EXPECT_FALSE(identical.add_listed(utf8_path("dangling.jpg").native()));
    EXPECT_EQ(found_name(identical.find(in / "album.jpg")), "") << "not the source itself";
    EXPECT_EQ(found_name(identical.find(in / "elsewhere" / "copy.jpg")), "") << "nor another file";

    // A file taken in and then replaced by a link is passed over too.
    write_file(out / "a.jpg", "photo-1");
    EXPECT_TRUE(identical.add_listed(utf8_path("a.jpg").native()));
    fs::remove(out / "a.jpg");
    testing::create_symlink(in / "elsewhere" / "copy.jpg", out / "a.jpg");
    EXPECT_EQ(found_name(identical.find(in / "album.jpg")), "");
}

TEST_F(Identical, AFileCopiedDuringTheRunIsFound)
{
    write_file(in / "a.jpg", "photo-1");
    write_file(in / "sub" / "b.jpg", "photo-1");
    HeldIndex held(out.path());
    IdenticalFiles& identical = held.identical;
    // Asks once about this size while the output folder is empty. The later answer then shows that
    // an earlier miss does not hide a file copied in afterwards.
    EXPECT_EQ(found_name(identical.find(in / "a.jpg")), "");
    fs::copy_file(in / "a.jpg", out / "a.jpg");
    // 7 is the size in bytes of "photo-1". The caller passes it along with the name, and the
    // source asked about next has the same size.
    identical.add_copied(utf8_path("a.jpg").native(), 7);
    EXPECT_EQ(found_name(identical.find(in / "sub" / "b.jpg")), "a.jpg");
}

TEST_F(Identical, EachOutputFileIsHashedOnce)
{
    write_file(out / "a.jpg", "photo-0");
    write_file(out / "b.jpg", "other-0");
    HeldIndex held(out.path());
    IdenticalFiles& identical = held.identical;
    list_into(identical, out.path());
    // The same source path is rewritten before each lookup, always with 7 bytes, so both output
    // files are candidates every time. Three misses and one hit still leave the count at 2,
    // because the output hashes are kept between lookups.
    for (const char* content : {"photo-1", "photo-2", "photo-3", "photo-0"}) {
        write_file(in / "s.jpg", content);
        EXPECT_EQ(found_name(identical.find(in / "s.jpg")), content == std::string("photo-0") ? "a.jpg" : "");
    }
    EXPECT_EQ(identical.output_hash_count(), 2U);
}

/// Counts the hashes computed, per file, through the index's hook, and can
/// give every file one hash, as a collision on every file would.
struct HashCounter {
    std::mutex mutex;
    std::map<std::string, int> output;
    std::map<std::string, int> sources;
    bool collide = false;

    // The returned hook keeps a pointer to this counter, so the counter must outlive any index
    // given the hook. The tests declare it before the index for that reason.
    IdenticalFiles::HashHook hook()
    {
        return [this](PathView file, bool is_output, const ContentHash& hash) {
            // Guards both maps, so the hook can be called from several threads at once.
            const std::lock_guard lock(mutex);
            ++(is_output ? output : sources)[utf8_text(fs::path(PathString(file)))];
            // What the hook returns takes the place of the computed hash. With `collide` set,
            // every file gets the same value and only a comparison of bytes can tell them apart.
            return collide ? ContentHash{} : hash;
        };
    }
};

/// Many files of one size, in the output folder and among the sources: every
/// file is hashed at most once, and each source finds its own twin, listed
/// or copied during the run, whether the hashes tell the files apart or
/// (all equal) only the bytes do.
TEST_F(Identical, ManyFilesOfOneSizeAreEachHashedOnce)
{
    // With every hash equal each lookup compares bytes with every listed
    // file: a few thousand opens, which Wine takes a millisecond each for.
    constexpr int kListed = 60;
    constexpr int kSources = 80; ///< the last twenty match nothing listed
    for (int i = 0; i < kListed; ++i) {
        write_file(out / fmt::format("{:04}.jpg", i), fmt::format("photo-{:04}", i));
    }
    for (int i = 0; i < kSources; ++i) {
        // 7 and 80 have no common factor, so the sources hold each of the 80 contents exactly
        // once, in another order than the outputs. Source 0012 gets 84 % 80 = 4 and matches
        // 0004.jpg; source 0009 gets 63, which is past the 60 listed files, and matches nothing.
        write_file(in / fmt::format("{:04}.jpg", i), fmt::format("photo-{:04}", (i * 7) % kSources));
    }
    for (const bool collide : {false, true}) {
        SCOPED_TRACE(collide ? "every hash equal" : "real hashes");
        HashCounter counter;
        counter.collide = collide;
        platform::OutputFolder folder;
        std::error_code ec;
        folder.open(out.path(), ec);
        ASSERT_FALSE(ec) << ec.message();
        IdenticalFiles identical(folder, nullptr, counter.hook());
        list_into(identical, out.path());
        for (int i = 0; i < kSources; ++i) {
            const int twin = (i * 7) % kSources;
            const std::string source = fmt::format("{:04}.jpg", i);
            const std::string expected = twin < kListed ? fmt::format("{:04}.jpg", twin) : "";
            ASSERT_EQ(found_name(identical.find(in / source, IdenticalFiles::Among::Listed)), expected) << source;
        }
        // A file copied in during the run joins its size's index.
        fs::copy_file(in / "0001.jpg", out / "copied.jpg");
        identical.add_copied(utf8_path("copied.jpg").native(), 10);
        // Source 0001 holds "photo-0007", as do the listed 0007.jpg and the new copied.jpg. Asking
        // among the copied files only must give the latter, and 0002, whose twin 0014.jpg is
        // merely listed, must find nothing.
        EXPECT_EQ(found_name(identical.find(in / "0001.jpg", IdenticalFiles::Among::Copied)), "copied.jpg");
        EXPECT_EQ(found_name(identical.find(in / "0002.jpg", IdenticalFiles::Among::Copied)), "");

        // The 60 listed files and copied.jpg make 61. The map and the index's own counter have to
        // agree on it.
        EXPECT_EQ(counter.output.size(), static_cast<std::size_t>(kListed + 1));
        EXPECT_EQ(identical.output_hash_count(), static_cast<std::size_t>(kListed + 1));
        for (const auto& [name, times] : counter.output) {
            EXPECT_EQ(times, 1) << name;
        }
        for (const auto& [name, times] : counter.sources) {
            // Once per lookup: 0001 and 0002 were asked a second time.
            EXPECT_EQ(times, name.ends_with("0001.jpg") || name.ends_with("0002.jpg") ? 2 : 1) << name;
        }
        // Both passes share the output folder. Left in place, the copy would be listed by the
        // second pass as a 61st file.
        fs::remove(out / "copied.jpg");
    }
}

/// Two files of one hash that differ in their bytes: never a skip, and the
/// file of the same bytes behind them is still found.
TEST_F(Identical, EqualHashesWithOtherBytesAreNeverIdentical)
{
    write_file(out / "a.jpg", "photo-1");
    write_file(out / "b.jpg", "photo-2");
    write_file(out / "c.jpg", "photo-3");
    write_file(in / "s.jpg", "photo-9");
    write_file(in / "t.jpg", "photo-3");
    HashCounter counter;
    counter.collide = true;
    platform::OutputFolder folder;
    std::error_code ec;
    folder.open(out.path(), ec);
    ASSERT_FALSE(ec) << ec.message();
    IdenticalFiles identical(folder, nullptr, counter.hook());
    list_into(identical, out.path());
    EXPECT_EQ(found_name(identical.find(in / "s.jpg")), "");
    // The twin of t.jpg is last in the listing, so the lookup has to go on past a.jpg and b.jpg,
    // whose hashes agree but whose bytes do not.
    EXPECT_EQ(found_name(identical.find(in / "t.jpg")), "c.jpg");
}

TEST_F(Identical, AnOutputFileChangedSinceTheListingIsPassedOver)
{
    write_file(out / "a.jpg", "photo-1");
    write_file(in / "a.jpg", "photo-1");
    HeldIndex held(out.path());
    IdenticalFiles& identical = held.identical;
    list_into(identical, out.path());
    // The file grows from 7 to 16 bytes after it was taken in under the old size. The lookup that
    // follows has to notice this, and it must run before the old content is restored, as it is
    // what rules the file out for good.
    write_file(out / "a.jpg", "photo-1 and more");
    EXPECT_EQ(found_name(identical.find(in / "a.jpg")), "");
    write_file(out / "a.jpg", "photo-1");
    EXPECT_EQ(found_name(identical.find(in / "a.jpg")), "") << "once passed over, never read again";
}

TEST_F(Identical, AnythingButARegularFileIsNeverIdentical)
{
    PELMORA_SKIP_WITHOUT(Facility::SpecialFiles);
    write_file(out / "empty.jpg", "");
    testing::create_fifo(in / "pipe.jpg");
    testing::create_fifo(out / "pipe.jpg");
    HeldIndex held(out.path());
    IdenticalFiles& identical = held.identical;
    EXPECT_FALSE(identical.add_listed(utf8_path("pipe.jpg").native()));
    // The empty file gives a source without readable bytes, such as the pipe or the folder below,
    // something it could wrongly be matched with.
    EXPECT_TRUE(identical.add_listed(utf8_path("empty.jpg").native()));
    EXPECT_EQ(found_name(identical.find(in / "pipe.jpg")), "") << "and the pipe's open does not wait";
    EXPECT_EQ(found_name(identical.find(in.path())), "");
}

/// Files the unprivileged user cannot read, on either side: never a skip.
TEST_F(Identical, AFileThatCannotBeReadIsNeverCalledIdentical)
{
    PELMORA_SKIP_WITHOUT(Facility::UnprivilegedUser);
    PELMORA_SKIP_WITHOUT(Facility::PosixPermissions);
    struct Row {
        const char* what;
        std::vector<std::string> locked;
        const char* found;
    };
    const Row rows[] = {
        {"the only identical output file is unreadable", {"out/a.jpg"}, ""},
        {"an unreadable one, then a readable one", {"out/a.jpg"}, "b.jpg"},
        {"the source is unreadable", {"in/a.jpg"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const TempDir top;
        // The lookup runs as another user, who must be able to enter this folder. Otherwise every
        // row would fail on the folder instead of on the locked file.
        testing::set_posix_mode(top.path(), 0755);
        write_file(top / "in" / "a.jpg", "photo-1");
        write_file(top / "out" / "a.jpg", "photo-1");
        if (std::string(row.found) == "b.jpg") {
            write_file(top / "out" / "b.jpg", "photo-1");
        }
        for (const std::string& locked : row.locked) {
            testing::set_posix_mode(top / locked, 0);
        }
        // The lookups run inside the callback and only their text comes back, for example
        // "b.jpg|b.jpg". Asking twice shows that a failed read leaves no state behind that changes
        // the next answer.
        const std::string result = testing::run_unprivileged([&] {
            HeldIndex held(top / "out");
            IdenticalFiles& identical = held.identical;
            list_into(identical, top / "out", {"a.jpg"});
            return fmt::format("{}|{}", found_name(identical.find(top / "in" / "a.jpg")),
                               found_name(identical.find(top / "in" / "a.jpg")));
        });
        EXPECT_EQ(result, fmt::format("{}|{}", row.found, row.found)) << "the same answer when asked again";
    }
}

TEST_F(Identical, ManyThreadsAskAtOnceAndEachOutputIsHashedOnce)
{
    constexpr int kFiles = 40;
    for (int i = 0; i < kFiles; ++i) {
        write_file(out / fmt::format("{:02}.jpg", i), fmt::format("photo-{:02}", i));
        // The contents are shifted by 7, so no source shares its name with its twin: source 35
        // holds "photo-02", as 42 % 40 = 2, and must find 02.jpg. All files have 8 bytes, which
        // makes every output a candidate for every source.
        write_file(in / fmt::format("{:02}.jpg", i), fmt::format("photo-{:02}", (i + 7) % kFiles));
    }
    HeldIndex held(out.path());
    IdenticalFiles& identical = held.identical;
    list_into(identical, out.path());
    // Sized before the threads start and never resized, so each thread can write its own elements
    // without a lock.
    std::vector<std::string> found(kFiles);
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop goes on changing it. Thread 1 takes sources 1,
        // 5, 9 and so on up to 37, so no two threads share an index.
        threads.emplace_back([&, t] {
            for (int i = t; i < kFiles; i += kThreads) {
                found[static_cast<std::size_t>(i)] = found_name(identical.find(in / fmt::format("{:02}.jpg", i)));
            }
        });
    }
    // `found` may be read only after every thread has been joined.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(found[static_cast<std::size_t>(i)], fmt::format("{:02}.jpg", (i + 7) % kFiles));
    }
    EXPECT_EQ(identical.output_hash_count(), static_cast<std::size_t>(kFiles));
}

} // namespace
} // namespace pelmora
