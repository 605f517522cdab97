/* A tiny FUSE file system whose files misbehave on request, so the fault
 * tests can put a copy source on a disk that fails or stalls, or an output
 * folder on one that corrupts what it is given, and the benchmark a source
 * on one that is slow.
 *
 *   pelmora_fault_fs MOUNTPOINT GATE_PATH KIND:SIZE:NAME...
 *   pelmora_fault_fs --mirror=FOLDER --delay-us=N MOUNTPOINT
 *   pelmora_fault_fs --mirror=FOLDER --corrupt=NAME MOUNTPOINT
 *
 * Every file lies in the root folder, listed in the order given. KIND is
 *   ok    reads succeed;
 *   eio   reads beyond the first 64 KiB fail with EIO, so a copy gets part
 *         of the data before it fails;
 *   gate  reads block until a file exists at GATE_PATH; while the first read
 *         waits, GATE_PATH".waiting" exists, so a test knows the copy is in
 *         flight;
 *   opengate  the same for opens: the copy waits before it has made
 *         anything in the output folder.
 * File content is a fixed pattern seeded by the name. Files can be deleted
 * (unlink), which lets a test remove a source after the scan has seen it.
 * The second form mirrors FOLDER, opens and reads after a wait; the third
 * mirrors it writable, and flips the first byte of the file NAME as it is
 * written, also under the temporary name of a copy (".tmp_..._NAME"), so
 * that a copy read back from the disk differs from its source.
 * Runs in the foreground until unmounted.
 */
#define _GNU_SOURCE /* renameat2 */
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum file_kind { KIND_OK, KIND_EIO, KIND_GATE, KIND_OPEN_GATE };

struct fault_file {
    char name[256];
    enum file_kind kind;
    off_t size;
    unsigned seed;
    int deleted;
};

#define MAX_FILES 64
#define READABLE_BEFORE_EIO (64 * 1024)

static struct fault_file files[MAX_FILES];
static int file_count;
static const char* gate_path;
static pthread_mutex_t files_lock = PTHREAD_MUTEX_INITIALIZER;

static unsigned name_seed(const char* name)
{
    unsigned hash = 2166136261u;
    for (const unsigned char* p = (const unsigned char*)name; *p != '\0'; ++p) {
        hash = (hash ^ *p) * 16777619u;
    }
    return hash;
}

/* Not periodic over small spans, so a misplaced block shows as a difference. */
static unsigned char pattern_byte(unsigned seed, off_t offset)
{
    unsigned long long x = (unsigned long long)offset + seed;
    x ^= x >> 7;
    x *= 0x9E3779B97F4A7C15ull;
    return (unsigned char)(x >> 56);
}

static struct fault_file* find_file(const char* path)
{
    if (path[0] != '/') {
        return NULL;
    }
    for (int i = 0; i < file_count; ++i) {
        if (!files[i].deleted && strcmp(files[i].name, path + 1) == 0) {
            return &files[i];
        }
    }
    return NULL;
}

static int ff_getattr(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    (void)fi;
    memset(st, 0, sizeof *st);
    st->st_mtime = 1000000000;
    st->st_atime = 1000000000;
    st->st_ctime = 1000000000;
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    pthread_mutex_lock(&files_lock);
    const struct fault_file* file = find_file(path);
    if (file != NULL) {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_size = file->size;
    }
    pthread_mutex_unlock(&files_lock);
    return file != NULL ? 0 : -ENOENT;
}

static int ff_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                      enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)fi;
    (void)flags;
    if (strcmp(path, "/") != 0) {
        return -ENOENT;
    }
    fill(buf, ".", NULL, 0, 0);
    fill(buf, "..", NULL, 0, 0);
    pthread_mutex_lock(&files_lock);
    for (int i = 0; i < file_count; ++i) {
        if (!files[i].deleted) {
            fill(buf, files[i].name, NULL, 0, 0);
        }
    }
    pthread_mutex_unlock(&files_lock);
    return 0;
}

