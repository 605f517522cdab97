// Runs the program's image scan once over a folder tree and prints how many
// images it found, so that a shell timer or a memory probe can be put around
// the scan alone.
//
//     bench_scan_cli INPUT [OUTPUT]
//
// OUTPUT is the output folder the scan must leave out; by default a path that
// does not exist, so nothing is excluded.

#include "cancel_flag.hpp"
#include "config.hpp"
#include "search.hpp"
#include "task_channel.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>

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
        const pelmora::ImageList found =
            pelmora::scan_images(input, output, pelmora::SUPPORTED_EXTENSIONS, cancel_flag, channel);
        std::size_t records = 0;
        while (channel.try_take()) {
            ++records;
        }
        std::printf("%zu images, %zu records\n", found.size(), records);
        return records == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_scan_cli: %s\n", e.what());
        return 2;
    }
}
