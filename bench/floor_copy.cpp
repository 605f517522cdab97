// The per-file system calls of a safe flat copy, with nothing else around
// them: what copying the images of a tree through temporary files costs at
// the least. The copy loop of the program is compared against it.
//
//     floor_copy [--calls=floor|ours] [--sync=none|file|fs] [--limit=N] INPUT OUTPUT
//
// The images are first listed with a bare breadth-first walk (not timed
// apart; it is a small share). Every image is then copied flat into OUTPUT
// under a free name ("_001", "_002" ... before the extension, compared
// without regard to ASCII letter case) through a temporary file:
//
//   floor  open, fstat, exclusive create of the temporary file,
//          copy_file_range (sendfile across file systems), fchmod, futimens,
//          close both, rename;
//   ours   the same, preceded by the checks the program makes for each file:
//          a stat of the source (a vanished source is reported before
//          anything is created), a mkdir of the output folder (it may have
//          been removed during the run) and a stat of each candidate name
//          that is not yet known to be taken.
//
// --sync chooses how the copies are made durable: not at all (the default),
// fdatasync of each temporary file before its rename, or one syncfs of the
// output file system at the end. --limit copies only the first N images
// found, for the slow durable variants.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

namespace fs = std::filesystem;

enum class CallSet { Floor, Ours };
enum class SyncMode { None, PerFile, FileSystemAtEnd };

struct Options {
    CallSet calls = CallSet::Floor;
    SyncMode sync = SyncMode::None;
    std::size_t limit = 0; // 0: every image
    std::string input;
    std::string output;
};

bool is_image_extension(std::string_view lowered)
{
    static constexpr std::string_view kImageExtensions[] = {".avif", ".bmp", ".gif", ".heic", ".jpeg",
                                                            ".jpg",  ".png", ".tif", ".tiff", ".webp"};
    return std::find(std::begin(kImageExtensions), std::end(kImageExtensions), lowered) != std::end(kImageExtensions);
}

std::string ascii_lower(std::string_view text)
{
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

std::size_t extension_start(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    return (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) ? std::string::npos : dot;
}

std::vector<std::string> list_images(const std::string& input)
{
    std::vector<std::string> images;
    std::deque<fs::path> queue{fs::path(input)};
    while (!queue.empty()) {
        const fs::path folder = std::move(queue.front());
        queue.pop_front();
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_symlink(ec)) {
                continue;
            }
            if (it->is_directory(ec)) {
                queue.push_back(it->path());
                continue;
            }
            const std::string name = it->path().filename().native();
            const std::size_t start = extension_start(name);
            if (start != std::string::npos && is_image_extension(ascii_lower(std::string_view(name).substr(start)))) {
                images.push_back(it->path().native());
            }
        }
    }
    return images;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

/// A free name for `name` in the output folder: the set answers first, and
/// with `ask_file_system` the folder itself is asked about a name the set
/// does not hold.
std::string free_name(const std::string& name, const std::string& output, std::unordered_set<std::string>& taken,
                      bool ask_file_system)
{
    auto is_free = [&](const std::string& candidate) {
        if (taken.contains(ascii_lower(candidate))) {
            return false;
        }
        return !ask_file_system || !exists(output + "/" + candidate);
    };
    std::string chosen = name;
    if (!is_free(chosen)) {
        const std::size_t start = extension_start(name);
        const std::string stem = name.substr(0, start);
        const std::string extension = start == std::string::npos ? std::string() : name.substr(start);
        for (unsigned number = 1;; ++number) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "_%03u", number);
            chosen.assign(stem).append(suffix).append(extension);
            if (is_free(chosen)) {
                break;
            }
        }
    }
    taken.insert(ascii_lower(chosen));
    return chosen;
}

bool copy_data(int from, int to, off_t size)
{
    off_t done = 0;
    bool in_kernel_copy = true;
    while (done < size) {
        const auto chunk = static_cast<std::size_t>(size - done);
        ssize_t copied = -1;
        if (in_kernel_copy) {
            copied = ::copy_file_range(from, nullptr, to, nullptr, chunk, 0);
            if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                in_kernel_copy = false;
                continue;
            }
        } else {
            copied = ::sendfile(to, from, nullptr, chunk);
        }
        if (copied < 0) {
            return false;
        }
        if (copied == 0) {
            break;
        }
        done += copied;
    }
    return true;
}

bool copy_one(const std::string& source, const std::string& output, const std::string& target_name, std::size_t serial,
              const Options& options)
{
    if (options.calls == CallSet::Ours) {
        if (!exists(source)) {
            return false;
        }
        if (::mkdir(output.c_str(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
    }
    const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        return false;
    }
    struct stat st {};
    char temporary_name[64];
    std::snprintf(temporary_name, sizeof temporary_name, "/.tmp_%032zx_", serial);
    const std::string temporary = output + temporary_name + target_name;
    bool ok = ::fstat(from, &st) == 0;
    const int to = ok ? ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
    ok = to >= 0 && copy_data(from, to, st.st_size);
    ok = ok && ::fchmod(to, st.st_mode & 07777) == 0;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ok && ::futimens(to, times) == 0;
    if (ok && options.sync == SyncMode::PerFile) {
        ok = ::fdatasync(to) == 0;
    }
    if (to >= 0) {
        ok = ::close(to) == 0 && ok;
    }
    ::close(from);
    ok = ok && ::rename(temporary.c_str(), (output + "/" + target_name).c_str()) == 0;
    if (!ok && to >= 0) {
        ::unlink(temporary.c_str());
    }
    return ok;
}

bool parse(int argc, char** argv, Options& options)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--calls=floor") {
            options.calls = CallSet::Floor;
        } else if (arg == "--calls=ours") {
            options.calls = CallSet::Ours;
        } else if (arg == "--sync=none") {
            options.sync = SyncMode::None;
        } else if (arg == "--sync=file") {
            options.sync = SyncMode::PerFile;
        } else if (arg == "--sync=fs") {
            options.sync = SyncMode::FileSystemAtEnd;
        } else if (arg.starts_with("--limit=")) {
            options.limit = std::stoul(std::string(arg.substr(8)));
        } else if (arg.starts_with("--")) {
            return false;
        } else {
            positional.emplace_back(arg);
        }
    }
    if (positional.size() != 2) {
        return false;
    }
    options.input = positional[0];
    options.output = positional[1];
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs("usage: floor_copy [--calls=floor|ours] [--sync=none|file|fs] [--limit=N] INPUT OUTPUT\n", stderr);
        return 2;
    }
    if (::mkdir(options.output.c_str(), 0777) != 0 && errno != EEXIST) {
        std::perror("floor_copy: output folder");
        return 2;
    }
    std::vector<std::string> images = list_images(options.input);
    if (options.limit != 0 && images.size() > options.limit) {
        images.resize(options.limit);
    }
    std::unordered_set<std::string> taken;
    std::size_t failures = 0;
    std::size_t serial = 0;
    for (const std::string& source : images) {
        const std::string name = fs::path(source).filename().native();
        const std::string target_name = free_name(name, options.output, taken, options.calls == CallSet::Ours);
        failures += copy_one(source, options.output, target_name, ++serial, options) ? 0 : 1;
    }
    if (options.sync == SyncMode::FileSystemAtEnd) {
        const int folder = ::open(options.output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0 || ::syncfs(folder) != 0) {
            ++failures;
        }
        if (folder >= 0) {
            ::close(folder);
        }
    }
    std::printf("%zu copied, %zu failed\n", images.size() - failures, failures);
    return failures == 0 ? 0 : 1;
}
