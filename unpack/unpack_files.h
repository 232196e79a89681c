// The unpacker's files: temp.xm's name, and the host's files (host_files.h)
// made and taken for the unpacker. The decoder itself uses the standard
// library only.
#pragma once

#include <cstdio>
#include <vector>

// The module's file name, in the working folder.
inline constexpr char temp_module_name[] = "temp.xm";

// Opens the packed file for reading without waiting on it, and only if it is
// a plain file. On failure gives null with `*action` ("open" or "read") and
// `*failure`, the reason.
std::FILE* packed_file_open(const char* name, const char** action, const char** failure);

// Takes the working folder for this process for the rest of its life (the
// kernel lets go when the process ends, however it ends), so that one show at
// a time makes temp.xm there. Where the folder itself cannot be opened, the
// packed file stands for it. False when another process holds it.
bool working_folder_take(std::FILE* packed);

// Creates temp.xm afresh for writing and gives its stream. On failure gives
// null with `*failure` set to the reason, and leaves no file of its own.
std::FILE* temp_module_create(const char** failure);

// The bytes of temp.xm as this process wrote it, read back from the file it
// made (not by name). False where they cannot be read.
bool temp_module_read(std::vector<unsigned char>* bytes);

// Removes temp.xm if it is still the file that temp_module_create made (the
// same device and inode), never another. Async-signal-safe (lstat and unlink
// only), so that the ways out that skip the shutdown can call it too; calls
// after the first do nothing.
void temp_module_remove();
