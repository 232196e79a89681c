// The working folder's files on Windows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_files.h"

namespace {

// The file that host_make_file made: written before `made` is set.
DWORD made_volume = 0;
DWORD made_index_high = 0;
DWORD made_index_low = 0;
std::atomic<bool> made{false};
char temp_name[MAX_PATH];  // its name

// The C library's words for the failures a user can act on, as the show
// says them on every host; the system's own text for the rest.
const char* reason(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED: return std::strerror(EACCES);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "another program has it open";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return std::strerror(ENOSPC);
    case ERROR_WRITE_PROTECT: return std::strerror(EROFS);
    default: break;
    }
    static char text[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                             text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.'))
        text[--n] = '\0';
    if (n == 0)
        std::snprintf(text, sizeof text, "Windows error %lu", static_cast<unsigned long>(error));
    return text;
}

std::FILE* stream_of(HANDLE h, int flags, const char* mode)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, mode);
    if (!f)
        _close(fd);
    return f;
}

bool is_made(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(h, &info) && info.dwVolumeSerialNumber == made_volume &&
        info.nFileIndexHigh == made_index_high && info.nFileIndexLow == made_index_low;
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

// A device name (CON, NUL, a COM port) or a folder is refused: only a plain
// file on a disk is read.
std::FILE* host_open_plain_file(const char* name, const char** action, const char** failure)
{
    *action = "open";
    HANDLE h = CreateFileA(name, GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *failure = reason(GetLastError());
        return nullptr;
    }
    *action = "read";
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *failure = (GetFileType(h) == FILE_TYPE_DISK) ? std::strerror(EISDIR) : "it is not a plain file";
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = stream_of(h, _O_RDONLY, "rb");
    if (!f)
        *failure = std::strerror(errno);
    return f;
}

// A folder cannot be locked on Windows; the packed file that every show in
// it reads stands for it. The byte locked lies far beyond the file's end,
// so that the lock keeps nobody from reading the file itself.
bool host_take_folder(std::FILE* stand_in)
{
    static HANDLE held = nullptr;  // open to the end of the process: the lock lives as long
    if (held)
        return true;
    HANDLE h = nullptr;
    const intptr_t os = _get_osfhandle(_fileno(stand_in));
    if (os == -1 ||
        !DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(os), GetCurrentProcess(), &h, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return true;  // nothing to lock with: go on as a lone show would
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = 0x7FFFFFFF;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        return err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING;
    }
    held = h;
    return true;
}

// The file is made afresh under a name of its own (CREATE_NEW never opens
// anything that is there already) and then moved over `name`: whatever stood
// there, a file or a link, is replaced, and a link's target stays as it was.
std::FILE* host_make_file(const char* name, const char** failure)
{
    char fresh[MAX_PATH];
    std::snprintf(fresh, sizeof fresh, "%s.%lu.new", name, static_cast<unsigned long>(GetCurrentProcessId()));
    HANDLE h = CreateFileA(fresh, GENERIC_WRITE | DELETE, share_all, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *failure = reason(GetLastError());
        return nullptr;
    }
    // Who the file is, taken before it is moved (Wine answers for a moved
    // file's handle without its volume).
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(h, &info);
    if (!MoveFileExA(fresh, name, MOVEFILE_REPLACE_EXISTING)) {
        *failure = (GetFileAttributesA(name) & FILE_ATTRIBUTE_DIRECTORY) &&
                GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES
            ? "something other than a plain file stands in its place"
            : reason(GetLastError());
        FILE_DISPOSITION_INFO gone{TRUE};
        SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
        CloseHandle(h);
        return nullptr;
    }
    std::snprintf(temp_name, sizeof temp_name, "%s", name);
    if (known) {
        made_volume = info.dwVolumeSerialNumber;
        made_index_high = info.nFileIndexHigh;
        made_index_low = info.nFileIndexLow;
        made.store(true);
    }
    std::FILE* f = stream_of(h, _O_WRONLY, "wb");
    if (!f) {
        const int err = errno;
        host_remove_made(name);
        *failure = std::strerror(err);
    }
    return f;
}

// Read back by name, but only from the very file that was made: a file that
// took the name meanwhile is not read.
bool host_read_made(std::vector<unsigned char>* bytes)
{
    bytes->clear();
    if (!made.load())
        return false;
    HANDLE h = CreateFileA(temp_name, GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = is_made(h);
    unsigned char block[65536];
    DWORD n = 0;
    while (ok && (ok = ReadFile(h, block, sizeof block, &n, nullptr) != 0) && n > 0)
        bytes->insert(bytes->end(), block, block + n);
    CloseHandle(h);
    if (!ok)
        bytes->clear();
    return ok;
}

// The file is opened without following a link, checked, and deleted through
// that same handle: nothing that took its name meanwhile is removed.
void host_remove_made(const char* name)
{
    if (!made.exchange(false))
        return;
    HANDLE h = CreateFileA(name, DELETE | FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    if (is_made(h)) {
        FILE_DISPOSITION_INFO gone{TRUE};
        SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
    }
    CloseHandle(h);
}
