// Seams into the unpacker for its tests and its fuzzer only. They exist when
// unpack.cpp is compiled with LZW_TEST_HOOKS; the show's own build has none
// and calls malloc, free and exit directly.
#pragma once

#include <cstddef>
#include <cstdio>

#ifdef LZW_TEST_HOOKS

// Node allocation and release; default to malloc and free.
extern void* (*lzw_alloc_hook)(std::size_t size);
extern void (*lzw_free_hook)(void* node);

// Called where the unpacker would end the process, after its clean-up, with
// the exit code; defaults to exit. A replacement must not return (a longjmp
// back to the caller is fine: the unpacker holds nothing that needs unwinding).
extern void (*lzw_exit_hook)(int code);

// Decodes `packed` into `module` as unpack_music does with its two files,
// without opening anything. On success both streams stay open for the caller;
// on a failure the unpacker has closed both before it calls lzw_exit_hook.
void lzw_decode_streams(std::FILE* packed, std::FILE* module);

#endif