static void wait_for_gate(void);

static int ff_open(const char* path, struct fuse_file_info* fi)
{
    pthread_mutex_lock(&files_lock);
    const struct fault_file* file = find_file(path);
    const int gated = file != NULL && file->kind == KIND_OPEN_GATE;
    pthread_mutex_unlock(&files_lock);
    if (file == NULL) {
        return -ENOENT;
    }
    if ((fi->flags & O_ACCMODE) != O_RDONLY) {
        return -EACCES;
    }
    if (gated) {
        wait_for_gate();
    }
    return 0;
}

static void wait_for_gate(void)
{
    char waiting[4096];
    snprintf(waiting, sizeof waiting, "%s.waiting", gate_path);
    int fd = open(waiting, O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) {
        close(fd);
    }
    const struct timespec pause = {0, 5 * 1000 * 1000};
    while (access(gate_path, F_OK) != 0) {
        nanosleep(&pause, NULL);
    }
}

static int ff_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void)fi;
    pthread_mutex_lock(&files_lock);
    const struct fault_file* found = find_file(path);
    struct fault_file file;
    if (found != NULL) {
        file = *found;
    }
    pthread_mutex_unlock(&files_lock);
    if (found == NULL) {
        return -ENOENT;
    }
    if (file.kind == KIND_GATE) {
        wait_for_gate();
    }
    if (file.kind == KIND_EIO && offset + (off_t)size > READABLE_BEFORE_EIO) {
        return -EIO;
    }
    if (offset >= file.size) {
        return 0;
    }
    if ((off_t)size > file.size - offset) {
        size = (size_t)(file.size - offset);
    }
    for (size_t i = 0; i < size; ++i) {
        buf[i] = (char)pattern_byte(file.seed, offset + (off_t)i);
    }
    return (int)size;
}

static int ff_unlink(const char* path)
{
    pthread_mutex_lock(&files_lock);
    struct fault_file* file = find_file(path);
    if (file != NULL) {
        file->deleted = 1;
    }
    pthread_mutex_unlock(&files_lock);
    return file != NULL ? 0 : -ENOENT;
}

static void* ff_init(struct fuse_conn_info* conn, struct fuse_config* cfg)
{
    (void)conn;
    /* Every open reads through to this program again, so a gate or a
     * failure is never hidden by pages the kernel kept from an earlier read. */
    cfg->kernel_cache = 0;
    cfg->direct_io = 1;
    return NULL;
}

static const struct fuse_operations operations = {
    .getattr = ff_getattr,
    .readdir = ff_readdir,
    .open = ff_open,
    .read = ff_read,
    .unlink = ff_unlink,
    .init = ff_init,
};

/* The mirror of a folder whose every open and read waits first. */

static const char* mirror_root;
static long mirror_delay_us;

static void mirror_path(const char* path, char* real, size_t size)
{
    snprintf(real, size, "%s%s", mirror_root, path);
}

static void mirror_wait(void)
{
    const struct timespec pause = {mirror_delay_us / 1000000, (mirror_delay_us % 1000000) * 1000};
    nanosleep(&pause, NULL);
}

static int mirror_getattr(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    (void)fi;
    char real[4096];
    mirror_path(path, real, sizeof real);
    return lstat(real, st) == 0 ? 0 : -errno;
}

static int mirror_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                          enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)fi;
    (void)flags;
    char real[4096];
    mirror_path(path, real, sizeof real);
    DIR* dir = opendir(real);
    if (dir == NULL) {
        return -errno;
    }
    for (struct dirent* entry = readdir(dir); entry != NULL; entry = readdir(dir)) {
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_ino = entry->d_ino;
        st.st_mode = (mode_t)DTTOIF(entry->d_type);
        if (fill(buf, entry->d_name, &st, 0, 0) != 0) {
            break;
        }
    }
    closedir(dir);
    return 0;
}

