// The floor for the scan: a bare breadth-first walk with
// std::filesystem::directory_iterator that counts the files whose extension,
// lower-cased in ASCII only, is one of the ten image extensions. It keeps no
// visited set, no output-folder test and no result list, so it shows what the
// listing itself costs.
//
//     bare_walk INPUT

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 10> kImageExtensions{".avif", ".bmp", ".gif", ".heic", ".jpeg",
                                                            ".jpg",  ".png", ".tif", ".tiff", ".webp"};

bool is_image_name(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size() || name.size() - dot > 5) {
        return false;
    }
    std::string extension = name.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(kImageExtensions.begin(), kImageExtensions.end(), extension) != kImageExtensions.end();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: bare_walk INPUT\n", stderr);
        return 2;
    }
    std::deque<fs::path> queue{fs::path(argv[1])};
    std::size_t images = 0;
    std::size_t failures = 0;
    while (!queue.empty()) {
        const fs::path folder = std::move(queue.front());
        queue.pop_front();
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            // The listing's own entry type answers both tests; no stat per entry.
            if (it->is_symlink(ec)) {
                continue;
            }
            if (it->is_directory(ec)) {
                queue.push_back(it->path());
            } else if (is_image_name(it->path().filename().native())) {
                ++images;
            }
        }
        failures += ec ? 1 : 0;
    }
    std::printf("%zu images, %zu failures\n", images, failures);
    return failures == 0 ? 0 : 1;
}
