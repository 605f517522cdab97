#include "publish_queue.hpp"

#include "messages.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

/// What the queue's steps saw, in order: "a3" item 3 announced, "f2" a
/// flush of two copies, "r3" item 3 reported with its copy, "r3!" without
/// it, with the failure text after a colon.
class Recorder {
public:
    PublishQueue::Steps steps()
    {
        return {
            .announce = [this](std::size_t i) { note("a" + std::to_string(i)); },
            .flush = [this](const std::vector<PendingCopy*>& copies) { return flush(copies); },
            .check = nullptr,
            .naming = note_naming ? std::function<void(const std::vector<PublishQueue::Waiting>&)>(
                                        [this](const std::vector<PublishQueue::Waiting>& waiting) {
                                            std::string step = "n";
                                            for (const PublishQueue::Waiting& copy : waiting) {
                                                step += std::to_string(copy.index);
                                            }
                                            note(step);
                                        })
                                  : nullptr,
            .report =
                [this](std::size_t i, CopyAttempt attempt) {
                    if (i == throw_at) {
                        throw std::runtime_error("report failed");
                    }
                    note("r" + std::to_string(i) +
                         (attempt.copy ? std::string() : "!" + (attempt.failure.empty() ? "" : ":" + attempt.failure)));
                }};
    }

    /// Waits until `count` steps are seen; false when they are not within
    /// ten seconds.
    bool wait_for(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return seen_changed_.wait_for(lock, 10s, [&] { return seen_.size() >= count; });
    }

    std::vector<std::string> seen()
    {
        const std::lock_guard lock(mutex_);
        return seen_;
    }

    std::size_t fail_flush_of = SIZE_MAX; ///< the copy (counted over the run) whose flush fails
    std::size_t throw_at = SIZE_MAX;      ///< the item whose report throws
    bool note_naming = false;             ///< the batches' copies are told of before they are named

private:
    std::vector<std::error_code> flush(const std::vector<PendingCopy*>& copies)
    {
        note("f" + std::to_string(copies.size()));
        std::vector<std::error_code> failures(copies.size());
        for (std::error_code& failure : failures) {
            if (flushed_++ == fail_flush_of) {
                failure = std::make_error_code(std::errc::io_error);
            }
        }
        return failures;
    }

    void note(std::string step)
    {
        {
            const std::lock_guard lock(mutex_);
            seen_.push_back(std::move(step));
        }
        seen_changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable seen_changed_;
    std::vector<std::string> seen_;
    std::size_t flushed_ = 0;
};

class PublishQueueTest : public ::testing::Test {
protected:
    PublishQueueTest()
    {
        std::error_code ec;
        folder_.open(out_.path(), ec);
        EXPECT_FALSE(ec) << ec.message();
    }

    /// A copy of `bytes` bytes waiting for its flush; none for 0 (an item
    /// that failed or was skipped).
    CopyAttempt attempt(std::size_t bytes)
    {
        if (bytes == 0) {
            return {std::nullopt, std::nullopt, "failed before"};
        }
        const fs::path source = in_ / (std::to_string(sources_++) + ".jpg");
        write_file(source, std::string(bytes, 'x'));
        return {prepare_copy(source, folder_, source.filename().native(), CopyFlush::Batched), std::nullopt, {}};
    }

    /// Announces and adds items with these sizes, as the copy loop does.
    void feed(PublishQueue& queue, const std::vector<std::size_t>& sizes)
    {
        for (const std::size_t bytes : sizes) {
            queue.announce(next_);
            queue.add(next_++, attempt(bytes));
        }
    }

