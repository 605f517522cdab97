/*
 * Runs real copies and feeds hand-written text to the reader to pin down the record a run leaves
 * behind: one JSON object per line, a header first, then an intent line before each copy is named,
 * a line per file, and an end line. The written record goes back through read_run_record, and its
 * stamps are compared with the files on disk. The later tests turn to the folder that holds the
 * records: how many stay, who may read them, and that a run without copies leaves none. Tests
 * share no state; those that touch the disk work in a TempDir of their own.
 */
#include "controller.hpp"
#include "run_record.hpp"
#include "undo.hpp"

#include "recorded_run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Facility;
using testing::run_recorded;
using testing::sorted_names;
using testing::TempDir;
using testing::utf8_path;
using testing::utf8_text;
using testing::write_file;

std::vector<std::string> record_lines(const fs::path& record)
{
    // Binary mode keeps the bytes as written, so a carriage return would show up in a line. The
    // newline that ends the file adds no empty line, and a file that cannot be opened gives an
    // empty list, which the caller's size check catches.
    std::ifstream in(record, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(RunRecord, ListsExactlyTheFilesTheRunCreatedWithTheirSources)
{
    const TempDir tmp;
    const fs::path in = tmp / "in";
    const fs::path out = tmp / "out";
    // The existing a.jpg forces both sources of that name to a number, a_001.jpg and a_002.jpg.
    // held.png has the bytes of sub/dup.png, so that source is skipped and must not appear among
    // the copies.
    write_file(out / "a.jpg", "there before");
    write_file(out / "held.png", "same bytes");
    write_file(in / "a.jpg", "first a");
    write_file(in / "sub" / "a.jpg", "second a");
    write_file(in / "sub" / "b.gif", "b");
    write_file(in / "sub" / "dup.png", "same bytes");
    const fs::path record = tmp / "record.jsonl";

    run_recorded(in, out, record, true, true);

    const RunRecord read = read_run_record(record);
    EXPECT_EQ(read.input, in);
    EXPECT_EQ(read.output, out);
    // The output folder held files before the run, so the record must not claim that the run made
    // it.
    EXPECT_FALSE(read.output_created);
    EXPECT_FALSE(read.undone);
    std::map<std::string, fs::path> created;
    // Each recorded stamp must still match the file on disk. The change time is compared too, so
    // the stamp has to be taken after the last step that alters the finished copy.
    for (const RecordedCopy& copy : read.copies) {
        created.emplace(utf8_text(fs::path(copy.name)), copy.source);
        const std::optional<platform::FileStamp> now = platform::stamp_of(out / fs::path(copy.name));
        ASSERT_TRUE(now);
        EXPECT_EQ(copy.stamp.identity, now->identity);
        EXPECT_EQ(copy.stamp.size, now->size);
        EXPECT_EQ(copy.stamp.change_time, now->change_time);
    }
    EXPECT_EQ(created,
              (std::map<std::string, fs::path>{
                  {"a_001.jpg", in / "a.jpg"}, {"a_002.jpg", in / "sub" / "a.jpg"}, {"b.gif", in / "sub" / "b.gif"}}));
    // Header, the three copies about to be named, four files (one
    // skipped), end: each a line of its own.
    const std::vector<std::string> lines = record_lines(record);
    ASSERT_EQ(lines.size(), 9U);
    EXPECT_NE(lines[0].find(R"("kind":"run")"), std::string::npos);
    EXPECT_NE(lines[0].find(R"("output_folder":{"file":)"), std::string::npos) << lines[0];
    // Finds the first line of a kind that names a source, or lines.end() if there is none. The
    // source goes through path_json so that it is searched for in the same escaped form in which
    // the record holds it.
    const auto first_of = [&lines](const std::string& kind, const std::string& source) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(R"("kind":")" + kind + '"') != std::string::npos &&
                   line.find(path_json(source)) != std::string::npos;
        });
    };
    for (const fs::path& source : {in / "a.jpg", in / "sub" / "a.jpg", in / "sub" / "b.gif"}) {
        SCOPED_TRACE(utf8_text(source));
        const auto intent = first_of("intent", utf8_text(source));
        ASSERT_NE(intent, lines.end());
        EXPECT_LT(intent, first_of("file", utf8_text(source))) << "told before it is named";
    }
    EXPECT_NE(lines[0].find(R"("skip_identical":true,"verify":true)"), std::string::npos) << lines[0];
    // The skipped file's line names the file in the output that already had its bytes, here
    // held.png. Exactly one line may do so.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find(R"("outcome":"skipped")") != std::string::npos &&
                                       line.find(R"("same_as":"held.png")") != std::string::npos;
                            }),
              1);
    EXPECT_NE(lines[8].find(R"("kind":"end")"), std::string::npos);
}

