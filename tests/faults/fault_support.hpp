#pragma once
// What the fault tests share: running pelmora-cli as a separate process (so
// it can be killed or run as another user), reading its JSON Lines events,
// file systems that fail on purpose (a tiny tmpfs, a FUSE file system of our
// own) and the checks every fault must pass: nothing lost, nothing
// overwritten, no final name holding a partial file.

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pelmora::faults {

namespace fs = std::filesystem;

enum class RunAs { CurrentUser, Unprivileged };

/// What one run of pelmora-cli left behind.
struct CliResult {
    int exit_code = -1;  ///< -1 when it ended by a signal
    int term_signal = 0; ///< the signal that ended it, or 0
    std::vector<nlohmann::json> items;
    std::string stdout_text;
    std::string stderr_text;

    /// The messages of the log records of one type ("ERROR", "SUCCESS"...).
    [[nodiscard]] std::vector<std::string> messages(const std::string& type) const;
    /// The stats of the completion item; empty when there is none.
    [[nodiscard]] nlohmann::json final_stats() const;
    [[nodiscard]] bool has_complete() const;
    /// The completion's run_error: why the run ended early; empty when it
    /// went its whole way (or did not complete).
    [[nodiscard]] std::string run_error() const;
    /// A summary for assertion messages: exit status, log and stderr.
    [[nodiscard]] std::string describe() const;
};

/// pelmora-cli --events OPTIONS... INPUT OUTPUT, running in the background.
class CliProcess {
public:
    CliProcess(const fs::path& input, const fs::path& output, const fs::path& scratch,
               RunAs run_as = RunAs::CurrentUser, const std::vector<std::string>& options = {});
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    [[nodiscard]] pid_t pid() const noexcept { return pid_; }
    void send(int signal) const;
    /// Waits for the end and gathers what it wrote.
    CliResult wait();

private:
    pid_t pid_ = -1;
    fs::path stdout_path_;
    fs::path stderr_path_;
};

/// Runs pelmora-cli to its end. `scratch` receives its stdout and stderr.
CliResult run_cli(const fs::path& input, const fs::path& output, const fs::path& scratch,
                  RunAs run_as = RunAs::CurrentUser, const std::vector<std::string>& options = {});

/// Polls `condition` every millisecond until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(30));

/// A tmpfs of `size_bytes` mounted on `mount_point` (created if missing),
/// unmounted when the object dies. `error` is set when the kernel refused.
class TmpfsMount {
public:
    TmpfsMount(const fs::path& mount_point, std::size_t size_bytes);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    [[nodiscard]] const std::optional<std::string>& error() const noexcept { return error_; }

    /// Mounts it again read-only, as the kernel does with a drive whose
    /// file system it finds damaged; a failure tells why. The kernel
    /// refuses while a file is open for writing there.
    [[nodiscard]] std::optional<std::string> remount_read_only() const;

private:
    fs::path mount_point_;
    bool mounted_ = false;
    std::optional<std::string> error_;
};

/// One file of the fault file system (see fault_fs.c).
struct FaultFile {
    enum class Kind {
        Ok,
        Eio,      ///< reads beyond the first 64 KiB fail with EIO
        Gate,     ///< reads wait for the gate
        OpenGate, ///< the open waits for the gate
    };
    Kind kind = Kind::Ok;
    std::size_t size = 0;
    std::string name;
};

/// The fault file system mounted on `mount_point`; reads of gate files block
/// until `open_gate` is called. Unmounted when the object dies.
class FaultFs {
public:
    FaultFs(const fs::path& mount_point, const fs::path& gate_path, const std::vector<FaultFile>& files);
    /// The writable mirror of `folder` that flips the first byte of the
    /// file `name` (under its own name or a copy's temporary one) as it is
    /// written. `log_dir` receives the server's output.
    struct CorruptingMirror {
        fs::path folder;
        std::string name;
    };
    FaultFs(const fs::path& mount_point, const fs::path& log_dir, const CorruptingMirror& mirror);
    ~FaultFs();
    FaultFs(const FaultFs&) = delete;
    FaultFs& operator=(const FaultFs&) = delete;

    [[nodiscard]] const std::optional<std::string>& error() const noexcept { return error_; }
    [[nodiscard]] const fs::path& root() const noexcept { return mount_point_; }
    /// True once a read of a gate file is waiting.
    [[nodiscard]] bool gate_waiting() const;
    void open_gate() const;

private:
    void mount(const std::vector<std::string>& args, const fs::path& log);
    void unmount() noexcept;

    fs::path mount_point_;
    fs::path gate_path_;
    pid_t pid_ = -1;
    bool mounted_ = false;
    std::optional<std::string> error_;
};

/// Distinct content for a source file: the name and a pattern seeded by it,
/// `size` bytes long.
std::string distinct_content(const std::string& name, std::size_t size);

/// Files of a folder (no subfolders), split by whether the name is a
/// temporary one (".tmp_" + 32 hex digits + "_" + target name, or without
/// the target name when that would make the name too long).
std::vector<fs::path> final_files(const fs::path& dir);
std::vector<fs::path> temporary_files(const fs::path& dir);

/// True when `final_name` is `source_name` or one of its numbered names
/// ("{stem}_{NNN}{extension}").
bool is_own_or_numbered_name(const std::string& final_name, const std::string& source_name);

bool same_content(const fs::path& a, const fs::path& b);

/// The whole content of a file; nothing when it cannot be read to its end.
std::optional<std::string> read_whole(const fs::path& path);

/// The checks every fault must pass for a run whose output folder started
/// empty and whose sources all have different content:
/// - every final file equals the source whose (possibly numbered) name it
///   bears, and no source lands twice;
/// - every source either landed or has a copy-failure record naming it (a
///   source that cannot be read must have one), unless the run stopped
///   early: then the completion carries its error and counts the sources
///   left behind;
/// - every failure record says which file and why;
/// - no temporary file is left (unless `temporaries_allowed`).
void expect_nothing_lost(const std::vector<fs::path>& sources, const fs::path& output, const CliResult& result,
                         bool temporaries_allowed = false);

/// The copy-failure record of `source`, if any.
std::optional<std::string> copy_failure_of(const CliResult& result, const fs::path& source);

/// Makes `dir` and its parents up to `/tmp` traversable for other users.
void open_to_everyone(const fs::path& dir);

} // namespace pelmora::faults