static int mirror_open(const char* path, struct fuse_file_info* fi)
{
    if ((fi->flags & O_ACCMODE) != O_RDONLY) {
        return -EACCES;
    }
    mirror_wait();
    char real[4096];
    mirror_path(path, real, sizeof real);
    const int fd = open(real, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    fi->fh = (uint64_t)fd;
    return 0;
}

static int mirror_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void)path;
    mirror_wait();
    const ssize_t n = pread((int)fi->fh, buf, size, offset);
    return n >= 0 ? (int)n : -errno;
}

static int mirror_release(const char* path, struct fuse_file_info* fi)
{
    (void)path;
    close((int)fi->fh);
    return 0;
}

static const struct fuse_operations mirror_operations = {
    .getattr = mirror_getattr,
    .readdir = mirror_readdir,
    .open = mirror_open,
    .read = mirror_read,
    .release = mirror_release,
    .init = ff_init,
};

/* The writable mirror whose one file is written with a byte flipped. */

static const char* corrupt_name;

static int corrupted(const char* path)
{
    const char* name = strrchr(path, '/');
    name = name != NULL ? name + 1 : path;
    if (strcmp(name, corrupt_name) == 0) {
        return 1;
    }
    const size_t length = strlen(name);
    const size_t wanted = strlen(corrupt_name);
    return strncmp(name, ".tmp_", 5) == 0 && length > wanted + 1 && name[length - wanted - 1] == '_' &&
           strcmp(name + length - wanted, corrupt_name) == 0;
}

static int writable_open(const char* path, struct fuse_file_info* fi)
{
    char real[4096];
    mirror_path(path, real, sizeof real);
    const int fd = open(real, (fi->flags & (O_ACCMODE | O_APPEND | O_TRUNC)) | O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    fi->fh = (uint64_t)fd;
    return 0;
}

static int writable_create(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    char real[4096];
    mirror_path(path, real, sizeof real);
    const int fd = open(real, (fi->flags & (O_ACCMODE | O_EXCL | O_TRUNC)) | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) {
        return -errno;
    }
    fi->fh = (uint64_t)fd;
    return 0;
}

static int writable_write(const char* path, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi)
{
    ssize_t n;
    if (offset == 0 && size > 0 && corrupted(path)) {
        char* flipped = malloc(size);
        if (flipped == NULL) {
            return -ENOMEM;
        }
        memcpy(flipped, buf, size);
        flipped[0] = (char)(flipped[0] ^ 0x01);
        n = pwrite((int)fi->fh, flipped, size, offset);
        free(flipped);
    } else {
        n = pwrite((int)fi->fh, buf, size, offset);
    }
    return n >= 0 ? (int)n : -errno;
}

static int writable_fsync(const char* path, int datasync, struct fuse_file_info* fi)
{
    (void)path;
    return (datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh)) == 0 ? 0 : -errno;
}

static int writable_unlink(const char* path)
{
    char real[4096];
    mirror_path(path, real, sizeof real);
    return unlink(real) == 0 ? 0 : -errno;
}

static int writable_rename(const char* from, const char* to, unsigned int flags)
{
    char real_from[4096];
    char real_to[4096];
    mirror_path(from, real_from, sizeof real_from);
    mirror_path(to, real_to, sizeof real_to);
    return renameat2(AT_FDCWD, real_from, AT_FDCWD, real_to, flags) == 0 ? 0 : -errno;
}

static int writable_chmod(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    (void)fi;
    char real[4096];
    mirror_path(path, real, sizeof real);
    return chmod(real, mode) == 0 ? 0 : -errno;
}

