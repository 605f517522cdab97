// The plan of a run ("미리 보기", --dry-run): the names, records and counts
// of the run that follows it, with nothing written before that run.

#include "controller.hpp"
#include "fs.hpp"
#include "messages.hpp"
#include "run_record.hpp"

#include "run_request_for.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <thread>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Facility;
using testing::TempDir;
using testing::utf8_text;
using testing::write_file;

/// What a folder holds, entry by entry ("name kind size"), links not
/// followed; nothing when it is not there.
std::optional<std::vector<std::string>> listing(const fs::path& folder)
{
    std::error_code ec;
    // The link itself is asked about, so a dangling link counts as there. A path that is not there
    // gives nullopt, which never compares equal to the empty list of an empty folder.
    if (!fs::exists(fs::symlink_status(folder, ec))) {
        return std::nullopt;
    }
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Only a regular file has its size asked for. A folder or a dangling link is listed with
        // size 0, as file_size would throw on them.
        const fs::file_status status = entry.symlink_status();
        const bool regular = fs::is_regular_file(status);
        entries.push_back(fmt::format("{} {} {}", utf8_text(entry.path().filename()), static_cast<int>(status.type()),
                                      regular ? fs::file_size(entry.path()) : 0));
    }
    // A directory iterator promises no order, so two listings can be compared only once sorted.
    std::sort(entries.begin(), entries.end());
    return entries;
}

/// The records of single files, as the log gives them, the plan's mark
/// checked and set aside.
std::vector<LogMessage> file_records(const std::vector<TaskEvent>& items, bool plan)
{
    std::vector<LogMessage> records;
    for (const TaskEvent& item : items) {
        // Records without a source, such as the plan's opening one, are left out, because the
        // comparison is about single files.
        if (const auto* record = std::get_if<LogMessage>(&item); record != nullptr && !record->source.empty()) {
            EXPECT_EQ(record->plan, plan) << record->message;
            // The items are const, so the mark is cleared on a copy. Left set, it would make each
            // planned record differ from its counterpart in the copy.
            LogMessage unmarked = *record;
            unmarked.plan = false;
            records.push_back(std::move(unmarked));
        }
    }
    return records;
}

// Counts become one line of text, so a mismatch shows all of them at once. The needed space is not
// among them.
std::string counts(const CopyStats& stats)
{
    return fmt::format("found {}, copied {}, renamed {}, skipped {}, failed {}, {} bytes", stats.search_count,
                       stats.success_count, stats.rename_count, stats.skip_count, stats.fail_count, stats.total_size);
}

// One controller serves every run of a test, one after another, so `run` waits for it to fall idle
// before it returns.
class Plan : public ::testing::Test {
protected:
    std::vector<TaskEvent> run(const fs::path& input, const fs::path& output, const RunOptions& options,
                               RunCollaborators collaborators = {})
    {
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(controller.start(testing::request_for(utf8_text(input), utf8_text(output), options),
                                     std::move(collaborators)));
        std::vector<TaskEvent> items = testing::items_until_complete(*channel);
        // The completion can be read from the channel while the controller still counts as
        // running. The wait ends after 5000 sleeps of a millisecond or more, and reports nothing
        // if the controller is still busy then.
        for (int i = 0; i < 5000 && controller.is_running(); ++i) {
            std::this_thread::sleep_for(1ms);
        }
        return items;
    }

    // Relies on the completion being the last item; std::get throws otherwise. The reference
    // points into `items`, which must outlive it.
    static const CompleteEvent& completion(const std::vector<TaskEvent>& items)
    {
        return std::get<CompleteEvent>(items.back());
    }

    // Declared before the controller, whose initializer uses it: members are initialized in the
    // order of declaration.
    std::shared_ptr<TaskEventChannel> channel = std::make_shared<TaskEventChannel>();
    CopyController controller{channel};
};

