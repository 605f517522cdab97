// Runs the program's image scan once over a folder tree, with the reading of
// each image's size that follows it in a run, and prints how many images it
// found, so that a shell timer or a memory probe can be put around the scan
// alone.
//
//     bench_scan_cli INPUT [OUTPUT]
//
// OUTPUT is the output folder the scan must leave out; by default a path that
// does not exist, so nothing is excluded. BENCH_SCAN_WITHOUT_SIZES=1 leaves
// the sizes unread, to tell what reading them costs.

#include "cancel_flag.hpp"
#include "config.hpp"
#include "search.hpp"
#include "task_channel.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <variant>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fputs("usage: bench_scan_cli INPUT [OUTPUT]\n", stderr);
        return 2;
    }
    try {
        const std::filesystem::path input = argv[1];
        const std::filesystem::path output = argc == 3 ? argv[2] : "/nonexistent/bench-scan-output";
        pelmora::CancelFlag cancel_flag;
        pelmora::TaskEventChannel channel;
        const pelmora::SourceTree tree(pelmora::absolute_normalized(input));
        pelmora::ImageList found =
            pelmora::scan_images(tree, output, pelmora::SUPPORTED_EXTENSIONS, cancel_flag, channel);
        if (std::getenv("BENCH_SCAN_WITHOUT_SIZES") == nullptr) {
            tree.read_sizes(found, cancel_flag);
        }
        std::size_t records = 0;
        while (std::optional<pelmora::TaskEvent> item = channel.try_take()) {
            // The search's samples of its progress are no records.
            records += std::holds_alternative<pelmora::LogMessage>(*item) ? 1 : 0;
        }
        std::printf("%zu images, %zu records, %llu bytes\n", found.size(), records,
                    static_cast<unsigned long long>(found.total_file_size()));
        return records == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_scan_cli: %s\n", e.what());
        return 2;
    }
}
