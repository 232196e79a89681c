/*
 * Packs bytes with greedy LZW. pack() grows the current string while the dictionary knows it,
 * writes its code, stores that string plus the next byte as a new entry, and starts again from
 * that byte. Code widths follow from the position in the block, so position and dictionary have to
 * be reset together at each clear code. bit_writer joins the codes into bytes, and its finish()
 * must come last or the final bits are lost.
 */
#include "lzw_pack.h"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

namespace lzw {
namespace {

constexpr uint32_t clear_code = 256;
constexpr uint32_t end_code = 257;
constexpr uint32_t first_free = 258;

// Most significant bit first, as the unpacker reads.
class bit_writer {
public:
    explicit bit_writer(std::vector<uint8_t>& out) : out_(out) {}
    void put(uint32_t code, unsigned width)
    {
        // The code must fit its width, or it would spoil the bits before it. Fewer than 8 bits
        // wait between calls: code 256 in 9 bits writes 0x80 and keeps a single 0 bit.
        acc_ = (acc_ << width) | code;
        count_ += width;
        while (count_ >= 8) {
            count_ -= 8;
            out_.push_back(static_cast<uint8_t>(acc_ >> count_));
        }
        acc_ &= (uint64_t{1} << count_) - 1;
    }
    void finish()
    {
        if (count_ > 0)
            out_.push_back(static_cast<uint8_t>(acc_ << (8 - count_)));
        acc_ = 0;
        count_ = 0;
    }

private:
    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;
    unsigned count_ = 0;
};

// The block's strings beyond the literals, keyed by (code of the string
// without its last byte, last byte). Open addressing; a block stamp makes a
// clear cost nothing instead of a sweep of the whole table.
class dictionary {
public:
    // Slots start with stamp 0 and the table with 1, so a new dictionary is empty too.
    void clear() { stamp_++; }
    // The code of string `prefix` + `byte`, or -1.
    int find(uint32_t prefix, uint8_t byte) const
    {
        uint32_t key = (prefix << 8) | byte;
        for (uint32_t i = hash(key);; i = (i + 1) & mask) {
            const slot& s = slots_[i];
            // A slot from an older block counts as free and ends the search. Entries are not
            // removed singly, so no match can lie beyond it, and the table never fills, so the
            // loop ends.
            if (s.stamp != stamp_)
                return -1;
            if (s.key == key)
                return s.code;
        }
    }
    // Does not look for duplicates; pack() adds a string only after find() has missed it.
    void add(uint32_t prefix, uint8_t byte, uint32_t code)
    {
        uint32_t key = (prefix << 8) | byte;
        uint32_t i = hash(key);
        while (slots_[i].stamp == stamp_)
            i = (i + 1) & mask;
        slots_[i] = {stamp_, key, static_cast<uint16_t>(code)};
    }

private:
    static constexpr uint32_t size = 8192;  // over twice the 3838 entries of a block
    static constexpr uint32_t mask = size - 1;
    // The product wraps at 32 bits, and its top 13 bits give an index from 0 to 8191.
    static uint32_t hash(uint32_t key) { return (key * 2654435761u) >> 19; }
    struct slot {
        uint32_t stamp = 0;
        uint32_t key = 0;
        uint16_t code = 0;
    };
    std::array<slot, size> slots_{};
    uint32_t stamp_ = 1;
};

}  // namespace

std::vector<uint8_t> pack(std::span<const uint8_t> input, unsigned block_codes)
{
    if (block_codes < 1 || block_codes > max_block_codes)
        throw std::invalid_argument("a block holds 1 to 3839 data codes");

    std::vector<uint8_t> out;
    out.reserve(input.size() / 2 + 16);
    bit_writer bits(out);
    auto dict = std::make_unique<dictionary>();

    bits.put(clear_code, 9);
    if (input.empty()) {
        bits.put(end_code, code_width_at(0));
        bits.finish();
        return out;
    }

    size_t i = 0;
    unsigned pos = 0;
    uint32_t cur = input[i++];
    for (;;) {
        // For the input AAAA this writes 65, then 258 for AA, which was added after the first
        // code, then 65 again.
        while (i < input.size()) {
            int longer = dict->find(cur, input[i]);
            if (longer < 0)
                break;
            cur = static_cast<uint32_t>(longer);
            i++;
        }
        bits.put(cur, code_width_at(pos));
        if (i == input.size()) {
            // The closing code takes the next position, and so that position's width: after a data
            // code at 253 (9 bits) it is written in 10.
            bits.put(end_code, code_width_at(pos + 1));
            break;
        }
        if (pos + 1 < block_codes) {
            // The entry's number follows from the position, so the first one in each block is 258.
            // A block's last code adds none, as the clear would drop it at once.
            dict->add(cur, input[i], first_free + pos);
            pos++;
        } else {
            bits.put(clear_code, code_width_at(pos + 1));
            dict->clear();
            pos = 0;
        }
        cur = input[i++];
    }
    bits.finish();
    return out;
}

}  // namespace lzw
