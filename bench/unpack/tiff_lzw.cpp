// The peer that the unpacker's speed is measured against: libtiff's LZW codec
// on the same bytes. `tiff_lzw pack IN OUT` stores IN as the rows of an 8-bit
// grey TIFF image, LZW-compressed in strips; `tiff_lzw unpack IN OUT` decodes
// such an image strip by strip and writes the bytes to OUT, as lzwunpack does
// with temp.xm, so that the two whole processes do the same work.

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Rows of 4096 bytes, 64 rows to a strip: 256 KiB of output per strip, about
// the block size in which the show's unpacker writes.
constexpr uint32_t row_bytes = 4096;
constexpr uint32_t rows_per_strip = 64;

struct tiff_closer {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using tiff_ptr = std::unique_ptr<TIFF, tiff_closer>;

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

int fail(const char* what, const char* name)
{
    std::fprintf(stderr, "--[ tiff_lzw: cannot %s %s\n", what, name);
    return 1;
}

// The input's length must be a whole number of rows: the bench's data is.
int pack(const char* in_name, const char* out_name)
{
    file_ptr in(std::fopen(in_name, "rb"));
    if (!in)
        return fail("open", in_name);
    std::fseek(in.get(), 0, SEEK_END);
    const long size = std::ftell(in.get());
    std::rewind(in.get());
    if (size <= 0 || size % row_bytes != 0)
        return fail("store (not a whole number of 4096-byte rows)", in_name);
    const uint32_t rows = static_cast<uint32_t>(size / row_bytes);

    tiff_ptr out(TIFFOpen(out_name, "w"));
    if (!out)
        return fail("create", out_name);
    TIFFSetField(out.get(), TIFFTAG_IMAGEWIDTH, row_bytes);
    TIFFSetField(out.get(), TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(out.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(out.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out.get(), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(out.get(), TIFFTAG_PREDICTOR, PREDICTOR_NONE);
    TIFFSetField(out.get(), TIFFTAG_ROWSPERSTRIP, rows_per_strip);

    std::vector<uint8_t> strip(size_t{row_bytes} * rows_per_strip);
    for (uint32_t s = 0; s * rows_per_strip < rows; s++) {
        const uint32_t n = std::min(rows_per_strip, rows - s * rows_per_strip);
        const size_t bytes = size_t{n} * row_bytes;
        if (std::fread(strip.data(), 1, bytes, in.get()) != bytes)
            return fail("read", in_name);
        if (TIFFWriteEncodedStrip(out.get(), s, strip.data(), static_cast<tmsize_t>(bytes)) < 0)
            return fail("write", out_name);
    }
    return 0;
}

int unpack(const char* in_name, const char* out_name)
{
    tiff_ptr in(TIFFOpen(in_name, "r"));
    if (!in)
        return fail("open", in_name);
    file_ptr out(std::fopen(out_name, "wb"));
    if (!out)
        return fail("create", out_name);
    std::setvbuf(out.get(), nullptr, _IONBF, 0);
    std::vector<uint8_t> strip(static_cast<size_t>(TIFFStripSize(in.get())));
    const uint32_t strips = TIFFNumberOfStrips(in.get());
    for (uint32_t s = 0; s < strips; s++) {
        const tmsize_t n =
            TIFFReadEncodedStrip(in.get(), s, strip.data(), static_cast<tmsize_t>(strip.size()));
        if (n < 0)
            return fail("decode", in_name);
        if (std::fwrite(strip.data(), 1, static_cast<size_t>(n), out.get()) != static_cast<size_t>(n))
            return fail("write", out_name);
    }
    if (std::fclose(out.release()) != 0)
        return fail("write", out_name);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "pack") == 0)
        return pack(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "unpack") == 0)
        return unpack(argv[2], argv[3]);
    std::fprintf(stderr, "--[ Usage: tiff_lzw pack|unpack IN OUT\n");
    return 2;
}
