// The unpacker's behaviour on hand-made streams, through the real lzwunpack
// in a folder of its own: exit code, stderr, and temp.xm with its bytes or gone.

#include "lzw_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "unpack.h"

using namespace lzw_test;

namespace {

// Decodes as clear, A, B, 258 (AB), 260 (ABA), end. Cut to six bytes it keeps only the bits 100 of
// the end code; filled up with one bits they read as 319, above the highest code allowed there,
// 261, so the truncated case is a bad code.
const std::string worked_example = bytes({0x80, 0x10, 0x48, 0x50, 0x28, 0x24, 0x04});

// An empty string and no value differ in `module`: the first wants a temp.xm of zero bytes, the
// second wants no temp.xm at all.
struct unpack_case {
    const char* name;
    std::string packed;
    int exit_code;
    std::optional<std::string> module;  // temp.xm afterwards, or none
};

// Neighbouring bytes differ, so a literal lost or doubled by the decoder shows in the module.
std::string literal_block(unsigned n)
{
    std::string s;
    for (unsigned i = 0; i < n; i++)
        s.push_back(static_cast<char>('a' + i % 26));
    return s;
}

std::vector<unpack_case> cases()
{
    // 3839 data codes are the most that a block holds: the one at position p > 0 defines entry 257
    // + p, so position 3838 defines 4095, the last entry.
    const std::string full = literal_block(3839);
    const std::string full_repeated(size_t{3839} * 3840 / 2, 'q');
    // The lambda returns a copy, as `auto` drops the reference that literals() gives to the
    // temporary builder; each case extends its own. The stream so far has 43268 bits, which leaves
    // 4 bits to fill in the last byte. At position 3839 a 13-bit code is due: 0000 and nine one
    // bits read as 511, while one bits throughout read as 8191.
    auto full_literals = [&] { return stream_builder().clear().literals(full); };
    // The first code must be a clear code. After a clear, position 0 takes only a literal, and a
    // later position p takes codes up to 257 + p, the entry it defines itself: after "AB" that is
    // 259, so 260 is refused. At position 3839 that limit is 4096, one past the table, so data
    // codes up to it end with exit_code_past_table and higher ones with exit_bad_code. The lone
    // 0x80 is filled up with a one bit and reads as 257, an end code where the clear code must
    // stand.
    return {
        {"empty_file", "", exit_orderly, ""},
        {"clear_then_end", bytes({0x80, 0x40, 0x40}), exit_orderly, ""},
        {"single_0x80_reads_as_end_code_first", bytes({0x80}), exit_bad_code, std::nullopt},
        {"first_code_zero", bytes({0x00}), exit_bad_code, std::nullopt},
        {"first_code_end_code", stream_builder().end().bytes(), exit_bad_code, std::nullopt},
        {"first_code_literal", stream_builder().raw('A', 9).end().bytes(), exit_bad_code, std::nullopt},
        {"code_300_after_leading_clear", stream_builder().clear().raw(300, 9).end().bytes(), exit_bad_code,
         std::nullopt},
        {"code_above_next_code_mid_block", stream_builder().clear().literals("AB").data(260).end().bytes(),
         exit_bad_code, std::nullopt},
        {"worked_example", worked_example, exit_orderly, "ABABABA"},
        {"worked_example_truncated", worked_example.substr(0, 6), exit_bad_code, std::nullopt},
        {"bytes_after_end_code_ignored", worked_example + bytes({0xFF, 0xFF}), exit_orderly, "ABABABA"},
        {"fill_bits_after_end_code_ignored", stream_builder().clear().literals("xyz").end().bytes(true),
         exit_orderly, "xyz"},
        {"clear_clear_literal", stream_builder().clear().clear().literals("x").end().bytes(), exit_orderly,
         "x"},
        {"clear_then_end_mid_stream", stream_builder().clear().literals("AB").clear().end().bytes(),
         exit_orderly, "AB"},
        {"empty_blocks_in_a_row",
         stream_builder().clear().clear().clear().literals("k").clear().clear().end().bytes(), exit_orderly,
         "k"},
        // After a mid-stream clear the literal C defines nothing, so 258 is
        // C + C, not B + C from the dropped block.
        {"literal_after_mid_clear_defines_nothing",
         stream_builder().clear().literals("AB").clear().literals("C").data(258).end().bytes(), exit_orderly,
         "ABCCC"},
        {"entries_restart_after_mid_clear",
         stream_builder().clear().literals("AB").clear().literals("CD").data(258).end().bytes(), exit_orderly,
         "ABCDCD"},
        {"code_258_after_leading_clear", stream_builder().clear().data(258).end().bytes(), exit_bad_code,
         std::nullopt},
        {"code_258_after_mid_clear", stream_builder().clear().literals("AB").clear().data(258).end().bytes(),
         exit_bad_code, std::nullopt},
        {"code_259_after_mid_clear", stream_builder().clear().literals("AB").clear().data(259).end().bytes(),
         exit_bad_code, std::nullopt},
        {"full_literal_block_closed_by_13_bit_clear", full_literals().clear().literals("Z").end().bytes(),
         exit_orderly, full + "Z"},
        {"full_literal_block_closed_by_13_bit_end", full_literals().end().bytes(), exit_orderly, full},
        {"full_block_of_self_defining_codes",
         stream_builder().clear().repeated_block('q', 3839).end().bytes(), exit_orderly, full_repeated},
        {"data_code_4096_at_position_3839", full_literals().raw(4096, 13).end().bytes(), exit_code_past_table,
         std::nullopt},
        {"literal_at_position_3839", full_literals().raw('A', 13).end().bytes(), exit_code_past_table,
         std::nullopt},
        {"entry_4095_at_position_3839", full_literals().raw(4095, 13).end().bytes(), exit_code_past_table,
         std::nullopt},
        {"data_code_4097_at_position_3839", full_literals().raw(4097, 13).end().bytes(), exit_bad_code,
         std::nullopt},
        {"data_code_8191_at_position_3839", full_literals().raw(8191, 13).end().bytes(), exit_bad_code,
         std::nullopt},
        // Past the end of the file the stream reads as one bits: with the
        // stream's own zero fill bits in front they make a code of at most
        // 4096 here, without them a code above it.
        {"missing_end_code_after_full_block_zero_fill", full_literals().bytes(), exit_code_past_table,
         std::nullopt},
        {"missing_end_code_after_full_block_one_fill", full_literals().bytes(true), exit_bad_code,
         std::nullopt},
    };
}

void PrintTo(const unpack_case& c, std::ostream* os) { *os << c.name; }

class unpack_stream : public testing::TestWithParam<unpack_case> {};

TEST_P(unpack_stream, exit_code_message_and_module)
{
    const unpack_case& c = GetParam();
    scratch_dir dir;
    write_file(dir / "variv.dat", c.packed);

    run_result r = run({tool("lzwunpack"), "variv.dat"}, {.cwd = dir.path()});

    EXPECT_EQ(r.exit_code, c.exit_code);
    // Only these two failures print the line; for the other outcomes in the table stderr must stay
    // empty.
    const bool aborted = c.exit_code == exit_bad_code || c.exit_code == exit_code_past_table;
    EXPECT_EQ(r.err, aborted ? loading_aborted : "");
    std::optional<std::string> module = read_file(dir / "temp.xm");
    if (c.module) {
        ASSERT_TRUE(module.has_value()) << "temp.xm is missing";
        EXPECT_EQ(module->size(), c.module->size());
        EXPECT_TRUE(*module == *c.module) << "temp.xm differs";
    } else {
        EXPECT_FALSE(module.has_value()) << "a failed run left temp.xm behind";
    }
    EXPECT_EQ(read_file(dir / "variv.dat"), c.packed) << "the packed file was changed";
}

INSTANTIATE_TEST_SUITE_P(streams, unpack_stream, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<unpack_case>& i) {
                             return std::string(i.param.name);
                         });

