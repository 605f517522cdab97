#include "controller.hpp"
#include "run_record.hpp"
#include "undo.hpp"

#include "recorded_run.hpp"
#include "test_support.hpp"
#include "text.hpp"
#include "trash.hpp"

#ifdef _WIN32
#include "win32.hpp"
#else
#include "linux_calls.hpp"

#include <cerrno>
#endif

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::sorted_names;
using testing::TempDir;
using testing::utf8_path;
using testing::utf8_text;
using testing::write_file;

// Keeps only the file names and sorts them, so the order in which undo_run reports paths does not
// matter.
std::vector<std::string> names_of(const std::vector<fs::path>& paths)
{
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const fs::path& path : paths) {
        names.push_back(utf8_text(path.filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

/// The "Path=" lines of the trash's .trashinfo files, sorted.
std::vector<std::string> trashed_paths(const fs::path& trash)
{
    std::vector<std::string> paths;
    for (const std::string& name : sorted_names(trash / "info")) {
        std::istringstream info(read_file(trash / "info" / name));
        std::string line;
        // The lines are read by position: header, path, deletion date. A .trashinfo file with its
        // keys in another order would fail here.
        std::getline(info, line);
        EXPECT_EQ(line, "[Trash Info]");
        std::getline(info, line);
        paths.push_back(line);
        std::getline(info, line);
        EXPECT_TRUE(line.starts_with("DeletionDate=")) << line;
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

/// A run into an output folder that held a file of the same name as one of
/// the sources, with the home trash in a folder of the test's own.
class Undo : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef _WIN32
        // Skipping in SetUp also keeps the test body from running.
        GTEST_SKIP() << "the Recycle Bin is not tried under Wine";
#else
        ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
#endif
        write_file(in / "x.jpg", "new x");
        write_file(in / "사진 1.png", "yy");
        write_file(in / "sub" / "z.gif", "zzz");
    }

    void run()
    {
        testing::run_recorded(in, out, record);
    }

    // Has to stay the first member: the initialisers of the paths below use it, and members are
    // initialised in order of declaration.
    TempDir tmp;
    fs::path in = tmp / "in";
    fs::path out = tmp / "out";
    fs::path record = tmp / "record.jsonl";
    fs::path trash = tmp / "data" / "Trash";
};

TEST_F(Undo, SendsWhatTheRunCreatedAndIsUnchangedToTheTrashAndNothingElse)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path& out)> after_run;
        std::vector<std::string> listing; ///< of the output folder after the undo
        std::vector<std::string> changed; ///< kept, as changed since
        std::vector<std::string> missing; ///< gone from their names
        std::vector<std::string> trashed;
    };
    // The expected lists are compared with sorted ones, so they must be in byte order: "x.jpg"
    // before "x_001.jpg", and the Korean name last because its UTF-8 bytes lie above ASCII.
    const std::vector<Case> cases = {
        {"nothing touched", [](const fs::path&) {}, {"x.jpg"}, {}, {}, {"x_001.jpg", "z.gif", "사진 1.png"}},
        {"a copy edited",
         [](const fs::path& o) { std::ofstream(o / "z.gif", std::ios::app) << "edit"; },
         {"x.jpg", "z.gif"},
         {"z.gif"},
         {},
         {"x_001.jpg", "사진 1.png"}},
        {"a copy replaced by a file of its size and times",
         [](const fs::path& o) {
             // The times are taken before the removal and put back after the write. "ZZZ" is three
             // bytes like "zzz", so neither size nor modification time gives the replacement away,
             // yet it must be reported as changed.
             const testing::FileTimes times = testing::file_times(o / "z.gif");
             fs::remove(o / "z.gif");
             write_file(o / "z.gif", "ZZZ");
             testing::set_file_times(o / "z.gif", times);
         },
         {"x.jpg", "z.gif"},
         {"z.gif"},
         {},
         {"x_001.jpg", "사진 1.png"}},
        {"a copy renamed",
         [](const fs::path& o) { fs::rename(o / "x_001.jpg", o / "renamed.jpg"); },
         {"renamed.jpg", "x.jpg"},
         {},
         {"x_001.jpg"},
         {"z.gif", "사진 1.png"}},
        {"a copy deleted",
         [](const fs::path& o) { fs::remove(o / "z.gif"); },
         {"x.jpg"},
         {},
         {"z.gif"},
         {"x_001.jpg", "사진 1.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one fixture, so the output, trash and record of the previous case are
        // cleared first.
        fs::remove_all(out);
        fs::remove_all(trash);
        fs::remove(record);
        // Occupies the name x.jpg before the run, so the copy of the source x.jpg becomes
        // x_001.jpg.
        write_file(out / "x.jpg", "there before");
        run();
        c.after_run(out);

        const UndoResult result = undo_run(record);

        // Changed or missing copies still leave the undo as Undone, and they do not count as
        // failed.
        EXPECT_EQ(result.state, UndoResult::State::Undone);
        EXPECT_EQ(sorted_names(out), c.listing);
        EXPECT_EQ(read_file(out / "x.jpg"), "there before");
        EXPECT_EQ(names_of(result.trashed), c.trashed);
        EXPECT_EQ(names_of(result.changed), c.changed);
        EXPECT_EQ(names_of(result.missing), c.missing);
        EXPECT_TRUE(result.failed.empty());
        EXPECT_FALSE(result.folder_trashed);
        EXPECT_EQ(sorted_names(trash / "files"), c.trashed);
        std::vector<std::string> expected_paths;
        for (const std::string& name : c.trashed) {
            // The home trash holds absolute paths, percent-encoded.
            const std::string encoded = name == "사진 1.png" ? "%EC%82%AC%EC%A7%84%201.png" : name;
            expected_paths.push_back("Path=" + utf8_text(out) + "/" + encoded);
        }
        // Encoding alters the order, so sorting again is needed: "사진 1.png" comes after
        // "x_001.jpg", but its encoded form starts with "%", which comes before "x".
        std::sort(expected_paths.begin(), expected_paths.end());
        EXPECT_EQ(trashed_paths(trash), expected_paths);
    }
}

TEST_F(Undo, APlanMovesNothingAndSortsTheFilesAsTheUndoThen)
{
    write_file(out / "x.jpg", "there before");
    run();
    std::ofstream(out / "z.gif", std::ios::app) << "edit";
    fs::remove(out / "x_001.jpg");

    const UndoPlan plan = plan_undo(record);

    EXPECT_FALSE(plan.already_undone);
    EXPECT_FALSE(plan.output_created);
    EXPECT_EQ(names_of(plan.to_trash), std::vector<std::string>{"사진 1.png"});
    EXPECT_EQ(names_of(plan.changed), std::vector<std::string>{"z.gif"});
    EXPECT_EQ(names_of(plan.missing), std::vector<std::string>{"x_001.jpg"});
    EXPECT_EQ(plan.kept(), 2U);
    EXPECT_TRUE(plan.no_trash.empty());
    EXPECT_EQ(sorted_names(out), (std::vector<std::string>{"x.jpg", "z.gif", "사진 1.png"}));
    EXPECT_EQ(sorted_names(trash / "files"), std::vector<std::string>{});
    EXPECT_FALSE(read_run_record(record).undone);

    const UndoResult result = undo_run(record);
    EXPECT_EQ(result.trashed, plan.to_trash);
    EXPECT_TRUE(plan_undo(record).already_undone);
}

TEST_F(Undo, ASecondUndoDoesNothing)
{
    write_file(out / "x.jpg", "there before");
    run();
    // Stops the test unless all three copies were trashed, since the final count of three relies
    // on it.
    ASSERT_EQ(undo_run(record).trashed.size(), 3U);
    // The same names made again, as by a second run.
    write_file(out / "z.gif", "zzz");

    const UndoResult again = undo_run(record);

    EXPECT_EQ(again.state, UndoResult::State::AlreadyUndone);
    EXPECT_TRUE(again.trashed.empty());
    // The new z.gif has the name and bytes of the trashed copy and still stays.
    EXPECT_EQ(sorted_names(out), (std::vector<std::string>{"x.jpg", "z.gif"}));
    EXPECT_EQ(sorted_names(trash / "files").size(), 3U);
}

TEST_F(Undo, TheOutputFolderTheRunMadeGoesTooWhenEmpty)
{
    const fs::path made = out / "new";
    // run() reads the member when called, so changing it here redirects the run.
    out = made;
    run();
    ASSERT_TRUE(read_run_record(record).output_created);

    const UndoResult result = undo_run(record);

    EXPECT_TRUE(result.folder_trashed);
    EXPECT_FALSE(fs::exists(made));
    // Only the last folder of the path goes; its parent stays, though SetUp did not create it
    // either.
    EXPECT_TRUE(fs::is_directory(made.parent_path()));
    // The copies are trashed one by one and the emptied folder follows as its own entry, which
    // makes four. With no earlier x.jpg, the copy keeps its plain name.
    EXPECT_EQ(sorted_names(trash / "files"), (std::vector<std::string>{"new", "x.jpg", "z.gif", "사진 1.png"}));
}

TEST_F(Undo, TheOutputFolderTheRunMadeStaysWhenItHoldsOtherFiles)
{
    run();
    write_file(out / "mine.txt", "added later");

    const UndoResult result = undo_run(record);

    EXPECT_FALSE(result.folder_trashed);
    EXPECT_EQ(sorted_names(out), (std::vector<std::string>{"mine.txt"}));
}

#ifndef _WIN32
/// The trash refuses a file after the look found it would take it: the
/// undo notes what it moved and says it is partly done, and the next undo
/// moves what is left; only an undo that finds nothing of the run as it
/// was says it was undone before.
TEST_F(Undo, AnUndoThatLeftFilesBehindIsTakenUpAgain)
{
    using platform::linux_calls::calls;
    using platform::linux_calls::kRealCalls;
    write_file(out / "x.jpg", "there before");
    run();
    calls.renameat2 = [](int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
        if (std::string_view(from) == "z.gif") {
            errno = EIO;
            return -1;
        }
        return kRealCalls.renameat2(from_dir, from, to_dir, to, flags);
    };
    const UndoResult partly = undo_run(record);
    calls = kRealCalls;

    EXPECT_EQ(partly.state, UndoResult::State::PartlyUndone);
    EXPECT_EQ(names_of(partly.trashed), (std::vector<std::string>{"x_001.jpg", "사진 1.png"}));
    ASSERT_EQ(partly.failed.size(), 1U);
    EXPECT_EQ(partly.failed[0].path, out / "z.gif");
    EXPECT_EQ(sorted_names(out), (std::vector<std::string>{"x.jpg", "z.gif"}));
    EXPECT_EQ(sorted_names(trash / "info").size(), 2U) << "no .trashinfo for what stayed";
    const UndoPlan left = plan_undo(record);
    EXPECT_FALSE(left.already_undone);
    EXPECT_EQ(names_of(left.to_trash), std::vector<std::string>{"z.gif"});
    EXPECT_TRUE(left.missing.empty()) << "what the undo moved is not missing";

    const UndoResult again = undo_run(record);

    EXPECT_EQ(again.state, UndoResult::State::Undone);
    EXPECT_EQ(names_of(again.trashed), std::vector<std::string>{"z.gif"});
    EXPECT_TRUE(again.missing.empty());
    EXPECT_EQ(sorted_names(out), std::vector<std::string>{"x.jpg"});
    EXPECT_EQ(undo_run(record).state, UndoResult::State::AlreadyUndone);
}

/// The trash keeps a file under a name of its own, beside its name and a
/// ".trashinfo": a copy whose name is as long as the drive takes still goes,
/// under a shorter name in the trash that keeps its extension, and its
/// .trashinfo holds the whole name.
TEST_F(Undo, ACopyOfTheLongestNameGoesToTheTrashUnderAShorterOne)
{
    fs::remove_all(in);
    std::vector<std::string> names;
    for (const std::size_t length : {245U, 246U, 250U, 255U}) {
        names.push_back(std::string(length - 4, 'n') + ".jpg");
    }
    std::string hangul;
    for (int i = 0; i < 82; ++i) {
        hangul += "사";
    }
    names.push_back(hangul + "진.jpg"); // 83 syllables of 3 bytes and ".jpg": 253 bytes
    for (const std::string& name : names) {
        write_file(in / utf8_path(name), name.substr(0, 8));
    }
    fs::create_directories(out);
    run();

    const UndoResult result = undo_run(record);

    EXPECT_EQ(result.state, UndoResult::State::Undone);
    EXPECT_TRUE(result.failed.empty()) << (result.failed.empty() ? std::string() : result.failed.front().cause);
    EXPECT_EQ(result.trashed.size(), names.size());
    for (const std::string& name : sorted_names(trash / "files")) {
        EXPECT_LE(name.size() + std::string(".trashinfo").size(), 255U) << name;
        EXPECT_TRUE(name.ends_with(".jpg")) << name;
        EXPECT_TRUE(text::is_valid_utf8(name)) << "cut at a whole character: " << name;
    }
    std::vector<std::string> expected;
    for (const std::string& name : names) {
        std::string encoded;
        for (const char c : name) {
            const auto byte = static_cast<unsigned char>(c);
            encoded += byte < 0x80 ? std::string(1, c) : fmt::format("%{:02X}", byte);
        }
        expected.push_back("Path=" + utf8_text(out) + "/" + encoded);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(trashed_paths(trash), expected);
}
#endif

#ifdef _WIN32
/// The shell's file operations read no path of MAX_PATH characters or more:
/// a copy deep in a tree of long folder names still goes to the Recycle Bin.
/// Not under Wine, whose Recycle Bin is the host's own trash (and whose
/// shell takes long paths).
TEST(RecycleBin, TakesAFileWhosePathPassesMaxPath)
{
    if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
        GTEST_SKIP() << "the Recycle Bin is not tried under Wine";
    }
    constexpr std::size_t kMaxPath = MAX_PATH;
    const TempDir tmp;
    fs::path folder = tmp.path();
    while (folder.native().size() < kMaxPath) {
        folder /= utf8_path("아주 긴 폴더 이름 " + std::string(40, 'x'));
    }
    fs::create_directories(folder);
    const fs::path file = folder / utf8_path("사진.jpg");
    write_file(file, "photo");
    ASSERT_GE(file.native().size(), kMaxPath);

    platform::OutputFolder held;
    std::error_code ec;
    held.open(folder, ec);
    ASSERT_FALSE(ec) << ec.message();
    platform::FolderTrash trash;
    trash.open(held, ec);
    ASSERT_FALSE(ec) << ec.message();
    trash.move(file.filename().native(), file.filename().native(), ec);

    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(fs::exists(file));
}

/// Wine's Recycle Bin is the trash of the desktop it runs on, which
/// XDG_DATA_HOME names: a folder of the test's own, or a file where no
/// trash can be. Wine reads it once, when the shell first looks for its
/// trash, so each test needs a process of its own, as ctest gives it.
class RecycleBinUnderWine : public ::testing::Test {
protected:
    void SetUp() override
    {
        using UnixName = char*(CDECL*)(LPCWSTR);
        const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(
            ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        if (unix_name == nullptr) {
            GTEST_SKIP() << "not under Wine";
        }
        unix_name_of = [unix_name](const fs::path& path) {
            char* name = unix_name(path.c_str());
            std::string text = name == nullptr ? std::string() : std::string(name);
            ::HeapFree(::GetProcessHeap(), 0, name);
            return text;
        };
        write_file(in / "a.jpg", "a");
        write_file(in / "b.jpg", "b");
        write_file(out / "mine.jpg", "there before");
        testing::run_recorded(in, out, record);
    }

    /// Points Wine's trash at `data`, before the shell first looks for it.
    void use_data_home(const fs::path& data) const
    {
        ASSERT_EQ(::_wputenv_s(L"XDG_DATA_HOME", platform::path_from_utf8(unix_name_of(data)).c_str()), 0);
    }

    TempDir tmp;
    fs::path in = tmp / "in";
    fs::path out = tmp / "out";
    fs::path record = tmp / "record.jsonl";
    std::function<std::string(const fs::path&)> unix_name_of;
};

/// Where the bin cannot take the files, the shell would delete them and
/// call that a success: the bin is asked first, and nothing moves.
TEST_F(RecycleBinUnderWine, ABinThatCannotTakeTheFilesMovesNothingAndSaysWhy)
{
    write_file(tmp / "not-a-folder", "where the trash would be");
    use_data_home(tmp / "not-a-folder");

    const UndoResult result = undo_run(record);

    EXPECT_EQ(result.state, UndoResult::State::Refused);
    EXPECT_EQ(names_of(result.trashed), std::vector<std::string>{});
    ASSERT_EQ(result.failed.size(), 2U);
    EXPECT_EQ(result.failed[0].cause, "휴지통이 응답하지 않음");
    EXPECT_EQ(sorted_names(out), (std::vector<std::string>{"a.jpg", "b.jpg", "mine.jpg"}));
}

TEST_F(RecycleBinUnderWine, TakesTheFilesAndCountsEach)
{
    fs::create_directories(tmp / "data");
    use_data_home(tmp / "data");

    const UndoResult result = undo_run(record);

    EXPECT_EQ(result.state, UndoResult::State::Undone);
    EXPECT_EQ(names_of(result.trashed), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    ASSERT_TRUE(result.failed.empty()) << (result.failed.empty() ? std::string() : result.failed.front().cause);
    EXPECT_EQ(sorted_names(out), std::vector<std::string>{"mine.jpg"});
    EXPECT_EQ(sorted_names(tmp / "data" / "Trash" / "files"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(undo_run(record).state, UndoResult::State::AlreadyUndone);
}
#endif

} // namespace
} // namespace pelmora