TEST_F(Plan, NamesAndRecordsAreThoseOfTheRunThatFollows)
{
    struct Row {
        const char* what;
        // What the machine must offer for the row; a row whose needs are not met is passed over
        // and the others still run.
        std::vector<Facility> needs;
        /// Makes the input tree and what the output folder holds before.
        std::function<void(const fs::path& in, const fs::path& out)> make;
        bool skip_identical = false;
        // When false, the output folder is not made, and the listing must be nullopt both before
        // and after the plan.
        bool output_there = true;
    };
    const auto file = [](const fs::path& path, std::string_view bytes = "x") { write_file(path, bytes); };
    const Row rows[] = {
        {"clashes within the tree, in every letter case",
         {},
         [&](const fs::path& in, const fs::path&) {
             file(in / "a.jpg", "1");
             file(in / "sub" / "a.jpg", "22");
             file(in / "sub" / "deeper" / "A.JPG", "333");
             file(in / "other" / "a_001.jpg", "4444");
         }},
        {"names the output folder holds already: files, a folder, a dangling link",
         {Facility::SymbolicLinks},
         [&](const fs::path& in, const fs::path& out) {
             file(in / "a.jpg");
             file(in / "b.png");
             file(in / "c.gif");
             file(out / "a.jpg", "old");
             file(out / "A_001.jpg", "old");
             fs::create_directories(out / "b.png");
             // The target is never made, so a check that follows links would take the name c.gif
             // for free.
             testing::create_symlink(out / "nowhere", out / "c.gif");
         }},
        {"identical files, there before and within the tree",
         {},
         [&](const fs::path& in, const fs::path& out) {
             // All contents but the empty one are seven bytes long, so size alone cannot tell them
             // apart. photo-1 is in the output under another name, photo-2 is twice in the tree,
             // and the output's a.jpg has the name of two sources but the bytes of neither.
             file(in / "a.jpg", "photo-1");
             file(in / "sub" / "a.jpg", "photo-2");
             file(in / "sub" / "deeper" / "b.jpg", "photo-2");
             file(in / "sub" / "deeper" / "c.jpg", "photo-3");
             file(in / "sub" / "deeper" / "d.jpg", "");
             file(out / "kept.jpg", "photo-1");
             file(out / "a.jpg", "photo-4");
         },
         true},
        {"sources that cannot be copied keep their names taken",
         {Facility::SymbolicLinks, Facility::SpecialFiles},
         [&](const fs::path& in, const fs::path&) {
             testing::create_symlink(in / "gone", in / "a.jpg");
             testing::create_fifo(in / "b.jpg");
             file(in / "sub" / "a.jpg");
             file(in / "sub" / "b.jpg");
         },
         true},
        {"an output folder not there yet",
         {},
         [&](const fs::path& in, const fs::path&) {
             file(in / "a.jpg", "same");
             file(in / "sub" / "a.jpg", "same");
             file(in / "sub" / "b.jpg", "other");
         },
         true,
         false},
    };
    std::string rows_not_tried;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string missing;
        for (const Facility facility : row.needs) {
            missing += testing::missing_facility(facility);
        }
        if (!missing.empty()) {
            rows_not_tried += fmt::format("{}: {}; ", row.what, missing);
            continue;
        }
        // Fresh folders for each row, so no row sees the names another left. The output is a
        // subfolder, so that it can be absent.
        const TempDir in;
        const TempDir out_root;
        const fs::path out = out_root / "out";
        if (row.output_there) {
            fs::create_directories(out);
        }
        row.make(in.path(), out);
        const auto before = listing(out);
        const RunOptions options{.skip_identical = row.skip_identical};
        RunOptions plan_options = options;
        plan_options.plan = true;
        // The plan has to come before the copy: afterwards the output would hold the copied names,
        // and the plan would start from a different folder.
        const auto plan = run(in.path(), out, plan_options);
        EXPECT_EQ(listing(out), before) << "a plan writes nothing into the output folder, nor makes it";
        const auto copy = run(in.path(), out, options);

        const CompleteEvent& planned = completion(plan);
        EXPECT_TRUE(planned.plan);
        EXPECT_FALSE(completion(copy).plan);
        // Compares order as well as content, so the plan must report the files in the sequence the
        // copy does.
        EXPECT_EQ(file_records(plan, true), file_records(copy, false));
        EXPECT_EQ(counts(planned.stats), counts(completion(copy).stats));
        EXPECT_GE(planned.needed_space, static_cast<std::uint64_t>(planned.stats.total_size));
        // Without this, a plan and a run that both copied nothing would agree on everything above.
        EXPECT_GT(planned.stats.success_count, 0);
    }
    if (!rows_not_tried.empty()) {
        // Comes after the loop because GTEST_SKIP leaves the test at once. A failure in a row that
        // was tried still counts as a failure.
        GTEST_SKIP() << "rows not tried: " << rows_not_tried;
    }
}

