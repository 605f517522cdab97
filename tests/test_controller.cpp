#include "answer_slot.hpp"
#include "byte_progress.hpp"
#include "controller.hpp"
#include "drive_space.hpp"
#include "messages.hpp"

#include "open_gate.hpp"
#include "paths.hpp"
#include "run_request_for.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <future>
#include <map>
#include <new>
#include <thread>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Facility;
using testing::item_kinds;
using testing::log_lines;
using testing::sorted_names;
using testing::TempDir;
using testing::utf8_text;
using testing::write_file;
using Step = CopyController::RunStep;
using Kinds = std::vector<std::string>;

/// Why the paths a user typed are refused, read as pelmora-cli reads them,
/// before a run; nothing when they are accepted.
std::optional<std::string> refusal(std::string_view input, std::string_view output)
{
    RequestOrMessage request = make_run_request(path_from_user_text(input), path_from_user_text(output));
    if (auto* message = std::get_if<std::string>(&request)) {
        return std::move(*message);
    }
    return std::nullopt;
}

class Controller : public ::testing::Test {
protected:
    /// Items up to and including the next completion event.
    std::vector<TaskEvent> items_until_complete() { return testing::items_until_complete(*channel); }

    /// Waits for the next item and checks that it is a progress event.
    void expect_progress(std::int64_t current)
    {
        auto item = channel->take_for(10s);
        ASSERT_TRUE(item.has_value());
        while (!std::holds_alternative<ProgressEvent>(*item) || std::get<ProgressEvent>(*item).current != current) {
            item = channel->take_for(10s);
            ASSERT_TRUE(item.has_value()) << "no progress " << current;
        }
    }

    std::vector<TaskEvent> run(const fs::path& input, const fs::path& output, RunOptions options = {},
                               RunCollaborators collaborators = {})
    {
        options.jobs = run_jobs;
        EXPECT_TRUE(controller.start(testing::request_for(utf8_text(input), utf8_text(output), options),
                                     std::move(collaborators)));
        std::vector<TaskEvent> items = items_until_complete();
        wait_until_idle();
        return items;
    }

    void wait_until_idle()
    {
        for (int i = 0; i < 5000 && controller.is_running(); ++i) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_FALSE(controller.is_running());
    }

    static const CompleteEvent& completion(const std::vector<TaskEvent>& items)
    {
        return std::get<CompleteEvent>(items.back());
    }

    std::shared_ptr<TaskEventChannel> channel = std::make_shared<TaskEventChannel>();
    CopyController controller{channel};
    std::size_t run_jobs = RunOptions::kFollowSource; ///< copies at once of the runs `run` starts
    TempDir in;
    TempDir out_root;
    fs::path out = out_root / "out";
};

TEST_F(Controller, NothingFoundGivesSixItems)
{
    write_file(in / "notes.txt");
    const auto items = run(in.path(), out);
    EXPECT_EQ(item_kinds(items), (Kinds{"INFO", "progress 0/0", "stats", "INFO", "DONE", "complete"}));
    EXPECT_EQ(log_lines(items), (Kinds{"INFO 이미지 검색을 시작합니다.", "INFO 검색된 이미지가 없습니다.",
                                       "DONE 복사 작업이 완료되었습니다."}));
    const auto& progress = std::get<ProgressEvent>(items[1]);
    EXPECT_EQ(progress, (ProgressEvent{0, 0, "이미지 검색 중...", ""}));
    EXPECT_FALSE(fs::exists(out)) << "the output folder is not touched";
    EXPECT_EQ(completion(items).stats.search_count, 0);
}

TEST_F(Controller, TwoImagesGiveTwelveItems)
{
    write_file(in / "a.jpg", "12345");
    write_file(in / "sub" / "a.JPG", "123");
    const auto items = run(in.path(), out);
    EXPECT_EQ(item_kinds(items), (Kinds{"INFO", "progress 0/0", "stats", "INFO", "progress 1/2", "SUCCESS", "stats",
                                        "progress 2/2", "RENAME", "stats", "DONE", "complete"}));
    const std::string first = utf8_text(in / "a.jpg");
    EXPECT_EQ(log_lines(items),
              (Kinds{"INFO 이미지 검색을 시작합니다.", "INFO 총 2개의 이미지 파일을 발견했습니다. 복사를 시작합니다.",
                     fmt::format("SUCCESS {} \u2192 {}", first, utf8_text(out / "a.jpg")),
                     fmt::format("RENAME {} \u2192 a_001.JPG", utf8_text(in / "sub" / "a.JPG")),
                     "DONE 복사 작업이 완료되었습니다."}));
    // The bytes of the files finished before, and of all, at the sizes read
    // after the scan.
    EXPECT_EQ(std::get<ProgressEvent>(items[4]), (ProgressEvent{1, 2, "복사 중... (1/2)", first, 0, 8}));
    EXPECT_EQ(std::get<ProgressEvent>(items[7]).bytes_done, 5);
    EXPECT_EQ(std::get<StatsEvent>(items[2]), (StatsEvent{CopyStats{2, 0, 0, 0, 0, 0, 0.0}, 0}));
    EXPECT_EQ(std::get<StatsEvent>(items[6]), (StatsEvent{CopyStats{2, 1, 0, 0, 0, 5, 0.0}, 5}));
    EXPECT_EQ(std::get<StatsEvent>(items[9]).bytes_done, 8);
    const CopyStats& final_stats = completion(items).stats;
    EXPECT_EQ(final_stats.success_count, 2);
    EXPECT_EQ(final_stats.rename_count, 1);
    EXPECT_EQ(final_stats.total_size, 8);
    EXPECT_GT(final_stats.elapsed_time, 0.0);
    EXPECT_EQ(completion(items).run_error, "");
    EXPECT_EQ(completion(items).folder_error_count, 0);
    EXPECT_EQ(testing::read_file(out / "a_001.JPG"), "123");
}

/// Running out of memory inside the worker, at a step hook: the run still
/// ends with one Korean error record and one completion event that says
/// why and how long the run took.
TEST_F(Controller, ARunThatBreaksOffEndsWithOneCompletion)
{
    write_file(in / "a.jpg");
    struct Row {
        Step step;
        Kinds kinds;
    };
    const Row rows[] = {
        {Step::BeforeScan, {"INFO", "progress 0/0", "ERROR", "complete"}},
        // Thrown after the completion: nothing more is put.
        {Step::AfterCompleteEvent,
         {"INFO", "progress 0/0", "stats", "INFO", "progress 1/1", "SUCCESS", "stats", "DONE", "complete"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.step));
        fs::remove_all(out);
        controller.set_step_hook([&row](Step step) {
            if (step == row.step) {
                throw std::bad_alloc();
            }
        });
        ASSERT_TRUE(controller.start(testing::request_for(in.path().string(), out.string())));
        const auto items = items_until_complete();
        wait_until_idle();
        EXPECT_EQ(item_kinds(items), row.kinds);
        EXPECT_TRUE(channel->empty());
        if (row.step == Step::BeforeScan) {
            const std::string error = "예기치 않은 오류로 작업이 중단되었습니다 (std::bad_alloc)";
            EXPECT_EQ(log_lines(items)[1], "ERROR " + error);
            EXPECT_EQ(completion(items).run_error, error);
            EXPECT_FALSE(completion(items).is_cancelled);
            EXPECT_GT(completion(items).stats.elapsed_time, 0.0) << "measured like every other ending";
        }
    }
}

/// Runs that end at once, started one right after another, as the window's
/// tests do: each one's worker must run. With MinGW's threads a worker that
/// was detached after its end could leave the next one without its
/// function, and that run never started nor ended.
TEST_F(Controller, ManyShortRunsInARowEachRunTheirCourse)
{
    for (int run_number = 0; run_number < 500; ++run_number) {
        run(in.path(), out);
        ASSERT_FALSE(HasFailure()) << "run " << run_number;
    }
}

TEST_F(Controller, SecondRunNumbersEveryCopy)
{
    write_file(in / "a.png");
    write_file(in / "b.png");
    write_file(out / "b.png", "already there");
    const std::string a = utf8_text(in / "a.png");
    const std::string b = utf8_text(in / "b.png");
    EXPECT_EQ(log_lines(run(in.path(), out))[3], fmt::format("RENAME {} \u2192 b_001.png", b));
    const Kinds lines = log_lines(run(in.path(), out));
    EXPECT_EQ(lines[2], fmt::format("RENAME {} \u2192 a_001.png", a));
    EXPECT_EQ(lines[3], fmt::format("RENAME {} \u2192 b_002.png", b));
}

/// "name=bytes" for every file of `folder`, by name.
Kinds folder_contents(const fs::path& folder)
{
    Kinds contents;
    for (const auto& entry : fs::directory_iterator(folder)) {
        contents.push_back(fmt::format("{}={}", utf8_text(entry.path().filename()), testing::read_file(entry.path())));
    }
    std::sort(contents.begin(), contents.end());
    return contents;
}

/// The records of the files, without the run's opening and closing ones.
Kinds file_records(const std::vector<TaskEvent>& items)
{
    Kinds lines = log_lines(items);
    std::erase_if(lines,
                  [](const std::string& line) { return line.starts_with("INFO ") || line.starts_with("DONE "); });
    return lines;
}

std::string counts(const CopyStats& stats)
{
    return fmt::format("copied {}, renamed {}, skipped {}, failed {}", stats.success_count, stats.rename_count,
                       stats.skip_count, stats.fail_count);
}

