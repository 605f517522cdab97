// Scans one folder tree and prints how many images it found: the smallest
// program around scan_images, so that counting its system calls counts the
// scan's and little else.
//
//   scan_tool FOLDER [OUTPUT]
//
// Without OUTPUT the output folder is a missing one beside the tree, as on
// a first run; an existing OUTPUT is what every later run meets.

#include "cancel_flag.hpp"
#include "config.hpp"
#include "search.hpp"
#include "task_channel.hpp"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER [OUTPUT]\n", argv[0]);
        return 2;
    }
    pelmora::TaskEventChannel channel;
    const pelmora::CancelFlag cancel;
    // The output folder lies outside the tree so that nothing is excluded.
    const std::filesystem::path output =
        argc == 3 ? std::filesystem::path(argv[2]) : std::filesystem::path(argv[1]) / ".." / ".scan-tool-out";
    const auto found = pelmora::scan_images(argv[1], output, pelmora::SUPPORTED_EXTENSIONS, cancel, channel);
    std::printf("%zu\n", found.size());
    return 0;
}
