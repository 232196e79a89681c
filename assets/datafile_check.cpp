/*
 * Walks the datafile block at the end of a program from its trailer back to its start, then
 * forward object by object, and gives its length only if every size agrees. A cursor carries the
 * file position, the limit and a failure flag through the walk, so several numbers can be read
 * before one test of the flag. The two path functions wrap that walk for callers that want only
 * the verdict or the length.
 */
#include "datafile_check.h"

#include <cstring>

#include "datafile_walk.h"

namespace {

// Packs a tag with its first character highest, the order be32 reads, so the two compare directly:
// "ALL." is 0x414C4C2E. The array of five admits four characters and the closing 0.
constexpr uint32_t id(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
        uint8_t(t[3]);
}

// A walk over the block in the file that fails, rather than reads, past its
// end; `at` is where it is in the file.
struct cursor {
    FILE* f;
    uint64_t at, end;
    // Once false it stays false, because has() tests it first; later reads then fail without
    // touching the file.
    bool ok = true;

    // Since at never passes end, the subtraction cannot wrap, whereas at + n could for a huge n.
    bool has(uint64_t n) const { return ok && end - at >= n; }
    bool read(void* out, size_t n)
    {
        ok = has(n) && std::fread(out, 1, n, f) == n;
        at += ok ? n : 0;
        return ok;
    }
    // A number of n bytes, the highest first.
    uint32_t be(size_t n)
    {
        // Room for four bytes, so n must be at most 4. A failed read returns 0 and leaves ok
        // false.
        uint8_t b[4];
        uint32_t v = 0;
        if (read(b, n))
            for (size_t i = 0; i < n; ++i)
                v = v << 8 | b[i];
        return v;
    }
    uint32_t be32() { return be(4); }
    uint16_t be16() { return uint16_t(be(2)); }
    void skip(uint64_t n)
    {
        ok = has(n) && std::fseek(f, long(at + n), SEEK_SET) == 0;
        at += ok ? n : 0;
    }
};

}  // namespace

long walk_appended_datafile(FILE* f, std::vector<datafile_object>* objects)
{
    if (std::fseek(f, 0, SEEK_END) != 0)
        return 0;
    const long file_size = std::ftell(f);
    if (file_size < 8)
        return 0;
    cursor c{f, uint64_t(file_size) - 8, uint64_t(file_size)};
    c.ok = std::fseek(f, long(c.at), SEEK_SET) == 0;
    const uint32_t len = c.be32() == id("slh+") ? c.be32() : 0;
    // The smallest block is 24 bytes: two sizes, "ALL." and the count make 16, the trailer 8. A
    // failed trailer read leaves len at 0 and is turned away here too.
    if (!c.ok || len < 24 || len > uint64_t(file_size) || std::fseek(f, file_size - long(len), SEEK_SET) != 0)
        return 0;
    c = {f, uint64_t(file_size) - len, uint64_t(file_size) - 8};
    // The stored size leaves out the two size fields and the trailer, hence the 16: an empty
    // datafile has stored 8 and len 24.
    const uint32_t stored = c.be32(), unpacked = c.be32();
    // A negative unpacked size marks a compressed block.
    if (!c.ok || stored != unpacked || uint64_t(stored) + 16 != len || c.be32() != id("ALL."))
        return 0;
    const uint32_t count = c.be32();
    // An object takes at least 12 bytes, its type and two sizes, so a larger count cannot fit.
    if (!c.ok || count > len / 12)
        return 0;
    for (uint32_t i = 0; i < count; ++i) {
        datafile_object o;
        for (;;) {
            const uint32_t type = c.be32();
            // Any number of properties may come before an object; the first tag that is not "prop"
            // is its type.
            if (type != id("prop")) {
                o.type = int(type);
                break;
            }
            const int prop_type = int(c.be32());
            const uint32_t n = c.be32();
            // Tested before the string is made, so a damaged length cannot ask for gigabytes.
            if (!c.has(n))
                return 0;
            if (!objects) {
                c.skip(n);
                continue;
            }
            std::string text(n, '\0');
            if (!c.read(text.data(), n))
                return 0;
            o.props.emplace_back(prop_type, std::move(text));
        }
        const uint32_t size = c.be32(), whole = c.be32();
        if (!c.ok || size != whole || !c.has(size))
            return 0;
        o.data = c.at;
        o.size = size;
        // A "BMP " shorter than its six-byte header is skipped as plain bytes and keeps zero
        // dimensions.
        if (o.type == int(id("BMP ")) && size >= 6) {
            o.bits = int16_t(c.be16());
            o.w = c.be16();
            o.h = c.be16();
            c.skip(size - 6);
        } else {
            c.skip(size);
        }
        if (!c.ok)
            return 0;
        if (objects)
            objects->push_back(std::move(o));
    }
    // The last object must end exactly where the trailer begins; bytes left over make the block
    // not whole.
    return c.at == c.end ? long(len) : 0;
}

long appended_datafile_bytes(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return 0;
    const long len = walk_appended_datafile(f, nullptr);
    std::fclose(f);
    return len;
}

int appended_datafile_whole(const char* path) { return appended_datafile_bytes(path) != 0 ? 1 : 0; }