/// Three folders' "안쪽.jpg", a fourth with the first one's bytes and a
/// fifth that cannot be copied: every record of a file says which source
/// it is about, in its text and in its fields.
TEST_F(Controller, EveryRecordOfAFileSaysWhereItCameFrom)
{
    PELMORA_SKIP_WITHOUT(Facility::SymbolicLinks);
    const fs::path first = in / testing::utf8_path("가/안쪽.jpg");
    const fs::path second = in / testing::utf8_path("가/나/안쪽.jpg");
    const fs::path third = in / testing::utf8_path("가/나/다/안쪽.jpg");
    const fs::path same = in / testing::utf8_path("가/나/다/라/안쪽.jpg");
    const fs::path broken = in / testing::utf8_path("가/나/다/라/마/안쪽.jpg");
    write_file(first, "1");
    write_file(second, "22");
    write_file(third, "333");
    write_file(same, "1");
    fs::create_directories(broken.parent_path());
    testing::create_symlink(broken.parent_path() / "nowhere.jpg", broken);
    const std::vector<TaskEvent> items = run(in.path(), out, RunOptions{.skip_identical = true});

    std::vector<LogMessage> records;
    for (const TaskEvent& item : items) {
        if (const auto* record = std::get_if<LogMessage>(&item); record != nullptr && !record->source.empty()) {
            records.push_back(*record);
        }
    }
    const std::string cause = messages::source_missing(utf8_text(broken));
    const std::vector<LogMessage> expected{
        {LogType::SUCCESS,
         fmt::format("{} \u2192 {}", utf8_text(first), utf8_text(out / testing::utf8_path("안쪽.jpg"))),
         utf8_text(first), utf8_text(out / testing::utf8_path("안쪽.jpg"))},
        {LogType::RENAME, fmt::format("{} \u2192 안쪽_001.jpg", utf8_text(second)), utf8_text(second),
         utf8_text(out / testing::utf8_path("안쪽_001.jpg"))},
        {LogType::RENAME, fmt::format("{} \u2192 안쪽_002.jpg", utf8_text(third)), utf8_text(third),
         utf8_text(out / testing::utf8_path("안쪽_002.jpg"))},
        {LogType::SKIP, fmt::format("{} (같은 파일: 안쪽.jpg)", utf8_text(same)), utf8_text(same),
         utf8_text(out / testing::utf8_path("안쪽.jpg"))},
        {LogType::ERROR, fmt::format("파일 복사 실패: {} ({})", utf8_text(broken), cause), utf8_text(broken)},
    };
    EXPECT_EQ(records, expected);
    EXPECT_EQ(file_records(items).size(), expected.size()) << "no record of a file without its source";
}

TEST_F(Controller, SkipIdenticalTable)
{
    // In the records, "{in}" stands for the input folder.
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> inputs;  ///< path under the input, bytes
        std::vector<std::pair<std::string, std::string>> outputs; ///< name in the output, bytes ("" empty)
        std::vector<std::pair<std::string, std::string>> links;   ///< hard link in the output to an input
        Kinds records;
        Kinds contents_after;
        std::string counted;
    };
    const Row rows[] = {
        {"same name, same bytes",
         {{"a.jpg", "photo-1"}},
         {{"a.jpg", "photo-1"}},
         {},
         {"SKIP {in}/a.jpg (같은 파일: a.jpg)"},
         {"a.jpg=photo-1"},
         "copied 0, renamed 0, skipped 1, failed 0"},
        {"another name, same bytes",
         {{"a.jpg", "photo-1"}},
         {{"old.jpg", "photo-1"}},
         {},
         {"SKIP {in}/a.jpg (같은 파일: old.jpg)"},
         {"old.jpg=photo-1"},
         "copied 0, renamed 0, skipped 1, failed 0"},
        {"same size, other bytes: copied with a number",
         {{"a.jpg", "photo-1"}},
         {{"a.jpg", "photo-2"}},
         {},
         {"RENAME {in}/a.jpg \u2192 a_001.jpg"},
         {"a.jpg=photo-2", "a_001.jpg=photo-1"},
         "copied 1, renamed 1, skipped 0, failed 0"},
        {"zero-byte files",
         {{"a.jpg", ""}, {"sub/b.jpg", ""}, {"sub/c.jpg", "x"}},
         {{"empty.jpg", ""}, {"x.jpg", "y"}},
         {},
         {"SKIP {in}/a.jpg (같은 파일: empty.jpg)", "SKIP {in}/sub/b.jpg (같은 파일: empty.jpg)",
          "SUCCESS {in}/sub/c.jpg \u2192 {out}/c.jpg"},
         {"c.jpg=x", "empty.jpg=", "x.jpg=y"},
         "copied 1, renamed 0, skipped 2, failed 0"},
        {"a hard link to the source",
         {{"a.jpg", "photo-1"}},
         {{"decoy.jpg", "photo-2"}},
         {{"linked.jpg", "a.jpg"}},
         {"SKIP {in}/a.jpg (같은 파일: linked.jpg)"},
         {"decoy.jpg=photo-2", "linked.jpg=photo-1"},
         "copied 0, renamed 0, skipped 1, failed 0"},
        {"an identical pair in one run: the first copied, the second skipped",
         {{"a.jpg", "photo-1"}, {"sub/b.jpg", "photo-1"}},
         {},
         {},
         {"SUCCESS {in}/a.jpg \u2192 {out}/a.jpg", "SKIP {in}/sub/b.jpg (같은 파일: a.jpg)"},
         {"a.jpg=photo-1"},
         "copied 1, renamed 0, skipped 1, failed 0"},
        {"a skipped source takes no name",
         {{"a.jpg", "photo-1"}, {"sub/a.jpg", "photo-2"}, {"sub/sub/a.jpg", "photo-2"}},
         {{"kept.jpg", "photo-1"}},
         {},
         {"SKIP {in}/a.jpg (같은 파일: kept.jpg)", "SUCCESS {in}/sub/a.jpg \u2192 {out}/a.jpg",
          "SKIP {in}/sub/sub/a.jpg (같은 파일: a.jpg)"},
         {"a.jpg=photo-2", "kept.jpg=photo-1"},
         "copied 1, renamed 0, skipped 2, failed 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const TempDir row_in;
        const TempDir row_out;
        for (const auto& [path, bytes] : row.inputs) {
            write_file(row_in / testing::utf8_path(path), bytes);
        }
        for (const auto& [name, bytes] : row.outputs) {
            write_file(row_out / testing::utf8_path(name), bytes);
        }
        for (const auto& [name, target] : row.links) {
            fs::create_hard_link(row_in / testing::utf8_path(target), row_out / testing::utf8_path(name));
        }
        const fs::path off_out = out_root / "off";
        fs::copy(row_out.path(), off_out, fs::copy_options::recursive);
        const auto items = run(row_in.path(), row_out.path(), RunOptions{.skip_identical = true});
        // The same folders without the option: every source copied.
        const auto items_off = run(row_in.path(), off_out);
        fs::remove_all(off_out);
        const Kinds records_off = file_records(items_off);
        const auto renamed_off = std::count_if(records_off.begin(), records_off.end(),
                                               [](const std::string& line) { return line.starts_with("RENAME "); });
        EXPECT_EQ(counts(completion(items_off).stats),
                  fmt::format("copied {}, renamed {}, skipped 0, failed 0", row.inputs.size(), renamed_off));
        EXPECT_EQ(records_off.size(), row.inputs.size()) << "one copy record per source, none skipped";
        // "{in}/sub/a.jpg" becomes the path of that file, in the system's
        // own spelling.
        Kinds expected;
        for (std::string record : row.records) {
            for (const auto& [mark, folder] : {std::pair{"{in}/", &row_in}, std::pair{"{out}/", &row_out}}) {
                for (auto at = record.find(mark); at != std::string::npos; at = record.find(mark)) {
                    const std::size_t start = at + std::string_view(mark).size();
                    const std::size_t end = std::min(record.find(' ', start), record.find(')', start));
                    const std::string relative = record.substr(start, end - start);
                    record.replace(at, end - at,
                                   utf8_text((folder->path() / testing::utf8_path(relative)).make_preferred()));
                }
            }
            expected.push_back(record);
        }
        EXPECT_EQ(file_records(items), expected);
        EXPECT_EQ(folder_contents(row_out.path()), row.contents_after);
        EXPECT_EQ(counts(completion(items).stats), row.counted);
    }
}

/// Without the option a run is what it always was: every file copied, the
/// output folder never read, nothing skipped.
TEST_F(Controller, WithoutSkipIdenticalEveryFileIsCopied)
{
    write_file(in / "a.jpg", "photo-1");
    write_file(in / "sub" / "b.jpg", "photo-1");
    write_file(out / "a.jpg", "photo-1");
    const auto items = run(in.path(), out);
    EXPECT_EQ(file_records(items),
              (Kinds{fmt::format("RENAME {} \u2192 a_001.jpg", utf8_text(in / "a.jpg")),
                     fmt::format("SUCCESS {} \u2192 {}", utf8_text(in / "sub" / "b.jpg"), utf8_text(out / "b.jpg"))}));
    EXPECT_EQ(counts(completion(items).stats), "copied 2, renamed 1, skipped 0, failed 0");
    EXPECT_EQ(folder_contents(out), (Kinds{"a.jpg=photo-1", "a_001.jpg=photo-1", "b.jpg=photo-1"}));
}

/// A skipped file reports like any other: its progress, its record, then
/// the statistics with the skip counted.
TEST_F(Controller, ASkippedFileHasItsProgressRecordAndStatistics)
{
    write_file(in / "a.jpg", "photo-1");
    write_file(out / "a.jpg", "photo-1");
    const auto items = run(in.path(), out, RunOptions{.skip_identical = true});
    EXPECT_EQ(item_kinds(items),
              (Kinds{"INFO", "progress 0/0", "stats", "INFO", "progress 1/1", "SKIP", "stats", "DONE", "complete"}));
    EXPECT_EQ(std::get<StatsEvent>(items[6]).stats, (CopyStats{1, 0, 0, 1, 0, 0, 0.0}));
    EXPECT_EQ(completion(items).stats.total_size, 0) << "nothing was copied";
}