// A record is split at newlines, so a name has to survive the way to JSON and back without putting
// a raw newline or escape character into its line.
TEST(RunRecord, KeepsEveryNameWhole)
{
    struct Case {
        const char* what;
        fs::path name;
    };
    std::vector<Case> cases = {
        {"plain", utf8_path("photo.jpg")},
        {"Hangul and a space", utf8_path("사진 1.jpg")},
        {"control characters and quotes", utf8_path("a\nb\x1b\t\"q\"\\.jpg")},
        {"right-to-left override", utf8_path("x\u202Egpj.exe")},
    };
    // missing_facility answers with an empty text when the facility is there, so this case joins
    // only where such names can exist.
    if (testing::missing_facility(Facility::UndecodableNames).empty()) {
        cases.push_back({"no valid Unicode", testing::undecodable_name("bad#name%.jpg")});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The path is only converted, never opened or created, so the folder need not exist.
        const fs::path path = fs::path("/some/folder") / c.name;
        const std::string json = path_json(path);
        EXPECT_EQ(json.find('\n'), std::string::npos) << json;
        EXPECT_EQ(json.find('\x1b'), std::string::npos) << json;
        EXPECT_EQ(path_from_json(json), path) << json;
    }
    // JSON that parses but does not describe a path is refused with RecordError instead of giving
    // some other path.
    EXPECT_THROW(path_from_json(R"({"bytes":"6"})"), RecordError);
    EXPECT_THROW(path_from_json("12"), RecordError);
}