static int writable_utimens(const char* path, const struct timespec times[2], struct fuse_file_info* fi)
{
    (void)fi;
    char real[4096];
    mirror_path(path, real, sizeof real);
    return utimensat(AT_FDCWD, real, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int writable_truncate(const char* path, off_t size, struct fuse_file_info* fi)
{
    if (fi != NULL) {
        return ftruncate((int)fi->fh, size) == 0 ? 0 : -errno;
    }
    char real[4096];
    mirror_path(path, real, sizeof real);
    return truncate(real, size) == 0 ? 0 : -errno;
}

static const struct fuse_operations writable_operations = {
    .getattr = mirror_getattr,
    .readdir = mirror_readdir,
    .open = writable_open,
    .create = writable_create,
    .read = mirror_read,
    .write = writable_write,
    .fsync = writable_fsync,
    .unlink = writable_unlink,
    .rename = writable_rename,
    .chmod = writable_chmod,
    .utimens = writable_utimens,
    .truncate = writable_truncate,
    .release = mirror_release,
    .init = ff_init,
};

static int parse_file(const char* rule, struct fault_file* file)
{
    const char* first = strchr(rule, ':');
    const char* second = first != NULL ? strchr(first + 1, ':') : NULL;
    if (second == NULL || strlen(second + 1) == 0 || strlen(second + 1) >= sizeof file->name) {
        return -1;
    }
    size_t kind_len = (size_t)(first - rule);
    if (kind_len == 2 && strncmp(rule, "ok", 2) == 0) {
        file->kind = KIND_OK;
    } else if (kind_len == 3 && strncmp(rule, "eio", 3) == 0) {
        file->kind = KIND_EIO;
    } else if (kind_len == 4 && strncmp(rule, "gate", 4) == 0) {
        file->kind = KIND_GATE;
    } else if (kind_len == 8 && strncmp(rule, "opengate", 8) == 0) {
        file->kind = KIND_OPEN_GATE;
    } else {
        return -1;
    }
    file->size = (off_t)strtoll(first + 1, NULL, 10);
    strcpy(file->name, second + 1);
    file->seed = name_seed(file->name);
    file->deleted = 0;
    return 0;
}

int main(int argc, char* argv[])
{
    if (argc == 4 && strncmp(argv[1], "--mirror=", 9) == 0 && strncmp(argv[2], "--delay-us=", 11) == 0) {
        mirror_root = argv[1] + 9;
        mirror_delay_us = strtol(argv[2] + 11, NULL, 10);
        char* fuse_argv[] = {argv[0], "-f", "-o", "fsname=pelmora_slow_fs", argv[3], NULL};
        return fuse_main(5, fuse_argv, &mirror_operations, NULL);
    }
    if (argc == 4 && strncmp(argv[1], "--mirror=", 9) == 0 && strncmp(argv[2], "--corrupt=", 10) == 0) {
        mirror_root = argv[1] + 9;
        corrupt_name = argv[2] + 10;
        char* fuse_argv[] = {argv[0], "-f", "-o", "fsname=pelmora_corrupting_fs", argv[3], NULL};
        return fuse_main(5, fuse_argv, &writable_operations, NULL);
    }
    if (argc < 4) {
        fprintf(stderr,
                "usage: %s MOUNTPOINT GATE_PATH KIND:SIZE:NAME...\n       %s --mirror=FOLDER --delay-us=N MOUNTPOINT\n"
                "       %s --mirror=FOLDER --corrupt=NAME MOUNTPOINT\n",
                argv[0], argv[0], argv[0]);
        return 2;
    }
    gate_path = argv[2];
    for (int i = 3; i < argc; ++i) {
        if (file_count == MAX_FILES || parse_file(argv[i], &files[file_count]) != 0) {
            fprintf(stderr, "%s: bad file rule '%s'\n", argv[0], argv[i]);
            return 2;
        }
        ++file_count;
    }
    /* Foreground, so the test owns the process and its end unmounts. */
    char* fuse_argv[] = {argv[0], "-f", "-o", "fsname=pelmora_fault_fs", argv[1], NULL};
    return fuse_main(5, fuse_argv, &operations, NULL);
}