// The files around the decoder: what stands at temp.xm and variv.dat.

TEST(unpack_files, plain_temp_xm_is_cut_and_overwritten)
{
    scratch_dir dir;
    write_file(dir / "variv.dat", worked_example);
    // Far longer than the 7 bytes of the new module, so a file that was not cut would keep a tail
    // of '#'.
    write_file(dir / "temp.xm", std::string(10000, '#'));
    run_result r = run({tool("lzwunpack"), "variv.dat"}, {.cwd = dir.path()});
    EXPECT_EQ(r.exit_code, exit_orderly);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "temp.xm"), "ABABABA");
}

TEST(unpack_files, symlink_at_temp_xm_is_replaced_not_written_through)
{
    scratch_dir dir;
    const std::string precious(5000, 'P');
    write_file(dir / "precious", precious);
    fs::create_symlink("precious", dir / "temp.xm");
    write_file(dir / "variv.dat", worked_example);

    run_result r = run({tool("lzwunpack"), "variv.dat"}, {.cwd = dir.path()});

    EXPECT_EQ(r.exit_code, exit_orderly) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "precious"), precious);
    // symlink_status looks at the entry itself, where status would follow the link and could not
    // tell it from a plain file.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir / "temp.xm")));
    EXPECT_EQ(read_file(dir / "temp.xm"), "ABABABA");
    // A link to a file that does not exist yet is not followed either.
    fs::remove(dir / "temp.xm");
    fs::create_symlink("made_through_link", dir / "temp.xm");
    EXPECT_EQ(run({tool("lzwunpack"), "variv.dat"}, {.cwd = dir.path()}).exit_code, exit_orderly);
    // The target's absence shows that the run did not create a file through the dangling link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "made_through_link")));
    EXPECT_EQ(read_file(dir / "temp.xm"), "ABABABA");
}