/// What a record's lines come to: a last line cut short by a killed run is
/// left out, a copy seen only about to be named is kept to be found by its
/// stamp, the undo's own lines are read back; anything else that is not a
/// line of a record, or a name that leads out of the output folder, refuses
/// the whole record.
TEST(RunRecord, ReadsWhatARunAndItsUndoWroteAndNothingElse)
{
    const TempDir tmp;
    // The folder's file number 9 and birth time {5, 6} come back as read.output_folder in every
    // accepted case.
    const std::string header =
        R"({"kind":"run","format":2,"input":"/in","output":"/out","output_created":true,"output_folder":{"file":9,"birth":[5,6]}})";
    const std::string file =
        R"({"kind":"file","outcome":"copied","source":"/in/a.jpg","name":"a.jpg","size":1,"modified":[1,0],"changed":[2,0],"identity":{"device":3,"file":4}})";
    // No case has a file line for b.jpg, so this intent stays open wherever it is used.
    const std::string intent =
        R"({"kind":"intent","source":"/in/b.jpg","name":"b.jpg","size":7,"modified":[8,0],"file":11})";
    // Describes the same copy as the file line above: same source, name, size, time and file
    // number 4. The two must come to one copy, not two.
    const std::string named_intent =
        R"({"kind":"intent","source":"/in/a.jpg","name":"a.jpg","size":1,"modified":[1,0],"file":4})";
    const std::string cut = R"({"kind":"file","outcome":"cop)";
    const std::string trashed = R"({"kind":"trashed","name":"a.jpg"})";
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::vector<std::string>> copies; ///< their sources; nothing: refused
        bool undone = false;
    };
    // Where the cut line stands decides. At the end it is dropped, and also when only the undo's
    // lines follow it, since the undo appends to what the killed run left. With a file line after
    // it, the whole record is refused. A trashed copy stays in the list; the undo line is what
    // sets undone.
    const Case cases[] = {
        {"whole", header + "\n" + file + "\n", std::vector<std::string>{"/in/a.jpg"}},
        {"killed while writing its last line", header + "\n" + file + "\n" + cut,
         std::vector<std::string>{"/in/a.jpg"}},
        {"killed, then undone", header + "\n" + file + "\n" + cut + "\n" + trashed + "\n" + R"({"kind":"undo"})" + "\n",
         std::vector<std::string>{"/in/a.jpg"}, true},
        {"a copy named after its line about it", header + "\n" + named_intent + "\n" + file + "\n",
         std::vector<std::string>{"/in/a.jpg"}},
        {"a copy killed before its own line", header + "\n" + intent + "\n" + file + "\n",
         std::vector<std::string>{"/in/a.jpg", "/in/b.jpg"}},
        {"a broken line in the middle", header + "\n" + cut + "\n" + file + "\n", std::nullopt},
        {"a line of another kind", header + "\n" + R"({"kind":"remove","name":"a.jpg"})" + "\n", std::nullopt},
        {"a line without its fields", header + "\n" + R"({"kind":"file","outcome":"copied"})" + "\n", std::nullopt},
        {"a name with a folder in it",
         header + "\n" + R"({"kind":"file","outcome":"copied","source":"/x","name":"../a.jpg","size":1})" + "\n",
         std::nullopt},
        {"a trashed name that climbs out", header + "\n" + R"({"kind":"trashed","name":".."})" + "\n", std::nullopt},
        {"no header", file + "\n", std::nullopt},
        {"two headers", header + "\n" + header + "\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"the format before the output folder's identity",
         R"({"kind":"run","format":1,"input":"/in","output":"/out","output_created":true})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path record = tmp / "record.jsonl";
        fs::remove(record);
        write_file(record, c.text);
        // A refused record gives no partial result, so there is nothing more to check for it.
        if (!c.copies) {
            EXPECT_THROW(read_run_record(record), RecordError);
            continue;
        }
        const RunRecord read = read_run_record(record);
        std::vector<std::string> sources;
        for (const RecordedCopy& copy : read.copies) {
            sources.push_back(utf8_text(copy.source));
        }
        EXPECT_EQ(sources, *c.copies);
        EXPECT_EQ(read.undone, c.undone);
        // Every accepted case contains the a.jpg file line, and its copy comes first even where
        // the open intent for b.jpg stands before it in the text.
        EXPECT_EQ(read.copies[0].stamp.identity, (platform::FileIdentity{3, 4}));
        EXPECT_EQ(read.output_folder, (platform::FolderStamp{9, platform::FileTime{5, 6}}));
        // Only the case with the open intent has two copies. The intent was written before the
        // naming, so its b.jpg is not taken as the copy's name: the name stays empty, while file
        // number 11, size 7 and time {8, 0} remain to find the file by.
        if (read.copies.size() == 2) {
            EXPECT_EQ(read.copies[1].name, PathString()) << "found by its stamp";
            EXPECT_EQ(read.copies[1].stamp.identity.file, 11U);
            EXPECT_EQ(read.copies[1].stamp.size, 7U);
            EXPECT_EQ(read.copies[1].stamp.modification_time, (platform::FileTime{8, 0}));
        }
    }
    // A record that does not exist fails with the same exception as a malformed one.
    EXPECT_THROW(read_run_record(tmp / "missing.jsonl"), RecordError);
}

TEST(RunRecord, TheFolderOfRecordsKeepsTheNewest)
{
    const TempDir tmp;
    // i / 100 moves the date on: 000 to 099 get 20260100 and 100 to 102 get 20260101, so order by
    // name is order by age.
    for (int i = 0; i < 103; ++i) {
        write_file(tmp / fmt::format("2026010{}T000000Z-{:03}.jsonl", i / 100, i), "{}");
    }
    write_file(tmp / "notes.txt", "kept");
    // Only a name is chosen here; no file is made, so it does not count in the pruning below.
    const fs::path made = new_record_path(tmp.path());
    EXPECT_EQ(made.parent_path(), tmp.path());
    EXPECT_EQ(made.extension(), ".jsonl");
    EXPECT_FALSE(fs::exists(made));

    prune_records(tmp.path(), kKeptRecords);

    const std::vector<std::string> names = sorted_names(tmp.path());
    // Of 103 records the oldest three, 000 to 002, go and 100 stay. notes.txt is no record: it is
    // neither counted nor removed, which makes 101 names.
    ASSERT_EQ(names.size(), 101U);
    EXPECT_EQ(names.front(), "20260100T000000Z-003.jsonl");
    EXPECT_EQ(names[99], "20260101T000000Z-102.jsonl");
    EXPECT_EQ(names.back(), "notes.txt");
}

