// The packer side of the show's LZW format: writes a stream that the show's
// unpacker decodes back to the input, byte for byte.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lzw {

// Data codes in a full block (positions 0 to 3838); the code at position 3839
// is the clear or end code that closes it.
inline constexpr unsigned max_block_codes = 3839;

// Width in bits of the code at position `pos` of a block.
constexpr unsigned code_width_at(unsigned pos)
{
    unsigned w = 9;
    while ((258u + pos) >> w)
        w++;
    return w;
}

// Packs `input`: a leading clear code, blocks of at most `block_codes` data
// codes (1 to max_block_codes) each closed by a clear code, then the end code
// and zero fill bits.
std::vector<uint8_t> pack(std::span<const uint8_t> input, unsigned block_codes = max_block_codes);

}  // namespace lzw
