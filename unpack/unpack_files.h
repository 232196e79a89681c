// The unpacker's files as this platform makes them. The decoder itself uses
// the standard library only; a port replaces unpack_files.cpp alone.
#pragma once

#include <cstdio>

// The module's file name, in the working folder.
inline constexpr char temp_module_name[] = "temp.xm";

// Creates temp.xm afresh for writing and gives its stream. On failure gives
// null with `*failure` set to the reason, and leaves no file of its own.
std::FILE* temp_module_create(const char** failure);
