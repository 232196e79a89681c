/*
 * Makes a fresh folder under the first base that takes it, and holds one descriptor on the folder
 * and one on its parent. Removal goes through these rather than the path: the folder is emptied by
 * its own descriptor, then its name is deleted from the parent once it is seen to lead to the same
 * folder. The destructor removes before it closes, since removal needs both descriptors.
 */
#include "private_folder.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Every entry below the folder open at fd, never following a symbolic link;
// the show makes only files there, but a crash may leave anything.
void empty_folder(int fd)
{
    // closedir also closes the descriptor it was given, so the listing gets a duplicate and fd
    // stays usable for the calls below.
    int listing = dup(fd);
    if (listing < 0)
        return;
    DIR* dir = fdopendir(listing);
    if (!dir) {
        close(listing);
        return;
    }
    // Names are gathered before anything is deleted, so that the listing is not read while it
    // changes.
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        if (unlinkat(fd, name.c_str(), 0) == 0)
            continue;
        int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0)
            continue;
        empty_folder(sub);
        close(sub);
        unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
}

bool same_file(const struct stat& a, const struct stat& b)
{
    // An inode number is unique only within its device, so both must match.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

private_folder::private_folder(const std::string* bases, int count)
{
    for (int i = 0; i < count && path_.empty(); ++i) {
        std::string base = bases[i];
        if (base.empty() || base[0] != '/') {
            error_ = ENOENT;
            continue;
        }
        std::string tmpl = base + "/tasters.XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            error_ = errno;
            continue;
        }
        int parent = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int fd = open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (parent < 0 || fd < 0) {
            // Saved first, since close and rmdir may change errno.
            error_ = errno;
            if (fd >= 0)
                close(fd);
            if (parent >= 0)
                close(parent);
            rmdir(tmpl.c_str());
            continue;
        }
        path_ = tmpl;
        parent_fd_ = parent;
        fd_ = fd;
        name_ = tmpl.substr(tmpl.rfind('/') + 1);
    }
}

private_folder::~private_folder()
{
    remove();
    if (fd_ >= 0)
        close(fd_);
    if (parent_fd_ >= 0)
        close(parent_fd_);
}

bool private_folder::remove()
{
    if (path_.empty() || removed_)
        return true;
    // Set before the work, so the destructor's call after an explicit one does nothing.
    removed_ = true;
    empty_folder(fd_);
    struct stat ours {};
    struct stat named {};
    if (fstat(fd_, &ours) != 0 || fstatat(parent_fd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(ours, named))
        return false;
    return unlinkat(parent_fd_, name_.c_str(), AT_REMOVEDIR) == 0;
}