TEST(unpack_files, module_that_cannot_be_written_whole)
{
    scratch_dir dir;
    // 7 MB of output against a 1 MB file size limit.
    write_file(dir / "variv.dat", stream_builder().clear().repeated_block('q', 3839).end().bytes());
    run_result r = run({tool("lzwunpack"), "variv.dat"}, {.cwd = dir.path(), .file_size_limit = 1 << 20});
    EXPECT_EQ(r.exit_code, exit_module_unwritable);
    // EFBIG ties the failure to the size limit and not to some other write error.
    EXPECT_EQ(r.err, std::string("--[ Cannot write temp.xm: ") + std::strerror(EFBIG) + "\n");
    EXPECT_FALSE(fs::exists(dir / "temp.xm"));
    // The same limit with room enough is no failure.
    write_file(dir / "variv.dat", worked_example);
    r = run({tool("lzwunpack"), "variv.dat"}, {.cwd = dir.path(), .file_size_limit = 1 << 20});
    EXPECT_EQ(r.exit_code, exit_orderly);
    EXPECT_EQ(read_file(dir / "temp.xm"), "ABABABA");
}

// temp.xm belongs in the working folder, not beside the packed file.
TEST(unpack_files, packed_file_by_any_name)
{
    scratch_dir dir;
    fs::create_directory(dir / "sub");
    write_file(dir / "sub" / "music.lzw", worked_example);
    run_result r = run({tool("lzwunpack"), "sub/music.lzw"}, {.cwd = dir.path()});
    EXPECT_EQ(r.exit_code, exit_orderly);
    EXPECT_EQ(read_file(dir / "temp.xm"), "ABABABA");
    EXPECT_FALSE(fs::exists(dir / "sub" / "temp.xm"));
}

// What stands at variv.dat and temp.xm, and another unpacker in the folder:
// refused at once, with the code and line of its own, and a temp.xm that is
// not this run's left as it was.
struct folder_case {
    // `err` is only searched for in the line, so a case may give just a part of it. With
    // temp_xm_is_a_folder set, temp_xm_after is not looked at.
    const char* name;
    std::function<void(const fs::path& dir)> set_up;
    int exit_code;
    std::string err;                           // the line holds this
    std::optional<std::string> temp_xm_after;  // temp.xm afterwards, or none
    bool temp_xm_is_a_folder = false;          // instead: the folder at temp.xm is still there
};

void PrintTo(const folder_case& c, std::ostream* os) { *os << c.name; }

class unpack_folder : public testing::TestWithParam<folder_case> {};

// Holds the folder as a running show does, for as long as the test runs.
struct folder_holder {
    // A flock lock belongs to the open file description, so an unpacker that opens the folder
    // itself meets it even as a child of this process. The object must not be copied, or the
    // descriptor would be closed twice; the test builds it in place with emplace.
    int fd = -1;
    explicit folder_holder(const fs::path& dir) : fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY))
    {
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    }
    ~folder_holder() { close(fd); }
};

