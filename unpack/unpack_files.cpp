// The unpacker's files on POSIX systems.

#include "unpack_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// temp.xm is made without following a symbolic link that stands in its
// place: such a link is taken away (not what it points to) and a plain file
// made afresh, so the show runs as usual and the link's target stays as it
// was. Only a plain file is ever written (O_NONBLOCK keeps a FIFO from
// hanging us).
std::FILE* temp_module_create(const char** failure)
{
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = open(temp_module_name, flags, 0666);
    struct stat link;
    if (fd < 0 && errno == ELOOP && lstat(temp_module_name, &link) == 0 && S_ISLNK(link.st_mode) &&
        unlink(temp_module_name) == 0)
        fd = open(temp_module_name, flags | O_EXCL, 0666);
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
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        int err = errno;
        close(fd);
        unlink(temp_module_name);
        *failure = std::strerror(err);
        return nullptr;
    }
    return f;
}