/// "같은 파일은 건너뛰기" with out/album.jpg a link to the source itself: the
/// link holds no bytes of its own (the card gets wiped), so the source is
/// copied beside it, never skipped.
TEST_F(Controller, ALinkInTheOutputFolderNeverMakesASourceIdentical)
{
    PELMORA_SKIP_WITHOUT(Facility::SymbolicLinks);
    write_file(in / "album.jpg", "photo-1");
    fs::create_directories(out);
    testing::create_symlink(in / "album.jpg", out / "album.jpg");
    const auto items = run(in.path(), out, RunOptions{.skip_identical = true});
    EXPECT_EQ(file_records(items), (Kinds{fmt::format("RENAME {} \u2192 album_001.jpg", utf8_text(in / "album.jpg"))}));
    EXPECT_EQ(counts(completion(items).stats), "copied 1, renamed 1, skipped 0, failed 0");
    fs::remove(in / "album.jpg");
    EXPECT_EQ(testing::read_file(out / "album_001.jpg"), "photo-1");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / "album_001.jpg")));
}

TEST_F(Controller, LinkToAFileInOutputHoldsItsName)
{
    PELMORA_SKIP_WITHOUT(Facility::SymbolicLinks);
    write_file(in / "b.png");
    fs::create_directories(out);
    testing::create_symlink(in / "b.png", out / "b.png");
    EXPECT_EQ(log_lines(run(in.path(), out))[2], fmt::format("RENAME {} \u2192 b_001.png", utf8_text(in / "b.png")));
}

/// A name found taken on disk while naming (a dangling link, a file made by
/// another program after the listing) is taken for the rest of the run in
/// every letter case: a later case twin gets the next number, not that one,
/// for any number of jobs.
TEST_F(Controller, ANameFoundTakenOnDiskIsTakenInEveryLetterCase)
{
    PELMORA_SKIP_WITHOUT(Facility::SymbolicLinks);
    write_file(in / "s" / "x.jpg", "x");
    write_file(in / "s" / "y.jpg", "y");
    write_file(in / "s" / "t" / "X.JPG", "X");
    write_file(in / "s" / "t" / "Y.JPG", "Y");
    for (const std::size_t jobs : {1U, 4U}) {
        SCOPED_TRACE(::testing::Message() << jobs << " jobs");
        fs::remove_all(out);
        for (const char* name : {"x.jpg", "x_001.jpg", "x_002.jpg", "y.jpg"}) {
            write_file(out / name, "there before");
        }
        testing::create_symlink(out / "nowhere", out / "x_003.jpg");
        bool listed = false;
        controller.set_step_hook([&](Step step) {
            if (step == Step::BeforeHandOut && !std::exchange(listed, true)) {
                write_file(out / "y_001.jpg", "made by another program");
            }
        });
        run_jobs = jobs;
        Kinds records = file_records(run(in.path(), out));
        controller.set_step_hook({});
        const auto renamed = [](const fs::path& source, std::string_view name) {
            return fmt::format("RENAME {} \u2192 {}", utf8_text(source), name);
        };
        Kinds expected{renamed(in / "s" / "t" / "X.JPG", "X_005.JPG"), renamed(in / "s" / "t" / "Y.JPG", "Y_003.JPG"),
                       renamed(in / "s" / "x.jpg", "x_004.jpg"), renamed(in / "s" / "y.jpg", "y_002.jpg")};
        // Within a folder the listing's order decides which comes first.
        std::sort(records.begin(), records.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(records, expected);
    }
}

/// Two folders of one name, one written in syllables (NFC) and one in jamo
/// (NFD, as files from a Mac arrive), each with a photo of that name: both
/// folders are scanned, and the output never holds two names that look
/// the same.
TEST_F(Controller, NamesThatLookTheSameNeverLandTwice)
{
    const std::string nfc = "\uAC00\uC871 \uC0AC\uC9C4";
    const std::string nfd = "\u1100\u1161\u110C\u1169\u11A8 \u1109\u1161\u110C\u1175\u11AB";
    write_file(in / testing::utf8_path(nfc) / testing::utf8_path(nfc + ".jpg"), "syllables");
    write_file(in / testing::utf8_path(nfd) / testing::utf8_path(nfd + ".jpg"), "jamo");
    const auto items = run(in.path(), out);
    EXPECT_EQ(completion(items).stats.success_count, 2);
    EXPECT_EQ(completion(items).stats.rename_count, 1);
    // Taken by name, ties by their bytes: the jamo (E1 ...) before the
    // syllables (EA ...).
    std::vector<std::string> expected{nfd + ".jpg", nfc + "_001.jpg"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted_names(out), expected);
    EXPECT_EQ(testing::read_file(out / testing::utf8_path(nfd + ".jpg")), "jamo");
}

/// A camera card whose folders the drive lists in any order (ext4 by
/// hash, NTFS by name): each folder's entries are taken by name, so the
/// oldest folder's photo keeps its name and the later ones are numbered in
/// the folders' order, the same on every drive.
TEST_F(Controller, TheFirstFolderOfACardByNameKeepsItsNames)
{
    for (const char* folder : {"102CANON", "100CANON", "101CANON"}) {
        for (int i = 3; i >= 1; --i) {
            write_file(in / "DCIM" / folder / fmt::format("IMG_{:04d}.JPG", i), fmt::format("{} {}", folder, i));
        }
    }
    run_jobs = 4;
    const auto items = run(in.path(), out);
    EXPECT_EQ(completion(items).stats.success_count, 9);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(testing::read_file(out / fmt::format("IMG_{:04d}.JPG", i)), fmt::format("100CANON {}", i));
        EXPECT_EQ(testing::read_file(out / fmt::format("IMG_{:04d}_001.JPG", i)), fmt::format("101CANON {}", i));
        EXPECT_EQ(testing::read_file(out / fmt::format("IMG_{:04d}_002.JPG", i)), fmt::format("102CANON {}", i));
    }
}

/// A card from a Mac, with a trash folder: the photo is copied, the rest
/// left out, and the log, the completion and so the summary say what.
TEST_F(Controller, WhatTheScanLeftOutIsSaid)
{
    write_file(in / "DCIM" / "IMG_0001.JPG", "photo");
    write_file(in / "DCIM" / "._IMG_0001.JPG", std::string("\0\x05\x16\x07", 4) + std::string(60, '\0'));
    write_file(in / ".Trashes" / "501" / "IMG_0002.JPG", "deleted");
    const auto items = run(in.path(), out);
    EXPECT_EQ(log_lines(items),
              (Kinds{"INFO 이미지 검색을 시작합니다.",
                     "INFO 시스템 폴더 1개(휴지통)와 macOS 메타데이터 파일 1개는 가져오지 않았습니다.",
                     "INFO 총 1개의 이미지 파일을 발견했습니다. 복사를 시작합니다.",
                     fmt::format("SUCCESS {} \u2192 {}", utf8_text(in / "DCIM" / "IMG_0001.JPG"),
                                 utf8_text(out / "IMG_0001.JPG")),
                     "DONE 복사 작업이 완료되었습니다."}));
    EXPECT_EQ(completion(items).left_out, (LeftOut{.trash_folders = 1, .apple_double_files = 1}));
    EXPECT_EQ(sorted_names(out), std::vector<std::string>{"IMG_0001.JPG"});
}

/// A run holds the output folder's lock, so the temporary files in it are
/// those of runs killed before: each that bears the exact form of a copy's
/// temporary name goes at the start, and no other name is touched.
TEST_F(Controller, TemporaryFilesThatKilledRunsLeftAreRemovedAtTheStart)
{
    write_file(in / "a.jpg", "a");
    const std::string hex = "0123456789abcdef0123456789abcdef";
    const std::vector<std::string> left = {".tmp_" + hex + "_a.jpg", ".tmp_" + hex, ".tmp_" + hex + "_사진.png"};
    std::vector<std::string> kept = {".tmp_" + hex.substr(1) + "_a.jpg", ".tmp_" + hex + "_", ".tmp_" + hex + "x.jpg",
                                     "tmp_" + hex + "_a.jpg", "a.jpg.tmp"};
    for (const std::string& name : left) {
        write_file(out / testing::utf8_path(name), "half a copy");
    }
    for (const std::string& name : kept) {
        write_file(out / testing::utf8_path(name), "someone's file");
    }
    write_file(out / (".tmp_" + hex + "_folder") / "inside.txt");
    kept.push_back(".tmp_" + hex + "_folder");
    if (testing::missing_facility(Facility::CaseSensitiveNames).empty()) {
        // Elsewhere the same name as the first one left.
        const std::string upper_hex = ".tmp_0123456789ABCDEF0123456789abcdef_a.jpg";
        write_file(out / upper_hex, "someone's file");
        kept.push_back(upper_hex);
    }
    if (testing::missing_facility(Facility::SymbolicLinks).empty()) {
        write_file(out_root / (hex + ".txt"), "kept behind a link");
        testing::create_symlink(out_root / (hex + ".txt"), out / (".tmp_" + hex + "_link.jpg"));
        kept.push_back(".tmp_" + hex + "_link.jpg");
    }
    const auto items = run(in.path(), out);
    const Kinds lines = log_lines(items);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO 이전 작업이 남긴 임시 파일 3개를 지웠습니다."), lines.end())
        << ::testing::PrintToString(lines);
    kept.emplace_back("a.jpg");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(sorted_names(out), kept);
}

/// A scan that takes long tells how far it has come: here a folder whose
/// open the kernel holds for longer than the channel's sampling interval.
/// Its sample counts the folders listed and the images found by then.
TEST_F(Controller, ALongScanTellsFoldersAndImagesFoundSoFar)
{
    write_file(in / "a.jpg");
    write_file(in / "slow" / "b.jpg");
    write_file(in / "slow" / "deeper" / "c.jpg");
    testing::OpenGate gate(in / "slow", [] { std::this_thread::sleep_for(SamplePace::kInterval + 50ms); });
    if (!gate.unavailable().empty()) {
        GTEST_SKIP() << "cannot hold an open: " << gate.unavailable();
    }
    const std::vector<TaskEvent> items = run(in.path(), out);
    ASSERT_TRUE(gate.fired());
    std::vector<ScanProgressEvent> samples;
    std::size_t first_sample = items.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (const auto* sample = std::get_if<ScanProgressEvent>(&items[i])) {
            first_sample = std::min(first_sample, i);
            samples.push_back(*sample);
        }
    }
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.front(), (ScanProgressEvent{2, 2}));
    EXPECT_EQ(item_kinds({items.begin(), items.begin() + static_cast<std::ptrdiff_t>(first_sample)}),
              (Kinds{"INFO", "progress 0/0"}))
        << "sampled during the scan";
    EXPECT_EQ(completion(items).stats.success_count, 3);
}

