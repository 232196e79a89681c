/*
 * Encodes RGB pixels as a PNG in memory, then hands the whole file to one write. Rows are
 * gathered, compressed as a single stream and wrapped in chunks.
 */
#include "png.h"

#include <zlib.h>

#include "tool_io.h"

namespace pictures {
namespace {

void put32(std::string& s, uint32_t v)
{
    for (int k = 24; k >= 0; k -= 8)
        s.push_back(char(v >> k));
}

// The length covers the data alone, while the checksum covers type and data together.
void chunk(std::string& out, const char* type, const std::string& data)
{
    put32(out, uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

}  // namespace

// `rgb` must hold w * h * 3 bytes, row by row without padding.
bool write_png(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb, std::string& why)
{
    std::string raw;
    raw.reserve(size_t(h) * (size_t(w) * 3 + 1));
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);  // no filter
        raw.append(reinterpret_cast<const char*>(rgb.data()) + size_t(y) * size_t(w) * 3, size_t(w) * 3);
    }
    // This is the worst case; compress2 puts the real length back into `len`, hence the resize
    // afterwards.
    uLongf len = compressBound(uLong(raw.size()));
    std::string packed(len, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
                  uLong(raw.size()), 9) != Z_OK) {
        why = "cannot compress the picture for " + path;
        return false;
    }
    packed.resize(len);

    std::string out = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put32(ihdr, uint32_t(w));
    put32(ihdr, uint32_t(h));
    // The explicit 5 is needed because the literal contains zero bytes and would otherwise end
    // early.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", "");
    return tool_io::write_whole(path, out, why);
}

}  // namespace pictures
