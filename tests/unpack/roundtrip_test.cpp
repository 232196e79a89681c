// lzwpack and lzwunpack together: packed streams of known shape compared code
// for code, and round trips of random, repetitive and text data.

#include "lzw_fixtures.h"

#include <gtest/gtest.h>

#include <random>

using namespace lzw_test;

namespace {

// Returns the stream that lzwpack wrote for `data`. A failed run is recorded by EXPECT_EQ but does
// not stop the caller, since ASSERT_EQ needs a void function; a missing packed.dat comes back as
// an empty string.
std::string pack_with_tool(const scratch_dir& dir, const std::string& data,
                           std::optional<unsigned> block = {})
{
    write_file(dir / "input.bin", data);
    std::vector<std::string> argv = {tool("lzwpack")};
    if (block) {
        argv.push_back("--block");
        argv.push_back(std::to_string(*block));
    }
    argv.push_back("input.bin");
    argv.push_back("packed.dat");
    run_result r = run(argv, {.cwd = dir.path()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_file(dir / "packed.dat").value_or("");
}

TEST(pack, worked_example_and_empty_input)
{
    // The codes are 256, 'A', 'B', 258 (AB), 260 (ABA) and 257, the last data code naming the
    // entry that it defines itself. Six codes of 9 bits make 54 bits, and two zero bits fill the
    // seventh byte. Empty input still gives a clear and an end code: 18 bits in three bytes.
    scratch_dir dir;
    EXPECT_EQ(pack_with_tool(dir, "ABABABA"), bytes({0x80, 0x10, 0x48, 0x50, 0x28, 0x24, 0x04}));
    EXPECT_EQ(pack_with_tool(dir, ""), bytes({0x80, 0x40, 0x40}));
    EXPECT_EQ(pack_with_tool(dir, "A"), stream_builder().clear().data('A').end().bytes());
}

// One byte value repeated: every code after a block's first is the entry that
// it defines, so the expected stream is known code for code.
TEST(pack, repeated_byte_gives_self_defining_codes)
{
    // Every count in `blocks` but the last must equal `block`, as a packer that closes its blocks
    // at that size leaves only the last one short.
    struct shape {
        unsigned block;                // data codes per block
        std::vector<unsigned> blocks;  // data codes in each block of the stream
    };
    // {2, {2, 2, 1}} stands for 3 + 3 + 1 = 7 bytes, sent as clear, r, 258, clear, r, 258, clear,
    // r, end. The larger sizes sit at the width steps: a code at position p must have room for 258
    // + p, so 9 bits last up to position 253 (511) and 11 bits up to 1789 (2047). A block of 255
    // thus holds one 10-bit data code, and a block of 1791 one 12-bit code.
    const std::vector<shape> shapes = {
        {3839, {3839, 3839, 17}},  // full blocks, positions 0 to 3838, closed by 13-bit clear codes
        {3839, {3839}},            // ends right after position 3838, with a 13-bit end code
        {254, {254, 254, 1}},      // closed just before the codes widen to 10 bits
        {255, {255, 3}},          {1, {1, 1, 1}},        // one literal per block
        {2, {2, 2, 1}},           {1790, {1790, 1790}},  // up to the last 11-bit position
        {1791, {1791, 100}},
    };
    for (const shape& s : shapes) {
        SCOPED_TRACE("block " + std::to_string(s.block) + ", " + std::to_string(s.blocks.size()) + " blocks");
        scratch_dir dir;
        std::string data;
        stream_builder expect;
        expect.clear();
        for (size_t b = 0; b < s.blocks.size(); b++) {
            if (b > 0)
                expect.clear();
            expect.repeated_block('r', s.blocks[b]);
            data.append(size_t{s.blocks[b]} * (s.blocks[b] + 1) / 2, 'r');
        }
        expect.end();
        std::optional<unsigned> block;
        // Blocks of 3839 are left to the tool's default, so those shapes also pin down what
        // lzwpack does without --block.
        if (s.block != 3839)
            block = s.block;
        const std::string packed = pack_with_tool(dir, data, block);
        EXPECT_TRUE(packed == expect.bytes()) << "lzwpack wrote another stream";

        run_result r = run({tool("lzwunpack"), "packed.dat"}, {.cwd = dir.path()});
        EXPECT_EQ(r.exit_code, exit_orderly) << r.err;
        EXPECT_TRUE(read_file(dir / "temp.xm") == data) << "the round trip changed the data";
    }
}

// The standard fixes the output of mt19937 for a given seed, so a failing case fails again with
// the same bytes.
std::string random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

// Words are picked by remainder and not through a standard distribution, whose results may differ
// between libraries. The loop can overshoot n, so the resize may cut the last word short.
std::string text(size_t n, uint32_t seed)
{
    static const char* const words[] = {"pattern", "row", "order", "the",        "sample", "loop", "note",
                                        "volume",  "a",   "fade",  "instrument", "tempo",  "of",   "channel"};
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < n) {
        s += words[gen() % std::size(words)];
        s += gen() % 9 == 0 ? ".\n" : " ";
    }
    s.resize(n);
    return s;
}

// The first copy brings each literal, zero included, and the two after it repeat its byte pairs.
std::string every_byte_value()
{
    std::string s;
    for (int i = 0; i < 256; i++)
        s.push_back(static_cast<char>(i));
    return s + s + s;
}

// An empty `block` means the tool's default. `name` also becomes part of the test's name, so it
// must be unique and made of letters, digits and underscores.
struct roundtrip_case {
    const char* name;
    std::string data;
    std::optional<unsigned> block;
};

void PrintTo(const roundtrip_case& c, std::ostream* os) { *os << c.name; }

class round_trip : public testing::TestWithParam<roundtrip_case> {};

TEST_P(round_trip, unpacks_to_the_input)
{
    const roundtrip_case& c = GetParam();
    scratch_dir dir;
    const std::string packed = pack_with_tool(dir, c.data, c.block);
    ASSERT_FALSE(packed.empty());
    // The clear code 256 is 100000000 in 9 bits, so its upper eight bits fill the first byte with
    // 0x80 whatever follows.
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x80) << "a stream begins with the 9-bit clear code";

    run_result r = run({tool("lzwunpack"), "packed.dat"}, {.cwd = dir.path()});
    EXPECT_EQ(r.exit_code, exit_orderly) << r.err;
    EXPECT_EQ(r.err, "");
    std::optional<std::string> module = read_file(dir / "temp.xm");
    ASSERT_TRUE(module.has_value());
    EXPECT_EQ(module->size(), c.data.size());
    EXPECT_TRUE(*module == c.data) << "temp.xm differs from the input";
}

// The block sizes reach different widths: 100 stays within 9-bit codes, while a block of 3838 has
// data codes of up to 12 bits and a 13-bit code to close it, as 258 + 3838 is 4096.
INSTANTIATE_TEST_SUITE_P(
    data, round_trip,
    testing::Values(roundtrip_case{"random_many_full_blocks", random_bytes(200000, 1), {}},
                    roundtrip_case{"random_blocks_of_100", random_bytes(30000, 2), 100},
                    roundtrip_case{"random_blocks_of_3838", random_bytes(30000, 3), 3838},
                    roundtrip_case{"text", text(300000, 4), {}},
                    roundtrip_case{"text_blocks_of_1000", text(100000, 5), 1000},
                    roundtrip_case{"text_blocks_of_1", text(2000, 6), 1},
                    roundtrip_case{"zeros", std::string(1 << 20, '\0'), {}},
                    roundtrip_case{"byte_0xff", std::string(100000, '\xff'), {}},
                    roundtrip_case{"short_period",
                                   [] {
                                       std::string s;
                                       for (int i = 0; i < 200000; i++)
                                           s.push_back("abcab"[i % 5]);
                                       return s;
                                   }(),
                                   {}},
                    roundtrip_case{"every_byte_value", every_byte_value(), {}},
                    roundtrip_case{"mixed",
                                   text(50000, 7) + random_bytes(50000, 8) + std::string(70000, 'z') +
                                       text(50000, 9),
                                   {}},
                    // Several times the unpacker's output block, so that strings
                    // straddle its ends and some are found only through their chains.
                    roundtrip_case{"mixed_across_output_blocks",
                                   text(900000, 10) + random_bytes(700000, 11) + std::string(900000, 'q') +
                                       text(600000, 12),
                                   {}},
                    roundtrip_case{"one_byte", "\x42", {}}, roundtrip_case{"two_bytes_blocks_of_1", "xy", 1}),
    [](const testing::TestParamInfo<roundtrip_case>& i) { return std::string(i.param.name); });

TEST(pack_command, rejects_bad_arguments)
{
    scratch_dir dir;
    write_file(dir / "in", "data");
    // The input exists, so only the arguments can be at fault: an output name left out, block
    // sizes just outside 1 to 3839, one that is no number, and an unknown option. These end with
    // 2, a missing input below with 1.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"in"},
                                               {"--block", "0", "in", "out"},
                                               {"--block", "3840", "in", "out"},
                                               {"--block", "x", "in", "out"},
                                               {"--fast", "in", "out"}}) {
        std::vector<std::string> argv = {tool("lzwpack")};
        argv.insert(argv.end(), args.begin(), args.end());
        run_result r = run(argv, {.cwd = dir.path()});
        EXPECT_EQ(r.exit_code, 2) << args.front();
        EXPECT_TRUE(r.err.starts_with("--[ ")) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
    run_result r = run({tool("lzwpack"), "missing", "out"}, {.cwd = dir.path()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("missing"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
