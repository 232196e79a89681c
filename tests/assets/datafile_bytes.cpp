/*
 * Takes apart a datafile held in a string. The parser walks the object list once and notes where
 * each object's data begins without copying it, so the picture and palette readers must be given
 * the same string. Numbers are read high byte first.
 */
#include "datafile_bytes.h"

#include <stdexcept>

namespace dattest {

uint32_t be32(const std::string& s, size_t at)
{
    if (at + 4 > s.size())
        throw std::out_of_range("read past the end");
    // The casts to uint8_t come first because char may be signed, and a byte of 0x80 or more would
    // otherwise fill the upper bits with ones.
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
        uint32_t(uint8_t(s[at + 2])) << 8 | uint32_t(uint8_t(s[at + 3]));
}

uint16_t be16(const std::string& s, size_t at)
{
    if (at + 2 > s.size())
        throw std::out_of_range("read past the end");
    return uint16_t(uint8_t(s[at]) << 8 | uint8_t(s[at + 1]));
}

std::string object::name() const
{
    for (auto& [id, text] : props)
        if (id == "NAME")
            return text;
    return {};
}

// Reads the list that begins at `at` and throws if its mark is absent or an object runs past the
// end. `end`, if given, receives the offset just after the last object.
std::vector<object> parse(const std::string& bytes, size_t at, size_t* end)
{
    if (bytes.compare(at, 4, "ALL.") != 0)
        throw std::runtime_error("no ALL. at the start");
    uint32_t count = be32(bytes, at + 4);
    size_t p = at + 8;
    std::vector<object> out;
    for (uint32_t i = 0; i < count; ++i) {
        object o;
        while (bytes.compare(p, 4, "prop") == 0) {
            std::string id = bytes.substr(p + 4, 4);
            uint32_t len = be32(bytes, p + 8);
            if (p + 12 + len > bytes.size())
                throw std::out_of_range("property past the end");
            o.props.emplace_back(id, bytes.substr(p + 12, len));
            // The 12 bytes are the mark, the id and the length, four each; a property with 5 bytes
            // of text moves p on by 17.
            p += 12 + len;
        }
        o.type = bytes.substr(p, 4);
        o.stored = be32(bytes, p + 4);
        o.size = be32(bytes, p + 8);
        o.data = p + 12;
        // The step goes by the stored length, the room taken in the file; size is only recorded.
        p += 12 + size_t(o.stored);
        if (p > bytes.size())
            throw std::out_of_range("object data past the end");
        out.push_back(std::move(o));
    }
    if (end)
        *end = p;
    return out;
}

bitmap bitmap_of(const std::string& bytes, const object& o)
{
    bitmap b;
    b.depth = be16(bytes, o.data);
    b.w = be16(bytes, o.data + 2);
    b.h = be16(bytes, o.data + 4);
    // Takes one byte a pixel whatever the depth says, so the result is a picture only for 8-bit
    // data stored unpacked.
    b.px = bytes.substr(o.data + 6, size_t(b.w) * size_t(b.h));
    return b;
}

std::vector<colour> palette_of(const std::string& bytes, const object& o)
{
    std::vector<colour> out;
    for (size_t i = 0; i < 256; ++i) {
        // Four bytes an entry, so the object must hold 1024 bytes.
        size_t q = o.data + i * 4;
        out.push_back(
            {uint8_t(bytes[q]), uint8_t(bytes[q + 1]), uint8_t(bytes[q + 2]), uint8_t(bytes[q + 3])});
    }
    return out;
}

// FNV-1a, which mixes in each byte before multiplying. Passing one result as the next call's h
// hashes several pieces as if they were joined.
uint64_t fnv(const void* p, size_t n, uint64_t h)
{
    auto c = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
        h ^= c[i];
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace dattest
