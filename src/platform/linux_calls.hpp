#pragma once
// Every system call of the Linux file layer: those whose failure sends a
// copy down another path (a slower copy, another way to rename, a refusal
// that is let pass), those that open, list and look at a source (a dead
// mount fails them), and those that write, flush and name the copies. The
// layer makes them through this table and never around it, so a test can
// put a failing stand-in into one entry and watch what the copy does next,
// or record the order of the calls.
// Linux only. The table holds no behaviour: its entries default to the
// kernel's own calls.

#include <ctime>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

namespace pelmora::platform::linux_calls {

struct Calls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*openat)(int dir, const char* name, int flags, mode_t mode);
    long (*openat2)(int dirfd, const char* path, open_how* how, size_t size);
    int (*stat)(const char* path, struct stat* st);
    int (*fstat)(int fd, struct stat* st);
    int (*fstatat)(int dir, const char* name, struct stat* st, int flags);
    int (*fstatfs)(int fd, struct statfs* st);
    int (*fcntl)(int fd, int command, int argument);
    ssize_t (*getdents64)(int fd, void* buffer, size_t size);
    ssize_t (*read)(int fd, void* buffer, size_t count);
    ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
    ssize_t (*write)(int fd, const void* buffer, size_t count);
    ssize_t (*copy_file_range)(int in, loff_t* in_offset, int out, loff_t* out_offset, size_t length,
                               unsigned int flags);
    ssize_t (*sendfile)(int out, int in, off_t* offset, size_t count);
    int (*fchmod)(int fd, mode_t mode);
    int (*futimens)(int fd, const struct timespec* times);
    int (*utimensat)(int dir, const char* name, const struct timespec* times, int flags);
    int (*renameat2)(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags);
    int (*linkat)(int from_dir, const char* from, int to_dir, const char* to, int flags);
    int (*unlinkat)(int dir, const char* name, int flags);
    int (*fdatasync)(int fd);
    int (*fsync)(int fd);
    int (*syncfs)(int fd);
    int (*posix_fadvise)(int fd, off_t offset, off_t length, int advice);
    void (*sync)();
    int (*flock)(int fd, int operation);
    int (*close)(int fd);
    int (*getrlimit)(int resource, struct rlimit* limit);
};

/// The kernel's calls.
extern const Calls kRealCalls;

/// The calls the file layer makes. Change it only while no copy runs.
extern Calls calls;

/// Forgets the refusals the layer remembers: the pairs of file systems on
/// which the kernel refused its copy offload, the file systems that refused
/// unnamed files, a refused link by descriptor and a kernel without
/// openat2. The next copy tries each of them again.
void forget_refusals();

} // namespace pelmora::platform::linux_calls
