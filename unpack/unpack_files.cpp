// The unpacker's files, as the host makes them.
#include "unpack_files.h"

#include "host_files.h"

// Plain forwards to the host layer; nothing is kept here, so the host side must remember which
// file it made.
std::FILE* packed_file_open(const char* name, const char** action, const char** failure)
{
    return host_open_plain_file(name, action, failure);
}

bool working_folder_take(std::FILE* packed) { return host_take_folder(packed); }

std::FILE* temp_module_create(const char** failure) { return host_make_file(temp_module_name, failure); }

bool temp_module_read(std::vector<unsigned char>* bytes) { return host_read_made(bytes); }

// Also reached on failures before temp.xm is created, such as a busy folder, and must then remove
// nothing.
void temp_module_remove() { host_remove_made(temp_module_name); }
