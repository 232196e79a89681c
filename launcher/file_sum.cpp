/*
 * Continues a running sum, so chunks of any size give one result.
 */
#include "file_sum.h"

void file_sum::add(const unsigned char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        fnv ^= bytes[i];
        fnv *= 0x100000001b3ull;
    }
    size += count;
}
