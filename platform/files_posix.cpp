// The working folder's files on POSIX systems.
#include "host_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// The file that host_make_file made: written before `made` is set, read
// only after it is seen set, so a signal handler sees them whole.
dev_t made_device;
ino_t made_inode;
volatile std::sig_atomic_t made = 0;

}  // namespace

// O_NONBLOCK keeps a FIFO with no writer (or a device) from holding the
// open for ever; what is not a plain file is then refused.
std::FILE* host_open_plain_file(const char* name, const char** action, const char** failure)
{
    *action = "open";
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *failure = std::strerror(errno);
        return nullptr;
    }
    *action = "read";
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *failure = std::strerror(errno);
        close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        *failure = S_ISDIR(st.st_mode) ? std::strerror(EISDIR)
            : S_ISFIFO(st.st_mode)     ? "it is a FIFO, not a plain file"
                                       : "it is not a plain file";
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        *failure = std::strerror(errno);
        close(fd);
    }
    return f;
}

bool host_take_folder(std::FILE* stand_in)
{
    // Kept open to the end of the process: the lock lives as long as it.
    static int held = -1;
    if (held >= 0)
        return true;
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fd = fcntl(fileno(stand_in), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return true;  // nothing to lock with: go on as a lone show would
    int rc;
    do
        rc = flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EWOULDBLOCK) {
        close(fd);
        return false;
    }
    held = fd;
    return true;
}

namespace {

// The fresh name the file is made under before it takes its place, while it
// exists; a way out that skips the shutdown removes it too.
char fresh_name[64];
volatile std::sig_atomic_t fresh = 0;
int made_fd = -1;  // the made file, open for reading it back

// A name in the working folder that nothing stands at yet: this process's
// number, a count and the clock make it unlikely to be taken, and O_EXCL
// refuses it where it is (a link there too, not followed).
int make_fresh(const char* name)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    for (unsigned i = 0; i < 100; ++i) {
        std::snprintf(fresh_name, sizeof fresh_name, ".%.20s.%ld.%lx.%u", name, long(getpid()),
                      static_cast<unsigned long>(now.tv_nsec), i);
        const int fd = open(fresh_name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

// The file is always the show's own: made afresh under a name of its own,
// private to the user, then renamed into place. Nothing that stood at the
// name is ever opened or written: a rename takes the place of a symbolic
// link (not what it points to) or of a second name of another file (which
// keeps its data under its other names). In a folder shared with the sticky
// bit (such as /tmp) a file of another user's stays theirs; the system
// refuses the rename over it to anyone but its owner and the superuser, and
// the superuser refuses it too. Anything but a plain file or a link at the
// name, or a folder the show cannot make a file in, is left as it was.
std::FILE* host_make_file(const char* name, const char** failure)
{
    struct stat old;
    const bool taken = lstat(name, &old) == 0;
    if (taken && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) {
        *failure = S_ISDIR(old.st_mode) ? std::strerror(EISDIR)
                                        : "something other than a plain file stands in its place";
        return nullptr;
    }
    struct stat folder;
    if (taken && stat(".", &folder) == 0 && (folder.st_mode & S_ISVTX) && old.st_uid != geteuid() &&
        old.st_uid != folder.st_uid) {
        *failure = "another user's file stands in its place in this shared folder";
        return nullptr;
    }
    const int fd = make_fresh(name);
    if (fd < 0) {
        *failure = std::strerror(errno);
        return nullptr;
    }
    fresh = 1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *failure = std::strerror(errno);
        unlink(fresh_name);
        fresh = 0;
        close(fd);
        return nullptr;
    }
    made_device = st.st_dev;
    made_inode = st.st_ino;
    if (rename(fresh_name, name) != 0) {
        const int err = errno;
        unlink(fresh_name);
        fresh = 0;
        close(fd);
        *failure = err == EPERM || err == EACCES ? "another user's file stands in its place"
            : err == EISDIR                      ? "a folder stands in its place"
                                                 : std::strerror(err);
        return nullptr;
    }
    std::atomic_signal_fence(std::memory_order_release);
    made = 1;
    fresh = 0;
    made_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        const int err = errno;
        close(fd);
        host_remove_made(name);
        *failure = std::strerror(err);
        return nullptr;
    }
    return f;
}

bool host_read_made(std::vector<unsigned char>* bytes)
{
    bytes->clear();
    if (made_fd < 0)
        return false;
    unsigned char block[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(made_fd, block, sizeof block, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            bytes->clear();
            break;
        }
        if (n == 0) {
            close(made_fd);
            made_fd = -1;
            return true;
        }
        bytes->insert(bytes->end(), block, block + n);
        at += n;
    }
    close(made_fd);
    made_fd = -1;
    return false;
}

void host_remove_made(const char* name)
{
    if (fresh) {
        unlink(fresh_name);
        fresh = 0;
    }
    if (!made)
        return;
    std::atomic_signal_fence(std::memory_order_acquire);
    struct stat st;
    if (lstat(name, &st) == 0 && st.st_dev == made_device && st.st_ino == made_inode)
        unlink(name);
    made = 0;
}