/// A record names every source path of its run: only its user may read
/// it, in the folder of records and where --record puts it.
TEST(RunRecord, OnlyItsUserReadsIt)
{
    PELMORA_SKIP_WITHOUT(Facility::PosixPermissions);
    const TempDir tmp;
    write_file(tmp / "in" / "a.jpg", "a");
    const fs::path state = tmp / "state";
    std::error_code ec;
    // None of the three folders exists yet, so the modes checked below are those they were created
    // with. Failure is told by a null pointer, with the cause in ec.
    const std::shared_ptr<RunRecorder> recorder = RunRecorder::in_records_folder(state / "pelmora" / "runs", ec);
    ASSERT_TRUE(recorder) << ec.message();
    testing::run_recorded_by(tmp / "in", tmp / "out", recorder);
    ASSERT_TRUE(fs::exists(recorder->file()));
    for (const fs::path& folder : {state, state / "pelmora", state / "pelmora" / "runs"}) {
        EXPECT_EQ(testing::posix_mode(folder), 0700U) << folder;
    }
    EXPECT_EQ(testing::posix_mode(recorder->file()), 0600U);

    testing::run_recorded(tmp / "in", tmp / "out2", tmp / "named.jsonl");
    EXPECT_EQ(testing::posix_mode(tmp / "named.jsonl"), 0600U);

    // A folder of records an earlier version left open to others is closed.
    testing::set_posix_mode(state / "pelmora" / "runs", 0755);
    // Opening a recorder is enough to tighten the folder; no run is needed.
    ASSERT_TRUE(RunRecorder::in_records_folder(state / "pelmora" / "runs", ec)) << ec.message();
    EXPECT_EQ(testing::posix_mode(state / "pelmora" / "runs"), 0700U);
}

/// A run for which no record is named, in the window or pelmora-cli: a new
/// record in the folder, which then keeps the newest, and none at all for a
/// run that copied nothing.
TEST(RunRecord, ARunIntoTheFolderOfRecordsPrunesItAndLeavesNoEmptyRecord)
{
    const TempDir tmp;
    const fs::path folder = tmp / "runs";
    // Fills the folder exactly to the limit, so one more record must push out the oldest, 000, and
    // leave 001 in front.
    for (int i = 0; i < 100; ++i) {
        write_file(folder / fmt::format("20260101T000000Z-{:03}.jsonl", i), "{}");
    }
    write_file(tmp / "in" / "a.jpg", "a");
    std::error_code ec;
    const std::shared_ptr<RunRecorder> recorder = RunRecorder::in_records_folder(folder, ec);
    ASSERT_TRUE(recorder) << ec.message();

    testing::run_recorded_by(tmp / "in", tmp / "out", recorder);

    std::vector<std::string> names = sorted_names(folder);
    ASSERT_EQ(names.size(), kKeptRecords);
    EXPECT_EQ(names.front(), "20260101T000000Z-001.jsonl");
    // The new record's name must sort after the older ones, or pruning by name would remove the
    // wrong record.
    EXPECT_EQ(names.back(), utf8_text(recorder->file().filename()));
    EXPECT_TRUE(recorder->holds_copies());

    fs::create_directories(tmp / "empty");
    const std::shared_ptr<RunRecorder> empty = RunRecorder::in_records_folder(folder, ec);
    ASSERT_TRUE(empty) << ec.message();
    testing::run_recorded_by(tmp / "empty", tmp / "out", empty);
    EXPECT_FALSE(fs::exists(empty->file()));
    // The folder is still at its limit, so a record made even for a moment and pruned for would
    // have cost 001. The unchanged list shows that a run without copies removes no older record
    // either.
    EXPECT_EQ(sorted_names(folder), names);
}

} // namespace
} // namespace pelmora
