#include "task_channel.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace pelmora {
namespace {

TEST(TaskEventChannel, TakeOnEmptyReturnsAtOnce)
{
    TaskEventChannel channel;
    EXPECT_FALSE(channel.try_take().has_value());
    EXPECT_TRUE(channel.empty());
}

TEST(TaskEventChannel, KeepsStrictOrderAcrossAProducerThread)
{
    TaskEventChannel channel;
    constexpr int kItems = 100000;
    std::thread producer([&channel] {
        for (int i = 1; i <= kItems; ++i) {
            channel.put(ProgressEvent{i, kItems, "", ""});
        }
    });
    // The consumer takes while the producer puts, never waiting.
    int expected = 1;
    while (expected <= kItems) {
        if (auto item = channel.try_take()) {
            const auto* progress = std::get_if<ProgressEvent>(&*item);
            ASSERT_NE(progress, nullptr);
            ASSERT_EQ(progress->current, expected);
            ++expected;
        }
    }
    producer.join();
    EXPECT_FALSE(channel.try_take().has_value());
}

TEST(TaskEventChannel, TakeAllKeepsTheOrderAcrossAProducerThread)
{
    TaskEventChannel channel;
    EXPECT_TRUE(channel.take_all().empty());
    constexpr int kItems = 100000;
    std::thread producer([&channel] {
        for (int i = 1; i <= kItems; ++i) {
            channel.put(ProgressEvent{i, kItems, "", ""});
        }
    });
    int expected = 1;
    while (expected <= kItems) {
        for (const TaskEvent& item : channel.take_all()) {
            const auto* progress = std::get_if<ProgressEvent>(&item);
            ASSERT_NE(progress, nullptr);
            ASSERT_EQ(progress->current, expected);
            ++expected;
        }
    }
    producer.join();
    EXPECT_TRUE(channel.empty());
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
