// Scans one folder tree and prints how many images it found: the smallest
// program around scan_images, so that counting its system calls counts the
// scan's and little else.

#include "cancel_flag.hpp"
#include "config.hpp"
#include "search.hpp"
#include "task_channel.hpp"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    pelmora::TaskEventChannel channel;
    const pelmora::CancelFlag cancel;
    // The output folder lies outside the tree so that nothing is excluded.
    const auto found = pelmora::scan_images(argv[1], std::filesystem::path(argv[1]) / ".." / ".scan-tool-out",
                                            pelmora::SUPPORTED_EXTENSIONS, cancel, channel);
    std::printf("%zu\n", found.size());
    return 0;
}
