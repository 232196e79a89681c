// The working folder's files in the page: the page's own memory (emscripten's
// in-memory file system), which no other program can see or change, so a
// file made there stays the show's own by its name alone. (This emscripten's
// file system also loses a descriptor's view of a file renamed after the
// descriptor was taken, which the POSIX host's way of making the file
// relies on.)
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_files.h"

namespace {

std::string made;  // the name of the file host_make_file made, "" when none

}  // namespace

std::FILE* host_open_plain_file(const char* name, const char** action, const char** failure)
{
    *action = "open";
    std::FILE* f = std::fopen(name, "rb");
    if (!f) {
        *failure = std::strerror(errno);
        return nullptr;
    }
    *action = "read";
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        *failure = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "it is not a plain file";
        std::fclose(f);
        return nullptr;
    }
    return f;
}

// One page runs one show.
bool host_take_folder(std::FILE*) { return true; }

std::FILE* host_make_file(const char* name, const char** failure)
{
    std::remove(name);
    std::FILE* f = std::fopen(name, "wb");
    if (!f) {
        *failure = std::strerror(errno);
        return nullptr;
    }
    made = name;
    return f;
}

bool host_read_made(std::vector<unsigned char>* bytes)
{
    bytes->clear();
    std::FILE* f = made.empty() ? nullptr : std::fopen(made.c_str(), "rb");
    if (!f)
        return false;
    unsigned char block[65536];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        bytes->insert(bytes->end(), block, block + n);
    const bool whole = !std::ferror(f);
    std::fclose(f);
    return whole;
}

void host_remove_made(const char* name)
{
    if (made.empty() || made != name)
        return;
    std::remove(name);
    made.clear();
}