/// A large copy moves the bytes done while it goes, in samples that never
/// pass a file's size read after the scan; the rest of a file counts
/// once it is finished.
TEST(ByteProgressTest, CopiesUnderWayAreSampledUpToTheirSizes)
{
    TaskEventChannel channel;
    ByteProgress bytes(channel, 300, std::chrono::nanoseconds(0));
    ByteProgress::FileMeter large(bytes, 200);
    ByteProgress::FileMeter grown(bytes, 100);
    large.copied(50);
    grown.copied(60);
    grown.copied(150); // more than its size: counted up to it, and complete
    large.copied(120);
    bytes.finish(100, grown.counted());
    EXPECT_EQ(bytes.finished(), 100);
    large.copied(200);
    bytes.finish(200, large.counted());
    EXPECT_EQ(bytes.finished(), 300);
    std::vector<TaskEvent> expected{BytesEvent{50, 300}, BytesEvent{110, 300}, BytesEvent{220, 300}};
    EXPECT_TRUE(testing::drain(channel) == expected) << "one sample per piece of an unfinished copy";
}

TEST_F(Controller, CancelledBeforeTheScanEndsLeavesOutputAlone)
{
    write_file(in / "a.jpg");
    // Cancelled from the worker's own thread once the run is under way, so
    // a fast run cannot finish before the request arrives.
    controller.set_step_hook([this](Step step) {
        if (step == Step::BeforeScan) {
            controller.cancel();
        }
    });
    ASSERT_TRUE(controller.start(testing::request_for(utf8_text(in.path()), utf8_text(out))));
    const auto items = items_until_complete();
    wait_until_idle();
    EXPECT_EQ(item_kinds(items), (Kinds{"INFO", "progress 0/0", "CANCEL", "complete cancelled"}));
    EXPECT_EQ(log_lines(items).back(), "CANCEL 작업이 사용자에 의해 취소되었습니다.");
    EXPECT_EQ(completion(items).stats.search_count, 0);
    EXPECT_GE(completion(items).stats.elapsed_time, 0.0);
    EXPECT_FALSE(fs::exists(out));
}

/// The copy of b.jpg is held at its open while the cancellation arrives:
/// it is cut, and nothing of it stays; the copies whole by then land with
/// their records, nothing new starts, and the closing record says how many
/// copies were cut.
TEST_F(Controller, CancelDuringACopyCutsTheCopiesInFlight)
{
    write_file(in / "a.jpg");
    write_file(in / "z" / "b.jpg");
    write_file(in / "z" / "sub" / "c.jpg");
    for (const std::size_t jobs : {1U, 4U}) {
        SCOPED_TRACE(::testing::Message() << jobs << " jobs");
        fs::remove_all(out);
        testing::HeldOpen held(in / "z" / "b.jpg");
        if (!held.unavailable().empty()) {
            GTEST_SKIP() << "cannot hold an open: " << held.unavailable();
        }
        ASSERT_TRUE(controller.start(testing::request_for(utf8_text(in.path()), utf8_text(out), {.jobs = jobs})));
        ASSERT_TRUE(held.wait_for_open());
        controller.cancel();
        held.release();
        const auto items = items_until_complete();
        wait_until_idle();
        EXPECT_EQ(item_kinds(items).back(), "complete cancelled");
        const CopyStats& stats = completion(items).stats;
        EXPECT_EQ(stats.search_count, 3);
        EXPECT_EQ(stats.fail_count, 0);
        // The folder and the log agree: every file that landed has its record.
        const std::vector<std::string> left = sorted_names(out);
        Kinds landed;
        for (const std::string& line : log_lines(items)) {
            if (line.starts_with("SUCCESS ")) {
                landed.push_back(line.substr(line.find_last_of("/\\") + 1));
            }
        }
        std::sort(landed.begin(), landed.end());
        EXPECT_EQ(left, landed);
        EXPECT_EQ(stats.success_count, static_cast<std::int64_t>(left.size()));
        EXPECT_TRUE(std::find(left.begin(), left.end(), "b.jpg") == left.end()) << "the held copy is cut";
        if (jobs == 1) {
            EXPECT_EQ(left, std::vector<std::string>{"a.jpg"}) << "c.jpg is never started";
            EXPECT_EQ(log_lines(items).back(),
                      "CANCEL 복사 작업이 취소되었습니다. 복사 중이던 파일 1개는 중단했습니다.");
        } else {
            EXPECT_TRUE(log_lines(items).back().starts_with("CANCEL 복사 작업이 취소되었습니다. 복사 중이던 파일 "))
                << log_lines(items).back();
        }
    }
}

TEST_F(Controller, SourceDeletedAfterTheScanIsACopyFailure)
{
    write_file(in / "first.jpg");
    write_file(in / "sub" / "second.jpg", "data");
    const testing::OpenGate gate(in / "first.jpg", [this] { fs::remove(in / "sub" / "second.jpg"); });
    if (!gate.unavailable().empty()) {
        GTEST_SKIP() << "cannot hold an open: " << gate.unavailable();
    }
    // One copy at a time, so the second does not start before the first.
    run_jobs = 1;
    const auto items = run(in.path(), out);
    EXPECT_EQ(item_kinds(items), (Kinds{"INFO", "progress 0/0", "stats", "INFO", "progress 1/2", "SUCCESS", "stats",
                                        "progress 2/2", "ERROR", "stats", "DONE", "complete"}));
    const std::string second = utf8_text(in / "sub" / "second.jpg");
    EXPECT_EQ(log_lines(items)[3],
              fmt::format("ERROR 파일 복사 실패: {} (원본 파일이 존재하지 않습니다: {})", second, second));
    const CopyStats& stats = completion(items).stats;
    EXPECT_EQ(stats.fail_count, 1);
    EXPECT_EQ(stats.success_count, 1);
    EXPECT_EQ(stats.total_size, 1);
}

/// A tree whose folder zz is swapped (renameat2 RENAME_EXCHANGE) with a
/// link to a folder outside the tree that holds private files under the
/// same names.
class SwappedFolder : public Controller {
protected:
    void SetUp() override
    {
        PELMORA_SKIP_WITHOUT(Facility::SymbolicLinks);
        PELMORA_SKIP_WITHOUT(Facility::NameExchange);
        write_file(in / "a.jpg", "photo a");
        write_file(in / "zz" / "deeper" / "own.jpg", "own photo");
        write_file(outside / "private.jpg", "PRIVATE 1");
        write_file(outside / "deeper" / "own.jpg", "PRIVATE 2");
        testing::create_symlink(outside.path(), swap_side);
    }

    void swap() const { testing::exchange_names(in / "zz", swap_side); }

    /// Fails when any file of the output folder holds private bytes or a
    /// record names a private file.
    static void expect_nothing_private(const fs::path& output, const std::vector<TaskEvent>& items)
    {
        if (fs::exists(output)) {
            for (const std::string& entry : folder_contents(output)) {
                EXPECT_EQ(entry.find("PRIVATE"), std::string::npos) << entry;
            }
        }
        for (const std::string& line : log_lines(items)) {
            EXPECT_EQ(line.find("private.jpg"), std::string::npos) << line;
            EXPECT_EQ(line.find("PRIVATE"), std::string::npos) << line;
        }
    }

    TempDir outside;
    TempDir swap_root;
    fs::path swap_side = swap_root / "link";
};

/// The scan has walked the real zz; before zz/deeper/own.jpg is handed to
/// its copy, zz becomes the link. The copy (and, with "같은 파일은
/// 건너뛰기", the comparison) must not read outside/deeper/own.jpg: the
/// source is no longer in the tree.
TEST_F(SwappedFolder, ASourceIsNeverReadThroughAFolderSwappedAfterTheScan)
{
    for (const bool skip_identical : {false, true}) {
        SCOPED_TRACE(skip_identical ? "skipping identical files" : "copying every file");
        fs::remove_all(out);
        // With the option, a file of the output folder holds the private
        // bytes: a comparison through the link would call them identical.
        write_file(out / "kept.jpg", "PRIVATE 2");
        int handed_out = 0;
        run_jobs = 1;
        controller.set_step_hook([&](Step step) {
            if (step == Step::BeforeHandOut && ++handed_out == 2) {
                swap();
            }
        });
        const auto items = run(in.path(), out, RunOptions{.skip_identical = skip_identical});
        controller.set_step_hook({});
        swap(); // back, for the next row
        fs::remove(out / "kept.jpg");
        const std::string own = utf8_text(in / "zz" / "deeper" / "own.jpg");
        EXPECT_EQ(file_records(items),
                  (Kinds{fmt::format("SUCCESS {} \u2192 {}", utf8_text(in / "a.jpg"), utf8_text(out / "a.jpg")),
                         fmt::format("ERROR 파일 복사 실패: {} (원본 파일이 존재하지 않습니다: {})", own, own)}));
        expect_nothing_private(out, items);
    }
}

/// The same swap again and again while runs go on, the races it makes
/// included: no run ever copies, or names, a file from outside the tree.
TEST_F(SwappedFolder, FolderSwappedAgainAndAgainDuringRunsNeverLeadsOutOfTheTree)
{
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop.load()) {
            swap();
        }
    });
    for (int run_number = 0; run_number < 30; ++run_number) {
        fs::remove_all(out);
        const auto items = run(in.path(), out, RunOptions{.skip_identical = run_number % 2 == 1});
        expect_nothing_private(out, items);
    }
    stop.store(true);
    swapper.join();
}

