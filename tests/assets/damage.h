// Damaged copies of a program with an appended datafile, the ways a file is
// found broken in the wild: what Allegro's loader must refuse.
#pragma once

#include <filesystem>
#include <string_view>

namespace dattest {

enum class damage {
    none,              // a plain copy, for comparison
    no_trailer,        // the last 8 bytes ("slh+" and the length) cut off
    wrong_magic,       // the trailer's "slh+" spelt otherwise
    length_plus_one,   // the block said to start a byte early
    length_minus_one,  // ... or a byte late
    length_too_big,    // the block said to be longer than the whole file
    cut_in_half,       // the file cut off in the middle of the block
    objects_missing,   // the block's end cut off, the trailer made to fit what is left
};

std::string_view name_of(damage d);

// Copies `program` to `out` with damage `d` done to its appended block,
// keeping it executable.
void damaged_copy(const std::filesystem::path& program, const std::filesystem::path& out, damage d);

// Copies `program` to `out` with the first picture of its appended block
// said to be of `bits` bits a pixel: whole, but not as the show's pictures are.
void copy_with_first_picture_at(const std::filesystem::path& program, const std::filesystem::path& out,
                                int bits);

}  // namespace dattest
