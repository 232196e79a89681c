// The working folder's files as the host makes them: the packed file opened
// only when it is a plain file, the folder taken for one process, and a file
// made afresh that is later removed only if it is still the one made.
#pragma once

#include <cstdio>
#include <vector>

// Opens `name` for reading without waiting on it, and only if it is a plain
// file. On failure gives null with `*action` ("open" or "read") and
// `*failure`, the reason.
std::FILE* host_open_plain_file(const char* name, const char** action, const char** failure);

// Takes the working folder for this process for the rest of its life (the
// host lets go when the process ends, however it ends). Where the folder
// itself cannot be opened, `stand_in` (a file open in it) stands for it.
// False when another process holds it.
bool host_take_folder(std::FILE* stand_in);

// Creates `name` afresh for writing and gives its stream: a new file of the
// process's own, private to its user, put in place of whatever plain file or
// link stood there, never written through another name. Where it cannot be
// made so (no file can be made in the folder, another user's file stands
// there in a shared folder, something other than a file or a link stands
// there) gives null with `*failure` set to the reason and leaves everything
// as it was. The host remembers one such file, the last one made.
std::FILE* host_make_file(const char* name, const char** failure);

// The bytes of the file that host_make_file made, read back through its own
// descriptor (not by name, which someone else may have taken over since),
// once it has been written and closed. False where they cannot be read.
bool host_read_made(std::vector<unsigned char>* bytes);

// Removes the file that host_make_file made, if `name` is still that file,
// never another. Async-signal-safe, so that the ways out that skip the
// shutdown can call it too; calls after the first do nothing.
void host_remove_made(const char* name);
