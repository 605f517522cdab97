#pragma once
// A whole run with its record written to a file, for the tests of the run's
// record and of its undo. Only for the tests of the run layer and above.

#include "controller.hpp"
#include "run_record.hpp"
#include "run_request_for.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <variant>

namespace pelmora::testing {

/// Runs `input` into `output` to its end, told to `recorder`.
inline void run_recorded_by(const std::filesystem::path& input, const std::filesystem::path& output,
                            const std::shared_ptr<RunRecorder>& recorder, bool skip_identical = false,
                            bool verify = false)
{
    using namespace std::chrono_literals;
    auto channel = std::make_shared<TaskEventChannel>();
    CopyController controller(channel);
    ASSERT_TRUE(controller.start(request_for(utf8_text(input), utf8_text(output),
                                             RunOptions{.skip_identical = skip_identical, .verify = verify}),
                                 {.observer = recorder}));
    for (;;) {
        std::optional<TaskEvent> item = channel->take_for(10s);
        ASSERT_TRUE(item) << "no completion event";
        if (std::holds_alternative<CompleteEvent>(*item)) {
            break;
        }
    }
    while (controller.is_running()) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(recorder->failure(), "");
}

/// Runs `input` into `output` to its end with a record written to `record`.
inline void run_recorded(const std::filesystem::path& input, const std::filesystem::path& output,
                         const std::filesystem::path& record, bool skip_identical = false, bool verify = false)
{
    std::error_code ec;
    const std::shared_ptr<RunRecorder> recorder = RunRecorder::create(record, ec);
    ASSERT_TRUE(recorder) << ec.message();
    run_recorded_by(input, output, recorder, skip_identical, verify);
}

} // namespace pelmora::testing
