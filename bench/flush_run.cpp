// One whole run, as pelmora-cli makes it, with or without the flushes
// that bring every copy and its name to the disk before the run ends, so
// that bench/run-all can time what those flushes cost against the same run
// followed by one `sync`. Not an option of the program itself: a user's
// run is always durable.
//
//     flush_run [--no-flush] [--jobs N] INPUT OUTPUT
//
// Without --jobs the number of copies at once follows the source, as in
// pelmora-cli; the number the run ended with goes to standard error as
// "jobs N". Exits 0 when the run ended without an error record, 1
// otherwise.

#include "controller.hpp"
#include "paths.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    using namespace pelmora;
    bool no_flush = false;
    std::size_t jobs = 0;
    int arg = 1;
    for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
        if (std::strcmp(argv[arg], "--no-flush") == 0) {
            no_flush = true;
        } else if (std::strcmp(argv[arg], "--jobs") == 0 && arg + 1 < argc) {
            jobs = std::stoul(argv[++arg]);
        } else {
            break;
        }
    }
    if (argc - arg != 2) {
        std::fputs("usage: flush_run [--no-flush] [--jobs N] INPUT OUTPUT\n", stderr);
        return 2;
    }
    auto channel = std::make_shared<TaskEventChannel>();
    CopyController controller(channel);
    RequestOrMessage request =
        make_run_request(path_from_user_text(argv[argc - 2]), path_from_user_text(argv[argc - 1]),
                         RunOptions{.jobs = jobs, .durable = !no_flush});
    if (const auto* message = std::get_if<std::string>(&request)) {
        std::fprintf(stderr, "flush_run: %s\n", message->c_str());
        return 2;
    }
    if (!controller.start(std::get<RunRequest>(std::move(request)))) {
        std::fputs("flush_run: the run did not start\n", stderr);
        return 2;
    }
    bool any_error = false;
    for (;;) {
        // Drained as the runner drains it: everything waiting, then a pause.
        while (std::optional<TaskEvent> item = channel->try_take()) {
            if (const auto* record = std::get_if<LogMessage>(&*item)) {
                if (record->type == LogType::ERROR) {
                    any_error = true;
                    std::fprintf(stderr, "flush_run: %s\n", record->message.c_str());
                }
            } else if (std::holds_alternative<CompleteEvent>(*item)) {
                std::fprintf(stderr, "jobs %zu\n", controller.last_jobs());
                return any_error ? 1 : 0;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
