// Helpers for the unpacker's tests: packed streams written code by code, a
// scratch folder, and a tool run in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "test_support.h"

namespace lzw_test {

namespace fs = std::filesystem;

// Writes codes most significant bit first. Data codes take the width of their
// position in the block, as a conforming packer writes them; raw() writes any
// value at any width, for streams that break the rules.
class stream_builder {
public:
    // The clear code at the current position; it opens a new block.
    stream_builder& clear()
    {
        put(256, leading_ ? 9 : width_at(pos_));
        leading_ = false;
        pos_ = 0;
        return *this;
    }
    stream_builder& data(uint32_t code)
    {
        put(code, width_at(pos_));
        pos_++;
        return *this;
    }
    stream_builder& end()
    {
        put(257, leading_ ? 9 : width_at(pos_));
        return *this;
    }
    stream_builder& raw(uint32_t code, unsigned width)
    {
        put(code, width);
        return *this;
    }
    // Data codes at the position's width, with no regard for their meaning.
    stream_builder& literals(const std::string& bytes)
    {
        for (unsigned char c : bytes)
            data(c);
        return *this;
    }
    // A block of `n` data codes of the byte `c` repeated: the literal, then at
    // every further position the entry that the code itself defines, whose
    // strings grow by one byte each. Gives n (n + 1) / 2 bytes.
    stream_builder& repeated_block(unsigned char c, unsigned n)
    {
        data(c);
        for (unsigned j = 1; j < n; j++)
            data(257 + j);
        return *this;
    }
    unsigned position() const { return pos_; }
    // The bytes, the last one filled up with zero bits (or one bits).
    std::string bytes(bool fill_with_ones = false) const
    {
        std::string out = out_;
        if (count_ > 0) {
            uint32_t fill = fill_with_ones ? (1u << (8 - count_)) - 1 : 0;
            out.push_back(static_cast<char>(((acc_ << (8 - count_)) | fill) & 0xFF));
        }
        return out;
    }

    static unsigned width_at(unsigned pos)
    {
        unsigned w = 9;
        while ((258u + pos) >> w)
            w++;
        return w;
    }

private:
    void put(uint32_t code, unsigned width)
    {
        if (width < 32 && (code >> width) != 0)
            throw std::logic_error("code does not fit its width");
        acc_ = (acc_ << width) | code;
        count_ += width;
        while (count_ >= 8) {
            count_ -= 8;
            out_.push_back(static_cast<char>((acc_ >> count_) & 0xFF));
        }
        acc_ &= (uint64_t{1} << count_) - 1;
    }
    std::string out_;
    uint64_t acc_ = 0;
    unsigned count_ = 0;
    unsigned pos_ = 0;
    bool leading_ = true;
};

// `blocks` full blocks of the repeated byte 'q' and the end code: 7,370,880
// bytes of module per block from about 5.3 KB of stream.
inline constexpr unsigned long long repeated_block_bytes = 3839ull * 3840 / 2;
inline std::string repeated_blocks(unsigned blocks)
{
    stream_builder s;
    for (unsigned i = 0; i < blocks; i++)
        s.clear().repeated_block('q', 3839);
    return s.end().bytes();
}

inline std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

using test_support::run;
using test_support::run_result;
using test_support::scratch_dir;
using test_support::write_file;
// A missing file is an answer in these tests, not a fault.
inline std::optional<std::string> read_file(const fs::path& p) { return test_support::try_read_file(p); }

inline std::string tool(const char* name) { return (fs::path(SHOW_TOOLS_DIR) / name).string(); }

inline const std::string loading_aborted = "--[ Error !! Loading aborted...\n";

}  // namespace lzw_test
