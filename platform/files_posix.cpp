// The working folder's files on POSIX systems.
#include "host_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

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

// The file is made without following a symbolic link that stands in its
// place: such a link is taken away (not what it points to) and a plain file
// made afresh, so the show runs as usual and the link's target stays as it
// was. Only a plain file is ever written (O_NONBLOCK keeps a FIFO from
// hanging us).
std::FILE* host_make_file(const char* name, const char** failure)
{
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = open(name, flags, 0666);
    struct stat link;
    if (fd < 0 && errno == ELOOP && lstat(name, &link) == 0 && S_ISLNK(link.st_mode) && unlink(name) == 0)
        fd = open(name, flags | O_EXCL, 0666);
    if (fd < 0) {
        int err = errno;
        *failure = err == ELOOP ? "a symbolic link stands in its place" : std::strerror(err);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *failure = "something other than a plain file stands in its place";
        return nullptr;
    }
    made_device = st.st_dev;
    made_inode = st.st_ino;
    std::atomic_signal_fence(std::memory_order_release);
    made = 1;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        int err = errno;
        close(fd);
        host_remove_made(name);
        *failure = std::strerror(err);
        return nullptr;
    }
    return f;
}

void host_remove_made(const char* name)
{
    if (!made)
        return;
    std::atomic_signal_fence(std::memory_order_acquire);
    struct stat st;
    if (lstat(name, &st) == 0 && st.st_dev == made_device && st.st_ino == made_inode)
        unlink(name);
    made = 0;
}