    TempDir in_;
    TempDir out_;
    platform::OutputFolder folder_;
    std::size_t sources_ = 0;
    std::size_t next_ = 0;
};

TEST_F(PublishQueueTest, BatchesEndAtTheirLimitsAndItemsComeOutInOrder)
{
    struct Row {
        const char* limit;
        PublishQueue::Limits limits;
        std::vector<std::size_t> sizes; ///< of the copies; 0 for an item without one
        std::vector<std::string> seen;
    };
    const Row rows[] = {
        {"files",
         {.files = 2, .bytes = 1000, .age = 10s},
         {1, 1, 1, 1, 1},
         {"a0", "f2", "r0", "a1", "r1", "a2", "f2", "r2", "a3", "r3", "a4", "f1", "r4"}},
        {"bytes",
         {.files = 100, .bytes = 10, .age = 10s},
         {4, 4, 4, 4},
         {"a0", "f3", "r0", "a1", "r1", "a2", "r2", "a3", "f1", "r3"}},
        // Items without a copy count among the files, need no flush, and
        // keep their place.
        {"files, with items that failed",
         {.files = 2, .bytes = 1000, .age = 10s},
         {0, 1, 0, 0, 1},
         {"a0", "f1", "r0!:failed before", "a1", "r1", "a2", "r2!:failed before", "a3", "r3!:failed before", "a4", "f1",
          "r4"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.limit);
        Recorder recorder;
        next_ = 0;
        PublishQueue queue(row.limits, recorder.steps());
        feed(queue, row.sizes);
        queue.finish();
        EXPECT_EQ(recorder.seen(), row.seen);
    }
}

/// A run's record lists each copy of a batch before the first of them gets
/// its name: once per batch, only the items that hold a copy, after the
/// flush.
TEST_F(PublishQueueTest, TheCopiesOfABatchAreToldOfBeforeTheFirstIsNamed)
{
    Recorder recorder;
    recorder.note_naming = true;
    PublishQueue queue({.files = 2, .bytes = 1000, .age = 10s}, recorder.steps());
    feed(queue, {1, 1, 0, 1});
    queue.finish();
    EXPECT_EQ(recorder.seen(), (std::vector<std::string>{"a0", "f2", "n01", "r0", "a1", "r1", "a2", "f1", "n3",
                                                         "r2!:failed before", "a3", "r3"}));
}

TEST_F(PublishQueueTest, AWaitingCopyIsFlushedWithinItsAgeWhileTheNextOneIsSlow)
{
    Recorder recorder;
    PublishQueue queue({.files = 100, .bytes = 1000, .age = 50ms}, recorder.steps());
    feed(queue, {1, 1});
    // Item 2 is under way and takes its time: the two before it do not wait
    // for it.
    queue.announce(2);
    ASSERT_TRUE(recorder.wait_for(6)) << ::testing::PrintToString(recorder.seen());
    EXPECT_EQ(recorder.seen(), (std::vector<std::string>{"a0", "f2", "r0", "a1", "r1", "a2"}));
    queue.add(2, attempt(1));
    queue.finish();
    EXPECT_EQ(recorder.seen().back(), "r2");
}

TEST_F(PublishQueueTest, ACopyWhoseFlushFailedIsReportedWithTheCauseAndNoCopy)
{
    Recorder recorder;
    recorder.fail_flush_of = 1;
    PublishQueue queue({.files = 100, .bytes = 1000, .age = 10s}, recorder.steps());
    feed(queue, {1, 1, 1});
    queue.finish();
    const std::string failed = "r1!:" + messages::failure_cause(std::make_error_code(std::errc::io_error));
    EXPECT_EQ(recorder.seen(), (std::vector<std::string>{"a0", "f3", "r0", "a1", failed, "a2", "r2"}));
}

TEST_F(PublishQueueTest, AnEarlyFlushReportsEverythingAddedBeforeItReturns)
{
    Recorder recorder;
    PublishQueue queue({.files = 100, .bytes = 1000, .age = 10s}, recorder.steps());
    feed(queue, {1, 1});
    queue.announce(2);
    // As a copy that ran out of descriptors asks, from a thread of the pool.
    std::thread([&queue] { queue.flush_early(); }).join();
    EXPECT_EQ(recorder.seen(), (std::vector<std::string>{"a0", "f2", "r0", "a1", "r1", "a2"}));
    queue.add(2, attempt(1));
    queue.finish();
    EXPECT_EQ(recorder.seen().back(), "r2");
}

TEST_F(PublishQueueTest, AReportThatThrowsEndsTheQueueAndFinishThrowsIt)
{
    Recorder recorder;
    recorder.throw_at = 1;
    PublishQueue queue({.files = 2, .bytes = 1000, .age = 10s}, recorder.steps());
    feed(queue, {1, 1, 1, 1});
    EXPECT_THROW(queue.finish(), std::runtime_error);
    EXPECT_EQ(recorder.seen(), (std::vector<std::string>{"a0", "f2", "r0", "a1"}));
}

TEST(PublishQueueLimits, ABatchHoldsHalfTheFreeDescriptorsAndAtMost256Files)
{
    EXPECT_EQ(PublishQueue::limits_for(std::nullopt).files, 256U);
    EXPECT_EQ(PublishQueue::limits_for(10000).files, 256U);
    EXPECT_EQ(PublishQueue::limits_for(100).files, 50U);
    EXPECT_EQ(PublishQueue::limits_for(1).files, 1U) << "one copy at a time still gets through";
    EXPECT_EQ(PublishQueue::limits_for(100).bytes, std::uint64_t{64} << 20);
    EXPECT_EQ(PublishQueue::limits_for(100).age, 1s);
}

} // namespace
} // namespace pelmora