TEST_F(Plan, LeavesNoFolderNoRecordAndNoLock)
{
    const TempDir in;
    const TempDir elsewhere;
    write_file(in / "a.jpg");
    // Two levels are missing, so making just the parent would be noticed too.
    const fs::path out = elsewhere / "new" / "out";
    const fs::path record = elsewhere / "record.jsonl";
    std::error_code ec;
    const std::shared_ptr<RunRecorder> recorder = RunRecorder::create(record, ec);
    ASSERT_TRUE(recorder) << ec.message();
    const auto items = run(in.path(), out, RunOptions{.plan = true}, {.observer = recorder});
    EXPECT_FALSE(fs::exists(elsewhere / "new")) << "not even the folder above the output";
    EXPECT_EQ(testing::read_file(record), "") << "the record is told nothing";
    EXPECT_TRUE(completion(items).run_error.empty());
    const auto* first = std::get_if<LogMessage>(&items.front());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first,
              (LogMessage{.type = LogType::INFO, .message = std::string(messages::plan_started()), .plan = true}));
    EXPECT_NE(std::find(items.begin(), items.end(),
                        TaskEvent{LogMessage{.type = LogType::INFO,
                                             .message = messages::output_folder_would_be_made(utf8_text(out)),
                                             .plan = true}}),
              items.end());

    // A plan takes no lock: one into a folder a run holds is not refused,
    // and the run's lock stays the run's.
    fs::create_directories(out);
    // The test holds the lock itself in place of a run. `held` lives to the end of the test, so
    // both runs below meet a locked folder.
    platform::OutputFolder held;
    held.open(out, ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(held.lock());
    const auto beside_a_run = run(in.path(), out, RunOptions{.plan = true});
    EXPECT_TRUE(completion(beside_a_run).run_error.empty()) << completion(beside_a_run).run_error;
    EXPECT_EQ(completion(beside_a_run).stats.success_count, 1);
    // The refusal shows that the lock outlasted the plan beside it.
    const auto refused = run(in.path(), out, RunOptions{});
    EXPECT_EQ(completion(refused).run_error, messages::output_folder_in_use(utf8_text(out)));
    // An empty list, not nullopt: the folder made above is still there, and neither the lock, the
    // plan nor the refused run left an entry in it.
    EXPECT_EQ(listing(out), std::vector<std::string>{});
}

TEST_F(Plan, CancelledPlanEndsMarkedAndCancelled)
{
    const TempDir in;
    const TempDir out;
    write_file(in / "a.jpg");
    write_file(in / "b.jpg");
    // Cancelling from the hook fixes the moment, before the scan, whereas a cancel sent from the
    // test's own thread could arrive after the plan had ended.
    controller.set_step_hook([this](CopyController::RunStep step) {
        if (step == CopyController::RunStep::BeforeScan) {
            controller.cancel();
        }
    });
    const auto items = run(in.path(), out.path(), RunOptions{.plan = true});
    EXPECT_TRUE(completion(items).is_cancelled);
    EXPECT_TRUE(completion(items).plan);
}

} // namespace
} // namespace pelmora