TEST_F(Controller, PipesDevicesAndSocketsAreCopyFailuresAndTheRunGoesOn)
{
    PELMORA_SKIP_WITHOUT(Facility::SpecialFiles);
    testing::make_special_files(in / "pipe.jpg", in / "device.jpg", in / "socket.jpg");
    write_file(in / "sub" / "real.jpg", "data");
    const auto items = run(in.path(), out);
    Kinds errors;
    for (const std::string& line : log_lines(items)) {
        if (line.starts_with("ERROR")) {
            errors.push_back(line);
        }
    }
    std::sort(errors.begin(), errors.end());
    Kinds expected;
    for (const char* name : {"device.jpg", "pipe.jpg", "socket.jpg"}) {
        expected.push_back(fmt::format("ERROR 파일 복사 실패: {} (일반 파일이 아닙니다)", utf8_text(in / name)));
    }
    EXPECT_EQ(errors, expected);
    const CopyStats& stats = completion(items).stats;
    EXPECT_FALSE(completion(items).is_cancelled);
    EXPECT_EQ(stats.fail_count, 3);
    EXPECT_EQ(stats.success_count, 1);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(out)) {
        left.push_back(utf8_text(entry.path().filename()));
    }
    EXPECT_EQ(left, std::vector<std::string>{"real.jpg"}) << "no target and no temporary file of the others";
}

TEST_F(Controller, CancelWhileAPipeIsCopiedEndsTheRun)
{
    // The pipe is first; the file after it is held at its open so that the
    // cancellation lands before the run could end on its own.
    PELMORA_SKIP_WITHOUT(Facility::SpecialFiles);
    testing::create_fifo(in / "pipe.jpg");
    write_file(in / "sub" / "later.jpg");
    testing::HeldOpen held(in / "sub" / "later.jpg");
    if (!held.unavailable().empty()) {
        GTEST_SKIP() << "cannot hold an open: " << held.unavailable();
    }
    ASSERT_TRUE(controller.start(testing::request_for(utf8_text(in.path()), utf8_text(out))));
    expect_progress(1);
    controller.cancel();
    held.release();
    const auto items = items_until_complete();
    wait_until_idle();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(item_kinds(items).back(), "complete cancelled");
    const Kinds lines = log_lines(items);
    EXPECT_EQ(lines.front(),
              fmt::format("ERROR 파일 복사 실패: {} (일반 파일이 아닙니다)", utf8_text(in / "pipe.jpg")));
    // Either later.jpg was not started yet, or it was in flight and is cut.
    EXPECT_TRUE(lines.back() == "CANCEL 복사 작업이 취소되었습니다." ||
                lines.back() == "CANCEL 복사 작업이 취소되었습니다. 복사 중이던 파일 1개는 중단했습니다.")
        << lines.back();
    EXPECT_FALSE(fs::exists(out / "later.jpg"));
}

TEST_F(Controller, CancelAfterLastStatsStillEndsCancelled)
{
    write_file(in / "a.jpg");
    write_file(in / "b.jpg");
    controller.set_step_hook([this](Step step) {
        if (step == Step::BeforeClosingCancelCheck) {
            controller.cancel();
        }
    });
    const auto items = run(in.path(), out);
    EXPECT_EQ(item_kinds(items), (Kinds{"INFO", "progress 0/0", "stats", "INFO", "progress 1/2", "SUCCESS", "stats",
                                        "progress 2/2", "SUCCESS", "stats", "CANCEL", "complete cancelled"}));
    EXPECT_EQ(completion(items).stats.success_count, 2);
}

TEST_F(Controller, CancelWhileIdleDoesNothing)
{
    write_file(in / "a.jpg");
    controller.cancel();
    const auto items = run(in.path(), out);
    EXPECT_FALSE(completion(items).is_cancelled);
    EXPECT_EQ(completion(items).stats.success_count, 1);
}

TEST_F(Controller, StartRefusedWhileRunningAndUntilLastStep)
{
    write_file(in / "a.jpg");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    controller.set_step_hook([released](Step step) {
        if (step == Step::AfterCompleteEvent) {
            released.wait();
        }
    });
    ASSERT_TRUE(controller.start(testing::request_for(utf8_text(in.path()), utf8_text(out))));
    EXPECT_FALSE(controller.start(testing::request_for(utf8_text(in.path()), utf8_text(out)))) << "while running";
    const auto items = items_until_complete();
    EXPECT_TRUE(controller.is_running());
    EXPECT_FALSE(controller.start(testing::request_for(utf8_text(in.path()), utf8_text(out))))
        << "after the completion event";
    EXPECT_TRUE(channel->empty()) << "a refused start puts nothing";
    release.set_value();
    wait_until_idle();
    controller.set_step_hook({});
    EXPECT_TRUE(controller.start(testing::request_for(utf8_text(in.path()), utf8_text(out))));
    items_until_complete();
    wait_until_idle();
}

/// Item kinds, the run error and the log lines of a run.
Kinds run_outline(CopyController& runner, TaskEventChannel& runner_channel, const fs::path& input,
                  const fs::path& output)
{
    EXPECT_TRUE(runner.start(testing::request_for(utf8_text(input), utf8_text(output))));
    std::vector<TaskEvent> items;
    while (auto item = runner_channel.take_for(10s)) {
        items.push_back(std::move(*item));
        if (const auto* complete = std::get_if<CompleteEvent>(&items.back())) {
            Kinds seen = item_kinds(items);
            seen.push_back(complete->run_error);
            for (const std::string& line : log_lines(items)) {
                seen.push_back(line);
            }
            return seen;
        }
    }
    return {"no completion"};
}

/// A second run into a folder that a run holds (a second window, a second
/// pelmora-cli) is refused at its start, before its scan, under whatever
/// path it reaches the folder; the first goes on untouched, and a run
/// started once the first is seen to end finds the folder free.
TEST_F(Controller, ASecondRunIntoTheSameFolderIsRefusedAndTheFirstGoesOn)
{
    write_file(in / "a.jpg", "photo-a");
    write_file(in / "sub" / "b.jpg", "photo-b");
    fs::create_directories(out);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    bool first = true;
    controller.set_step_hook([&, released](Step step) {
        if (step == Step::BeforeHandOut && std::exchange(first, false)) {
            holding.set_value();
            released.wait();
        }
    });
    ASSERT_TRUE(controller.start(testing::request_for(utf8_text(in.path()), utf8_text(out))));
    holding.get_future().wait();

    std::vector<fs::path> spellings{out, out / ".." / "out"};
    if (testing::missing_facility(Facility::SymbolicLinks).empty()) {
        testing::create_symlink(out, out_root / "link");
        spellings.push_back(out_root / "link");
    }
    auto second_channel = std::make_shared<TaskEventChannel>();
    CopyController second(second_channel);
    for (const fs::path& spelling : spellings) {
        SCOPED_TRACE(utf8_text(spelling));
        const std::string refusal =
            "다른 작업이 이 출력 폴더를 사용하고 있습니다: " + utf8_text(fs::path(spelling).lexically_normal());
        EXPECT_EQ(run_outline(second, *second_channel, in.path(), spelling),
                  (Kinds{"INFO", "progress 0/0", "ERROR", "complete", refusal, "INFO 이미지 검색을 시작합니다.",
                         "ERROR " + refusal}));
        for (int i = 0; i < 5000 && second.is_running(); ++i) {
            std::this_thread::sleep_for(1ms);
        }
    }

    release.set_value();
    const auto items = items_until_complete();
    EXPECT_EQ(completion(items).run_error, "");
    EXPECT_EQ(completion(items).stats.success_count, 2);
    EXPECT_EQ(sorted_names(out), (Kinds{"a.jpg", "b.jpg"}));
    // Started the moment the completion is seen, before the first run's
    // thread has ended.
    const auto next = run_outline(second, *second_channel, in.path(), out);
    EXPECT_EQ(next.at(next.size() - 1), "DONE 복사 작업이 완료되었습니다.");
    wait_until_idle();
    controller.set_step_hook({});
}

