/*
 * Checks the queue that carries task events from a working thread to the thread that shows them.
 * Events are put on one side and taken on the other without waiting, singly or in one batch, and
 * must arrive complete and in order. An event holds its own copy of the data, so the sender may go
 * on changing its values.
 */
#include "task_channel.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace pelmora {
namespace {

TEST(TaskEventChannel, TakeOnEmptyReturnsAtOnce)
{
    TaskEventChannel channel;
    EXPECT_FALSE(channel.try_take().has_value());
    EXPECT_TRUE(channel.empty());
}

/// The consumer takes while the producer puts, never waiting: one item at a
/// time, as pelmora-cli does, or everything waiting, as the window's pump does.
TEST(TaskEventChannel, KeepsStrictOrderAcrossAProducerThread)
{
    struct Taker {
        const char* what;
        // A plain function pointer suffices because the lambdas below capture nothing. Both return
        // an empty vector when nothing is waiting.
        std::vector<TaskEvent> (*take)(TaskEventChannel&);
    };
    const Taker takers[] = {
        {"one by one",
         [](TaskEventChannel& channel) {
             std::vector<TaskEvent> taken;
             if (std::optional<TaskEvent> item = channel.try_take()) {
                 taken.push_back(std::move(*item));
             }
             return taken;
         }},
        {"all at once",
         [](TaskEventChannel& channel) {
             std::deque<TaskEvent> all = channel.take_all();
             return std::vector<TaskEvent>(std::make_move_iterator(all.begin()), std::make_move_iterator(all.end()));
         }},
    };
    for (const Taker& taker : takers) {
        SCOPED_TRACE(taker.what);
        TaskEventChannel channel;
        EXPECT_TRUE(taker.take(channel).empty());
        constexpr int kItems = 100000;
        // The thread uses the channel by reference, so the channel has to outlive the join below.
        std::thread producer([&channel] {
            for (int i = 1; i <= kItems; ++i) {
                channel.put(ProgressEvent{i, kItems, "", ""});
            }
        });
        int expected = 1;
        // Polls until the last number arrives, since an empty batch just means the producer is
        // behind. Matching consecutive numbers rules out lost, repeated and reordered events.
        while (expected <= kItems) {
            for (const TaskEvent& item : taker.take(channel)) {
                const auto* progress = std::get_if<ProgressEvent>(&item);
                ASSERT_NE(progress, nullptr);
                ASSERT_EQ(progress->current, expected);
                ++expected;
            }
        }
        // After the join no more puts can come, so the emptiness checks are final.
        producer.join();
        EXPECT_TRUE(channel.empty());
        EXPECT_FALSE(channel.try_take().has_value());
    }
}

TEST(TaskEventChannel, StatsTravelAsSnapshots)
{
    TaskEventChannel channel;
    CopyStats live;
    live.success_count = 1;
    channel.put(StatsEvent{live});
    live.success_count = 2; // the worker goes on counting
    auto item = channel.try_take();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(std::get<StatsEvent>(*item).stats.success_count, 1);
}

} // namespace
} // namespace pelmora
