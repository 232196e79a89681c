/*
 * Makes altered copies of a program that carries a datafile at its end, working on the whole file
 * in memory. The file's last four bytes give the block's length, trailer included, so the block
 * starts at the file's size less that length. One function breaks the trailer or the block's
 * extent, while the other leaves both right and changes only a picture's depth field.
 */
#include "damage.h"

#include <fstream>

#include "datafile_bytes.h"

namespace dattest {
namespace {

// Overwrites four bytes in place, highest first: 0x00000102 becomes 0, 0, 1, 2. The string must
// already reach to at + 4.
void set_be32(std::string& s, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        s[at + size_t(k)] = char(v >> (24 - 8 * k));
}

// The bytes as an executable file.
void write_program(const std::filesystem::path& out, const std::string& s)
{
    {
        // The inner scope closes the file, so its bytes are written out before the permissions
        // change and the caller can run it.
        std::ofstream f(out, std::ios::binary | std::ios::trunc);
        f.write(s.data(), std::streamsize(s.size()));
    }
    std::filesystem::permissions(out,
                                 std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                     std::filesystem::perms::group_exec);
}

}  // namespace

std::string_view name_of(damage d)
{
    switch (d) {
    case damage::none: return "none";
    case damage::no_trailer: return "no_trailer";
    case damage::wrong_magic: return "wrong_magic";
    case damage::length_plus_one: return "length_plus_one";
    case damage::length_minus_one: return "length_minus_one";
    case damage::length_too_big: return "length_too_big";
    case damage::cut_in_half: return "cut_in_half";
    case damage::objects_missing: return "objects_missing";
    }
    return "?";
}

void damaged_copy(const std::filesystem::path& program, const std::filesystem::path& out, damage d)
{
    std::string s = read_file(program);
    size_t n = s.size();
    uint32_t len = be32(s, n - 4);
    switch (d) {
    case damage::none: break;
    case damage::no_trailer: s.resize(n - 8); break;
    // The trailer is four letters and then four length bytes, so n - 5 is its last letter, the
    // plus sign.
    case damage::wrong_magic: s[n - 5] = '-'; break;
    case damage::length_plus_one: set_be32(s, n - 4, len + 1); break;
    case damage::length_minus_one: set_be32(s, n - 4, len - 1); break;
    case damage::length_too_big: set_be32(s, n - 4, uint32_t(n) + 1000); break;
    // Takes the trailer away with the block's second half: of a block of 1000 bytes the last 500
    // go.
    case damage::cut_in_half: s.resize(n - len / 2); break;
    case damage::objects_missing: {
        // Keep the program, the chunk header and the first half of the chunk,
        // then a trailer that measures exactly that.
        size_t start = n - len, keep = 8 + (len - 16) / 2;
        // With len 1016 there are 1000 bytes between the 8 of the header and the 8 of the trailer;
        // keep is 508 and the new length 516, which still leads back to the same start.
        s.resize(start + keep);
        s += "slh+";
        s += std::string(4, '\0');
        set_be32(s, s.size() - 4, uint32_t(keep + 8));
        break;
    }
    }
    write_program(out, s);
}

void copy_with_first_picture_at(const std::filesystem::path& program, const std::filesystem::path& out,
                                int bits)
{
    std::string s = read_file(program);
    const size_t start = s.size() - be32(s, s.size() - 4);
    // Parsing begins after the 8-byte chunk header. The offsets found count from the start of s,
    // so they can be used to write into it directly.
    for (const object& o : parse(s, start + 8)) {
        if (o.type == "BMP ") {
            // The depth is the first field of a picture's data, 16 bits with the high byte first.
            s[o.data] = char(bits >> 8);
            s[o.data + 1] = char(bits);
            break;
        }
    }
    write_program(out, s);
}

}  // namespace dattest