TEST_P(unpack_folder, refused_with_its_own_code)
{
    const folder_case& c = GetParam();
    scratch_dir dir;
    c.set_up(dir.path());
    // Declared outside the `if`, so that the lock lasts through the run and the checks.
    std::optional<folder_holder> holder;
    if (c.exit_code == exit_folder_busy)
        holder.emplace(dir.path());

    run_result r = run({tool("lzwunpack"), "variv.dat"}, {.cwd = dir.path()});

    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    // rfind from position 0 can match only at the start, and the count of newlines below then
    // holds stderr to a single line.
    EXPECT_EQ(r.err.rfind("--[ ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    if (c.temp_xm_is_a_folder)
        EXPECT_TRUE(fs::is_directory(dir / "temp.xm"));
    else
        EXPECT_EQ(read_file(dir / "temp.xm"), c.temp_xm_after);
}

// The newline is part of the text, so a match also shows that nothing follows the reason on its
// line.
std::string reason(int error) { return std::string(": ") + std::strerror(error) + "\n"; }

// Opening a FIFO that has no writer can block, and /dev/zero never ends, so both must be refused
// by their type before any decoding. Where temp.xm or the lock is what is tested, the packed file
// is a good one, so that nothing else can cause the refusal.
INSTANTIATE_TEST_SUITE_P(
    cases, unpack_folder,
    testing::Values(
        folder_case{"fifo_at_variv_dat",
                    [](const fs::path& d) { ASSERT_EQ(mkfifo((d / "variv.dat").c_str(), 0644), 0); },
                    exit_packed_unreadable, "Cannot read variv.dat: it is a FIFO", std::nullopt},
        folder_case{"device_at_variv_dat",
                    [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "variv.dat"); },
                    exit_packed_unreadable, "Cannot read variv.dat: it is not a plain file", std::nullopt},
        folder_case{"missing_variv_dat", [](const fs::path&) {}, exit_packed_unreadable,
                    "Cannot open variv.dat" + reason(ENOENT), std::nullopt},
        folder_case{"folder_at_variv_dat_is_no_empty_module",
                    [](const fs::path& d) { fs::create_directory(d / "variv.dat"); }, exit_packed_unreadable,
                    "Cannot read variv.dat" + reason(EISDIR), std::nullopt},
        folder_case{"folder_at_temp_xm_cannot_be_created",
                    [](const fs::path& d) {
                        fs::create_directory(d / "temp.xm");
                        write_file(d / "variv.dat", worked_example);
                    },
                    exit_module_unwritable, "Cannot create temp.xm" + reason(EISDIR), std::nullopt, true},
        folder_case{"missing_variv_dat_leaves_an_old_temp_xm",
                    [](const fs::path& d) { write_file(d / "temp.xm", "old"); }, exit_packed_unreadable,
                    "Cannot open variv.dat", "old"},
        folder_case{"folder_held_by_another_show",
                    [](const fs::path& d) {
                        // Without the lock this stream would decode and overwrite temp.xm, so the
                        // old text surviving shows that the refusal came first.
                        write_file(d / "variv.dat", worked_example);
                        write_file(d / "temp.xm", "the other show's music");
                    },
                    exit_folder_busy, "Another show", "the other show's music"},
        // 37 blocks of 7,370,880 bytes: one block past 256 MiB.
        folder_case{"module_past_its_bound",
                    [](const fs::path& d) { write_file(d / "variv.dat", repeated_blocks(37)); },
                    exit_module_too_large, "256 MiB", std::nullopt}),
    [](const testing::TestParamInfo<folder_case>& i) { return std::string(i.param.name); });

// Exactly at the bound is no failure: 36 blocks and the rest of 256 MiB.
TEST(unpack_files, module_of_exactly_its_bound)
{
    scratch_dir dir;
    // 36 blocks give 265,351,680 bytes, which leaves 3,083,776 up to 256 MiB. The subtraction is
    // unsigned, so the bound must not be below 36 blocks.
    const unsigned long long rest = module_size_bound - 36 * repeated_block_bytes;
    stream_builder s;
    for (unsigned i = 0; i < 36; i++)
        s.clear().repeated_block('q', 3839);
    // The rest as literals, in blocks of 3839 codes.
    for (unsigned long long left = rest; left > 0;) {
        // The first clear code here closes the last repeated block. Each literal gives one byte,
        // so the length can be met exactly: 803 full blocks and one of 1059 codes. A block with
        // more than 3839 would run past the table.
        s.clear();
        const unsigned long long n = std::min<unsigned long long>(left, 3839);
        for (unsigned long long i = 0; i < n; i++)
            s.data('r');
        left -= n;
    }
    write_file(dir / "variv.dat", s.end().bytes());
    run_result r = run({tool("lzwunpack"), "variv.dat"}, {.cwd = dir.path()});
    EXPECT_EQ(r.exit_code, exit_orderly) << r.err;
    EXPECT_EQ(fs::file_size(dir / "temp.xm"), module_size_bound);
}

}  // namespace