/// The output folder is held from its creation: moved away during the run,
/// or moved and replaced by a link to another folder, it keeps receiving
/// every copy, nothing lands where the link leads, and no folder is made
/// again at its old path. Windows lets no one move a folder a run holds.
TEST_F(Controller, AnOutputFolderMovedOrSwappedForALinkKeepsReceivingTheCopies)
{
    for (const char* name : {"a.jpg", "b/b.jpg", "c/c.jpg", "c/d/d.jpg"}) {
        write_file(in / name, name);
    }
    const Kinds all{"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
    const fs::path moved = out_root / "moved";
    const fs::path elsewhere = out_root / "elsewhere";
    fs::create_directories(elsewhere);
    for (const bool with_link : {false, true}) {
        if (with_link && !testing::missing_facility(Facility::SymbolicLinks).empty()) {
            continue;
        }
        for (const std::size_t jobs : {1U, 4U}) {
            SCOPED_TRACE(::testing::Message()
                         << (with_link ? "swapped for a link, " : "moved away, ") << jobs << " jobs");
            fs::remove_all(moved);
            fs::remove_all(out); // a link itself, not where it leads
            std::error_code moving;
            int hand_outs = 0;
            // The second file is about to be handed out: the first may be
            // copied, waiting or named, the others not yet started.
            controller.set_step_hook([&](Step step) {
                if (step == Step::BeforeHandOut && ++hand_outs == 2) {
                    fs::rename(out, moved, moving);
                    if (!moving && with_link) {
                        testing::create_symlink(elsewhere, out);
                    }
                }
            });
            run_jobs = jobs;
            const auto items = run(in.path(), out);
            controller.set_step_hook({});
            EXPECT_EQ(completion(items).stats.success_count, 4) << ::testing::PrintToString(log_lines(items));
            if (moving) {
                EXPECT_EQ(sorted_names(out), all) << moving.message();
                continue;
            }
            EXPECT_EQ(sorted_names(moved), all);
            EXPECT_EQ(sorted_names(elsewhere), Kinds{}) << "nothing lands where the link leads";
            EXPECT_EQ(fs::is_symlink(out), with_link) << "no folder is made again at the old path";
            EXPECT_EQ(fs::exists(out), with_link);
        }
    }
}

TEST_F(Controller, OutputPathNamingAFileIsRefusedBeforeTheScan)
{
    write_file(out, "a file");
    write_file(in / "a.jpg");
    EXPECT_EQ(refusal(utf8_text(in.path()), utf8_text(out)), "출력 경로가 폴더가 아닙니다: " + utf8_text(out));
    EXPECT_TRUE(channel->empty());
    EXPECT_FALSE(controller.is_running());
    EXPECT_EQ(testing::read_file(out), "a file");
}

TEST_F(Controller, OutputFolderThatCannotBeCreatedEndsTheRun)
{
    // No file system takes a name this long: the path passes the check and
    // the folder cannot be made.
    const fs::path unmakeable = out / std::string(300, 'n');
    write_file(in / "a.jpg");
    auto items = run(in.path(), unmakeable);
    EXPECT_EQ(item_kinds(items), (Kinds{"INFO", "progress 0/0", "stats", "INFO", "ERROR", "complete"}));
    EXPECT_EQ(log_lines(items)[2].rfind("ERROR 출력 폴더 생성 실패: ", 0), 0U) << log_lines(items)[2];
    EXPECT_EQ(completion(items).stats.search_count, 1);
    EXPECT_GE(completion(items).stats.elapsed_time, 0.0);
    // The completion carries the error that ended the run, so its summary
    // can tell a failed run from a finished one.
    EXPECT_EQ("ERROR " + completion(items).run_error, log_lines(items)[2]);
    EXPECT_EQ(completion(items).folder_error_count, 0);

    // Without images the output is never touched: the run ends at "no images".
    fs::remove(in / "a.jpg");
    items = run(in.path(), unmakeable);
    EXPECT_EQ(item_kinds(items), (Kinds{"INFO", "progress 0/0", "stats", "INFO", "DONE", "complete"}));
}

TEST_F(Controller, FailedCopyIsCountedAndItsNameStaysTaken)
{
    // The first a.jpg is a dangling link: its copy fails, and the second
    // a.jpg still gets the first number.
    PELMORA_SKIP_WITHOUT(Facility::SymbolicLinks);
    testing::create_symlink(in / "gone.jpg", in / "a.jpg");
    write_file(in / "sub" / "a.jpg", "data");
    const auto items = run(in.path(), out);
    const Kinds lines = log_lines(items);
    EXPECT_EQ(lines[2], fmt::format("ERROR 파일 복사 실패: {} ({})", utf8_text(in / "a.jpg"),
                                    messages::source_missing(utf8_text(in / "a.jpg"))));
    EXPECT_EQ(lines[3], fmt::format("RENAME {} \u2192 a_001.jpg", utf8_text(in / "sub" / "a.jpg")));
    const CopyStats& stats = completion(items).stats;
    EXPECT_EQ(stats.fail_count, 1);
    EXPECT_EQ(stats.success_count, 1);
    EXPECT_EQ(stats.total_size, 4);
}

TEST_F(Controller, TotalSizeCountsTheBytesCopiedNotTheSizeReported)
{
    // procfs reports a size of 0 for a file that holds text.
    PELMORA_SKIP_WITHOUT(Facility::ProcFiles);
    testing::create_symlink("/proc/version", in / "version.jpg");
    const auto items = run(in.path(), out);
    const std::string text = testing::read_file("/proc/version");
    EXPECT_EQ(completion(items).stats.success_count, 1);
    EXPECT_EQ(completion(items).stats.total_size, static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(testing::read_file(out / "version.jpg"), text);
}

TEST_F(Controller, RefusedRequestStartsNothing)
{
    const RequestOrMessage request = make_run_request(path_from_user_text("  "), path_from_user_text("x"));
    ASSERT_TRUE(std::holds_alternative<std::string>(request));
    EXPECT_EQ(std::get<std::string>(request), "입력 폴더 경로를 지정해 주세요.");
    EXPECT_TRUE(channel->empty());
    EXPECT_FALSE(controller.is_running());
}

TEST_F(Controller, ValidationTable)
{
    fs::create_directories(in / "Photos");
    fs::create_directories(in / "Album");
    write_file(in / "file.txt");
    const std::string base = utf8_text(in.path());
    const std::string photos = base + "/Photos";
    const std::string same = "입력 폴더와 출력 폴더가 동일합니다. 서로 다른 폴더를 지정해 주세요.";

    struct Row {
        std::string input;
        std::string output;
        std::optional<std::string> message;
    };
    const std::string missing = base + "/missing";
    const Row rows[] = {
        {" \t\u3000", "", "입력 폴더 경로를 지정해 주세요."},
        {missing, "\u00a0 ", "출력 폴더 경로를 지정해 주세요."},
        // Messages name the path as the system spells it ("\\" on Windows).
        {missing, missing, "입력 폴더가 존재하지 않습니다: " + utf8_text(in / "missing")},
        {base + "/file.txt", base + "/out", "입력 폴더 경로가 올바르지 않습니다: " + utf8_text(in / "file.txt")},
        {photos, base + "/photos/", same}, // a missing output is compared by its text
        {"\u3000" + photos + " ", base + "/./Photos", same},
        {photos, photos + "/out", std::nullopt},
        {photos, base, std::nullopt},
        {base + "/Album", base + "/ALBUM", same}, // missing, so compared by its text
        {"\u3000" + photos + "\u00a0", base + "/out", std::nullopt},
        // An output that is a file, or lies below one, could never be made.
        {photos, base + "/file.txt", "출력 경로가 폴더가 아닙니다: " + utf8_text(in / "file.txt")},
        {photos, base + "/file.txt/out/", "출력 경로가 폴더가 아닙니다: " + utf8_text(in / "file.txt" / "out")},
        {photos, base + "/new/out", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input + " | " + row.output);
        EXPECT_EQ(refusal(row.input, row.output), row.message);
    }
    EXPECT_TRUE(channel->empty());
}

TEST_F(Controller, ValidationSeesThroughLinks)
{
    PELMORA_SKIP_WITHOUT(Facility::SymbolicLinks);
    fs::create_directories(in / "Photos");
    testing::create_symlink(in / "Photos", in / "link");
    testing::create_symlink(in.path(), in / "link-to-base");
    const std::string base = utf8_text(in.path());
    const std::string photos = base + "/Photos";
    const std::string same = "입력 폴더와 출력 폴더가 동일합니다. 서로 다른 폴더를 지정해 주세요.";
    struct Row {
        std::string input;
        std::string output;
        std::optional<std::string> message;
    };
    const Row rows[] = {
        {base + "/link", base + "/out", std::nullopt},
        {base + "/link", photos, same},
        {photos, base + "/link/", same},
        {photos, base + "/link-to-base/Photos", same},
        {photos, base + "/link-to-base", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input + " | " + row.output);
        EXPECT_EQ(refusal(row.input, row.output), row.message);
    }
}

TEST_F(Controller, ValidationTellsFoldersApartByLetterCaseWhereTheFileSystemDoes)
{
    PELMORA_SKIP_WITHOUT(Facility::CaseSensitiveNames);
    fs::create_directories(in / "Album");
    fs::create_directories(in / "album"); // another folder
    const std::string base = utf8_text(in.path());
    EXPECT_EQ(refusal(base + "/Album", base + "/album"), std::nullopt);
}

TEST_F(Controller, ValidationSeesThroughBindMounts)
{
    fs::create_directories(in / "Photos");
    fs::create_directories(out);
    const testing::BindMount mount(in / "Photos", out);
    if (!mount.refused().empty()) {
        GTEST_SKIP() << mount.refused();
    }
    const std::string same = "입력 폴더와 출력 폴더가 동일합니다. 서로 다른 폴더를 지정해 주세요.";
    EXPECT_EQ(refusal(utf8_text(in / "Photos"), utf8_text(out)), same);
    EXPECT_EQ(refusal(utf8_text(out), utf8_text(in / "Photos")), same);
    EXPECT_EQ(refusal(utf8_text(in.path()), utf8_text(out)), std::nullopt);
}

TEST_F(Controller, InputInsideTheOutputIsCopiedToTheOutputsTop)
{
    write_file(out / "in" / "a.jpg", "a");
    write_file(out / "in" / "sub" / "b.png", "b");
    // The root is that of the output's own drive on Windows.
    for (const fs::path& output : {out, out.root_path()}) {
        SCOPED_TRACE(utf8_text(output));
        EXPECT_EQ(refusal(utf8_text(out / "in"), utf8_text(output)), std::nullopt);
    }
    const auto items = run(out / "in", out);
    EXPECT_EQ(completion(items).stats.search_count, 2);
    EXPECT_EQ(completion(items).stats.success_count, 2);
    EXPECT_EQ(testing::read_file(out / "a.jpg"), "a");
    EXPECT_EQ(testing::read_file(out / "b.png"), "b");
}

TEST_F(Controller, ValidationResolvesRelativePaths)
{
    fs::create_directories(in / "Photos");
    const fs::path previous = fs::current_path();
    fs::current_path(in.path());
    EXPECT_EQ(refusal("missing/..//nope", "out"), "입력 폴더가 존재하지 않습니다: " + utf8_text(in / "nope"));
    EXPECT_EQ(refusal("Photos", utf8_text(in / "PHOTOS") + "/"),
              "입력 폴더와 출력 폴더가 동일합니다. 서로 다른 폴더를 지정해 주세요.");
    EXPECT_EQ(refusal("./Photos", "out"), std::nullopt);
    fs::current_path(previous);
}

/// The request holds both folders as the run uses them, made absolute and
/// normalised once, and a number of copies at once that a run takes.
TEST_F(Controller, RequestIsAbsoluteAndItsJobsInRange)
{
    fs::create_directories(in / "Photos");
    const fs::path previous = fs::current_path();
    fs::current_path(in.path());
    struct Row {
        std::size_t jobs;
        std::size_t taken;
    };
    for (const Row row :
         {Row{RunOptions::kFollowSource, RunOptions::kFollowSource}, Row{1, 1}, Row{64, 64}, Row{65, 64}}) {
        SCOPED_TRACE(row.jobs);
        const RunRequest request = testing::request_for("\u3000./Photos/ ", "x/../out", {.jobs = row.jobs});
        EXPECT_EQ(request.input_dir, in / "Photos");
        EXPECT_EQ(request.output_dir, in / "out");
        EXPECT_EQ(request.options.jobs, row.taken);
    }
    fs::current_path(previous);
}

/// The items of a run with the elapsed time, the one thing that differs
/// from run to run, set to 0.
std::vector<TaskEvent> without_times(std::vector<TaskEvent> items)
{
    // Samples of a long scan or copy come as time passes, as times do.
    std::erase_if(items, [](const TaskEvent& item) {
        return std::holds_alternative<ScanProgressEvent>(item) || std::holds_alternative<BytesEvent>(item);
    });
    for (TaskEvent& item : items) {
        if (auto* stats = std::get_if<StatsEvent>(&item)) {
            stats->stats.elapsed_time = 0.0;
        } else if (auto* complete = std::get_if<CompleteEvent>(&item)) {
            complete->stats.elapsed_time = 0.0;
        }
    }
    return items;
}

/// Each file of `dir` with its content.
std::map<std::string, std::string> contents_of(const fs::path& dir)
{
    std::map<std::string, std::string> contents;
    for (const std::string& name : sorted_names(dir)) {
        contents[name] = testing::read_file(dir / name);
    }
    return contents;
}

/// Every copy handed out before a cancellation either landed, with its
/// record and the content the first run gave its name, or was cut and left
/// nothing; none failed and none came after.
void expect_landed_or_cut(const std::vector<TaskEvent>& items, const fs::path& out,
                          const std::map<std::string, std::string>& first_files, int handed_out)
{
    const Kinds lines = log_lines(items);
    const std::string cut_mark = "복사 중이던 파일 ";
    const std::size_t at = lines.back().find(cut_mark);
    const int cut = at == std::string::npos ? 0 : std::stoi(lines.back().substr(at + cut_mark.size()));
    const CopyStats& stats = std::get<CompleteEvent>(items.back()).stats;
    EXPECT_EQ(stats.fail_count, 0);
    EXPECT_EQ(stats.success_count + cut, handed_out) << lines.back();
    std::int64_t landed = 0;
    for (const auto& [name, content] : contents_of(out)) {
        const auto first = first_files.find(name);
        ASSERT_NE(first, first_files.end()) << name << " is no name of the first run";
        EXPECT_EQ(content, first->second) << name;
        landed += content != "there before" ? 1 : 0;
    }
    EXPECT_EQ(landed, stats.success_count);
}

/// Copies at once change nothing a user sees: the items of a run and the
/// files it leaves are those of one copy at a time, for clashing names and
/// copies that fail (whose names stay taken); after a cancellation, but for
/// which copies it finds under way and cuts. Nor does reading every copy
/// back (`verify`) where the copies are whole.
TEST_F(Controller, EveryNumberOfJobsGivesTheSameItemsAndTheSameFiles)
{
    const bool links = testing::missing_facility(Facility::SymbolicLinks).empty();
    const bool pipes = testing::missing_facility(Facility::SpecialFiles).empty();
    struct Row {
        const char* tree;
        std::vector<std::pair<std::string, std::size_t>> files; ///< path in the input, size
        std::vector<std::string> already_in_output;
        std::vector<std::string> dangling_links; ///< copies that fail
        std::vector<std::string> pipes;          ///< copies that fail at once
        int cancel_at_file = 0;                  ///< 1-based; 0: no cancellation
        bool skip_identical = false;
        std::int64_t skipped = 0;
    };
    const Row rows[] = {
        {"clashing names",
         {{"photo.jpg", 300000},
          {"a/Photo.JPG", 10},
          {"a/photo_001.jpg", 70000},
          {"b/photo.jpg", 1},
          {"b/c/PHOTO.jpg", 200000},
          {"b/c/x.png", 0},
          {"d/x.png", 5000},
          {"d/e/x.png", 12}},
         {"photo.jpg", "photo_002.jpg", "X.PNG"},
         {},
         {},
         0},
        {"failing copies",
         {{"a.jpg", 100000}, {"b/a.jpg", 3}, {"c/d.png", 40000}, {"e/a.jpg", 7}, {"f/d.png", 20}},
         {},
         {"b/d.png", "c/a.jpg"},
         {"e/d.png", "g/a.jpg"},
         0},
        {"cancelled mid-run",
         {{"a.jpg", 100000},
          {"b.jpg", 10},
          {"c.jpg", 200000},
          {"s/a.jpg", 30},
          {"s/d.jpg", 40},
          {"s/t/a.jpg", 50000},
          {"s/t/e.jpg", 60},
          {"s/t/u/f.jpg", 70},
          {"s/t/u/a.jpg", 80}},
         {"b.jpg"},
         {"s/g.jpg"},
         {},
         4},
        // A file's bytes follow its path's length and its size: x1 and y1
        // are the same, so are d/x and e/x. The pair is copied side by side,
        // and only the second of each is skipped, whatever the number of jobs.
        {"skipping identical files",
         {{"x1.jpg", 70000},
          {"y1.jpg", 70000},
          {"d/x.jpg", 70000},
          {"e/x.jpg", 70000},
          {"f/x1.jpg", 12},
          {"g/x1.jpg", 70000}},
         {"z1.jpg"},
         {},
         {},
         0,
         true,
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tree);
        const TempDir input;
        for (const auto& [name, size] : row.files) {
            write_file(input / name, std::string(size, static_cast<char>('a' + name.size() % 26)));
        }
        if (links) {
            for (const std::string& name : row.dangling_links) {
                fs::create_directories((input / name).parent_path());
                testing::create_symlink(input / "nowhere", input / name);
            }
        }
        if (pipes) {
            for (const std::string& name : row.pipes) {
                fs::create_directories((input / name).parent_path());
                testing::create_fifo(input / name);
            }
        }
        std::vector<TaskEvent> first_items;
        std::map<std::string, std::string> first_files;
        const std::pair<std::size_t, bool> runs[] = {{1, false}, {4, false}, {1, true}, {4, true}};
        for (const auto& [jobs, verify] : runs) {
            SCOPED_TRACE(::testing::Message() << jobs << " jobs" << (verify ? ", verified" : ""));
            fs::remove_all(out);
            for (const std::string& name : row.already_in_output) {
                write_file(out / name, "there before");
            }
            int handed_out = 0;
            controller.set_step_hook([&](Step step) {
                if (step == Step::BeforeHandOut && ++handed_out == row.cancel_at_file) {
                    controller.cancel();
                }
            });
            run_jobs = jobs;
            const std::vector<TaskEvent> items = without_times(
                run(input.path(), out, RunOptions{.skip_identical = row.skip_identical, .verify = verify}));
            EXPECT_EQ(completion(items).is_cancelled, row.cancel_at_file != 0);
            EXPECT_EQ(completion(items).stats.skip_count, row.skipped);
            if (jobs == 1 && !verify) {
                first_items = items;
                first_files = contents_of(out);
                continue;
            }
            if (row.cancel_at_file != 0) {
                // Which copies a cancellation finds still under way (their
                // data, or their check) depends on the jobs and the
                // batches: those are cut, the others land as in the first.
                expect_landed_or_cut(items, out, first_files, row.cancel_at_file - 1);
                continue;
            }
            EXPECT_EQ(item_kinds(items), item_kinds(first_items));
            EXPECT_EQ(log_lines(items), log_lines(first_items));
            EXPECT_TRUE(items == first_items) << "the same items, and the same progress and statistics";
            EXPECT_TRUE(contents_of(out) == first_files) << "the same files with the same content";
        }
        controller.set_step_hook({});
        if (row.cancel_at_file != 0) {
            EXPECT_EQ(completion(first_items).stats.success_count + completion(first_items).stats.fail_count,
                      row.cancel_at_file - 1)
                << "the files before the cancellation, and none after it";
        }
    }
}

/// Answers a run's questions from a script, and notes each question with
/// whether the output folder was there when it was asked.
class ScriptedQuestions final : public RunQuestions {
public:
    ScriptedQuestions(fs::path output, std::vector<Answer> answers)
        : output_(std::move(output)), answers_(std::move(answers))
    {
    }

    Answer ask(const Question& question, const CancelFlag&) override
    {
        asked.push_back(question);
        output_there.push_back(fs::exists(output_));
        const Answer answer = answers_.empty() ? Answer::Yes : answers_.front();
        if (!answers_.empty()) {
            answers_.erase(answers_.begin());
        }
        return answer;
    }

    std::vector<Question> asked;
    std::vector<bool> output_there;

private:
    fs::path output_;
    std::vector<Answer> answers_;
};

/// A file whose size alone passes what the drive of `near` has free: sparse,
/// so it takes no room itself.
std::uint64_t write_too_large(const fs::path& file, const fs::path& near)
{
    const std::optional<platform::DriveSpace> space = platform::drive_space(near);
    if (!space) {
        return 0;
    }
    // Above what is free even when others free some room meanwhile.
    const std::uint64_t size = space->free_bytes + space->free_bytes / 4 + (std::uint64_t{1} << 30);
    write_file(file, "");
    std::error_code ec;
    fs::resize_file(file, size, ec); // Wine refuses a file that large
    return ec ? 0 : size;
}

TEST_F(Controller, SecondRunQuestionTable)
{
    // The output folder holds a.jpg as the first run left it, and b.jpg of
    // another size; c.jpg is new. One a folder, so the order is known.
    struct Row {
        const char* what;
        bool skip_identical;
        std::vector<Answer> answers;
        Kinds records; ///< after "scan start": "images found" once the copies begin
        Kinds names_after;
        bool cancelled;
    };
    const Row rows[] = {
        {"yes: identical files skipped",
         false,
         {Answer::Yes},
         {"INFO 총 3개의 이미지 파일을 발견했습니다. 복사를 시작합니다.", "SKIP {in}/a.jpg (같은 파일: a.jpg)",
          "RENAME {in}/z/b.jpg \u2192 b_001.jpg", "SUCCESS {in}/z/y/c.jpg \u2192 {out}/c.jpg",
          "DONE 복사 작업이 완료되었습니다."},
         {"a.jpg", "b.jpg", "b_001.jpg", "c.jpg"},
         false},
        {"no: all copied",
         false,
         {Answer::No},
         {"INFO 총 3개의 이미지 파일을 발견했습니다. 복사를 시작합니다.", "RENAME {in}/a.jpg \u2192 a_001.jpg",
          "RENAME {in}/z/b.jpg \u2192 b_001.jpg", "SUCCESS {in}/z/y/c.jpg \u2192 {out}/c.jpg",
          "DONE 복사 작업이 완료되었습니다."},
         {"a.jpg", "a_001.jpg", "b.jpg", "b_001.jpg", "c.jpg"},
         false},
        {"cancel: nothing written",
         false,
         {Answer::Cancel},
         {"CANCEL 복사를 시작하기 전에 작업이 취소되었습니다."},
         {"a.jpg", "b.jpg"},
         true},
        {"skipping already chosen: nothing asked",
         true,
         {},
         {"INFO 총 3개의 이미지 파일을 발견했습니다. 복사를 시작합니다.", "SKIP {in}/a.jpg (같은 파일: a.jpg)",
          "RENAME {in}/z/b.jpg \u2192 b_001.jpg", "SUCCESS {in}/z/y/c.jpg \u2192 {out}/c.jpg",
          "DONE 복사 작업이 완료되었습니다."},
         {"a.jpg", "b.jpg", "b_001.jpg", "c.jpg"},
         false},
    };
    write_file(in / "a.jpg", "photo-a");
    write_file(in / "z" / "b.jpg", "photo-b");
    write_file(in / "z" / "y" / "c.jpg", "photo-c");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(out);
        write_file(out / "a.jpg", "photo-a");
        write_file(out / "b.jpg", "other size");
        auto questions = std::make_shared<ScriptedQuestions>(out, row.answers);
        const auto items = run(in.path(), out, {.skip_identical = row.skip_identical}, {.questions = questions});
        if (row.skip_identical) {
            EXPECT_TRUE(questions->asked.empty());
        } else {
            ASSERT_EQ(questions->asked.size(), 1U) << "asked once, before the space: it is enough";
            EXPECT_EQ(questions->asked[0], (Question{.kind = QuestionKind::SameFiles, .same_count = 1}));
        }
        Kinds records = log_lines(items);
        records.erase(records.begin()); // scan start
        Kinds expected = row.records;
        for (std::string& record : expected) {
            std::replace(record.begin(), record.end(), '/', static_cast<char>(fs::path::preferred_separator));
            const std::string in_text = utf8_text(in.path());
            const std::string out_text = utf8_text(out);
            for (const auto& [mark, folder] : {std::pair{"{in}", &in_text}, std::pair{"{out}", &out_text}}) {
                if (const std::size_t at = record.find(mark); at != std::string::npos) {
                    record.replace(at, std::string_view(mark).size(), *folder);
                }
            }
        }
        EXPECT_EQ(records, expected);
        EXPECT_EQ(sorted_names(out), row.names_after);
        EXPECT_EQ(completion(items).is_cancelled, row.cancelled);
        EXPECT_EQ(completion(items).stats.search_count, 3);
    }
}

TEST_F(Controller, AskedNothingWithoutTheQuestionsOrWithoutTheSameNameAndSize)
{
    write_file(in / "a.jpg", "photo-a");
    write_file(out / "a.jpg", "photo-A, longer");
    auto questions = std::make_shared<ScriptedQuestions>(out, std::vector<Answer>{});
    run(in.path(), out, {}, {.questions = questions});
    EXPECT_TRUE(questions->asked.empty()) << "another size is another photo";
    const auto items = run(in.path(), out);
    EXPECT_EQ(log_lines(items).back(), "DONE 복사 작업이 완료되었습니다.") << "a run that asks nothing checks nothing";
}

TEST_F(Controller, SpaceShortIsAskedBeforeTheOutputFolderIsMade)
{
    const std::uint64_t size = write_too_large(in / "big.jpg", out_root.path());
    if (size == 0) {
        GTEST_SKIP() << "the drive does not tell its free space, or takes no file that large";
    }
    write_file(in / "small.jpg", "x");
    const std::optional<platform::DriveSpace> space = platform::drive_space(out);
    ASSERT_TRUE(space.has_value());
    const std::uint64_t needed =
        platform::allocated_size(size, space->allocation_unit) + platform::allocated_size(1, space->allocation_unit);

    auto stopped = std::make_shared<ScriptedQuestions>(out, std::vector<Answer>{Answer::Cancel});
    const auto items = run(in.path(), out, {}, {.questions = stopped});
    ASSERT_EQ(stopped->asked.size(), 1U);
    EXPECT_EQ(stopped->asked[0].kind, QuestionKind::SpaceShort);
    EXPECT_EQ(stopped->asked[0].needed_bytes, needed);
    EXPECT_LT(stopped->asked[0].free_bytes, needed);
    EXPECT_EQ(stopped->output_there, std::vector<bool>{false});
    EXPECT_EQ(item_kinds(items).back(), "complete cancelled");
    EXPECT_EQ(log_lines(items), (Kinds{"INFO 이미지 검색을 시작합니다.",
                                       "CANCEL 출력 드라이브의 여유 공간이 부족하여 복사하지 않았습니다."}))
        << "no copy begins, and no record says one does";
    EXPECT_TRUE(completion(items).run_error.empty());
    EXPECT_FALSE(fs::exists(out)) << "nothing is written";

    // Going on reaches the copies; the run is cancelled there, before the
    // big file's bytes are copied.
    auto going_on = std::make_shared<ScriptedQuestions>(out, std::vector<Answer>{Answer::Yes});
    controller.set_step_hook([this](Step step) {
        if (step == Step::BeforeHandOut) {
            controller.cancel();
        }
    });
    const auto later = run(in.path(), out, {.jobs = 1}, {.questions = going_on});
    controller.set_step_hook({});
    EXPECT_EQ(going_on->asked.size(), 1U);
    EXPECT_EQ(log_lines(later).back(), "CANCEL 복사 작업이 취소되었습니다.");
    EXPECT_TRUE(fs::is_directory(out)) << "the run went on to the copies";
}

TEST_F(Controller, SkippingTheSameFilesLowersTheSpaceNeeded)
{
    // The output holds big.jpg as the first run left it: skipped, it needs
    // no room, and the space is enough; copied again, it is not. The runs
    // are cancelled where the copies would begin: only the questions count.
    const std::uint64_t size = write_too_large(in / "big.jpg", out_root.path());
    if (size == 0) {
        GTEST_SKIP() << "the drive does not tell its free space, or takes no file that large";
    }
    write_file(out / "big.jpg", "");
    std::error_code ec;
    fs::resize_file(out / "big.jpg", size, ec);
    ASSERT_FALSE(ec) << ec.message();
    write_file(in / "new.jpg", "x");
    controller.set_step_hook([this](Step step) {
        if (step == Step::BeforeHandOut) {
            controller.cancel();
        }
    });
    for (const Answer first : {Answer::Yes, Answer::No}) {
        auto questions = std::make_shared<ScriptedQuestions>(out, std::vector<Answer>{first, Answer::Cancel});
        run(in.path(), out, {}, {.questions = questions});
        std::vector<QuestionKind> kinds;
        for (const Question& question : questions->asked) {
            kinds.push_back(question.kind);
        }
        if (first == Answer::Yes) {
            EXPECT_EQ(kinds, std::vector<QuestionKind>{QuestionKind::SameFiles});
        } else {
            EXPECT_EQ(kinds, (std::vector<QuestionKind>{QuestionKind::SameFiles, QuestionKind::SpaceShort}));
        }
        EXPECT_EQ(sorted_names(out), Kinds{"big.jpg"});
    }
    controller.set_step_hook({});
}

TEST_F(Controller, ACancelOrTheControllerGoingEndsTheWaitForAnAnswer)
{
    write_file(in / "a.jpg", "photo-a");
    write_file(out / "a.jpg", "photo-a");
    const RunCollaborators asking{.questions = std::make_shared<ChannelQuestions>(channel)};
    const auto wait_for_question = [this]() -> std::optional<QuestionEvent> {
        for (;;) {
            auto item = channel->take_for(std::chrono::seconds(10));
            if (!item) {
                return std::nullopt;
            }
            if (auto* question = std::get_if<QuestionEvent>(&*item)) {
                return *question;
            }
        }
    };

    ASSERT_TRUE(controller.start(testing::request_for(utf8_text(in.path()), utf8_text(out)), asking));
    const std::optional<QuestionEvent> asked = wait_for_question();
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->question, (Question{.kind = QuestionKind::SameFiles, .same_count = 1}));
    controller.cancel();
    const auto items = items_until_complete();
    wait_until_idle();
    EXPECT_EQ(log_lines(items).back(), "CANCEL 복사를 시작하기 전에 작업이 취소되었습니다.");
    EXPECT_EQ(item_kinds(items).back(), "complete cancelled");
    asked->reply->give(Answer::No); // too late: changes nothing
    EXPECT_EQ(sorted_names(out), Kinds{"a.jpg"});

    // A window that closes with its question open takes its controller
    // along: the run is not left waiting, and the controller's end is not.
    auto gone = std::make_unique<CopyController>(channel);
    ASSERT_TRUE(gone->start(testing::request_for(utf8_text(in.path()), utf8_text(out)), asking));
    ASSERT_TRUE(wait_for_question().has_value());
    auto ended = std::async(std::launch::async, [&gone] { gone.reset(); });
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(sorted_names(out), Kinds{"a.jpg"});
}

} // namespace
} // namespace pelmora
