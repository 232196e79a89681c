#include "datafile_check.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

bool get32(FILE* f, uint32_t& v)
{
    unsigned char b[4];
    if (std::fread(b, 1, 4, f) != 4)
        return false;
    v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return true;
}

bool tag(FILE* f, char t[4]) { return std::fread(t, 1, 4, f) == 4; }

// The block's length when it is whole, else 0.
long whole(FILE* f)
{
    if (std::fseek(f, 0, SEEK_END) != 0)
        return 0;
    long size = std::ftell(f);
    char t[4];
    uint32_t len, stored, unpacked, count;
    if (size < 8 || std::fseek(f, size - 8, SEEK_SET) != 0 || !tag(f, t) || std::memcmp(t, "slh+", 4) != 0 ||
        !get32(f, len))
        return 0;
    if (len < 24 || long(len) > size || std::fseek(f, size - long(len), SEEK_SET) != 0)
        return 0;
    if (!get32(f, stored) || !get32(f, unpacked) || stored != unpacked || uint64_t(stored) + 16 != len)
        return 0;
    long end = size - long(len) + 8 + long(stored);
    if (!tag(f, t) || std::memcmp(t, "ALL.", 4) != 0 || !get32(f, count))
        return 0;
    for (uint32_t i = 0; i < count; ++i) {
        for (;;) {
            if (!tag(f, t))
                return 0;
            if (std::memcmp(t, "prop", 4) != 0)
                break;
            uint32_t plen;
            if (!tag(f, t) || !get32(f, plen) || std::ftell(f) + long(plen) > end ||
                std::fseek(f, long(plen), SEEK_CUR) != 0)
                return 0;
        }
        uint32_t osize, odata;
        if (!get32(f, osize) || !get32(f, odata) || osize != odata || std::ftell(f) + long(osize) > end ||
            std::fseek(f, long(osize), SEEK_CUR) != 0)
            return 0;
    }
    return std::ftell(f) == end ? long(len) : 0;
}

}  // namespace

long appended_datafile_bytes(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return 0;
    const long len = whole(f);
    std::fclose(f);
    return len;
}

int appended_datafile_whole(const char* path) { return appended_datafile_bytes(path) != 0 ? 1 : 0; }
