// The build's variv.dat is the composed module, packed: the show's own
// unpacker, run alone, gives back exactly the module's bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

TEST(compose_package, variv_dat_unpacks_to_the_composed_module)
{
    const fs::path packed = fs::path(SHOW_RUN_DIR) / "variv.dat";
    const fs::path module = fs::path(SHOW_BINARY_DIR) / "music" / "show.xm";
    const fs::path unpacker = fs::path(SHOW_TOOLS_DIR) / "lzwunpack";
    // Both files are asserted first, so a missing one is reported by its path before the copy or
    // the run is tried.
    ASSERT_TRUE(fs::exists(packed)) << packed;
    ASSERT_TRUE(fs::exists(unpacker)) << unpacker;

    test_support::scratch_dir dir{"compose-pack"};
    // The unpacker is given a bare file name and its result is picked up as temp.xm in the same
    // directory. Working on a copy in the scratch directory keeps that output away from the show's
    // run directory.
    fs::copy_file(packed, dir / "variv.dat");
    const test_support::run_result r =
        test_support::run({unpacker.string(), "variv.dat"}, {.cwd = dir.path()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<uint8_t> unpacked = test_support::read_file_bytes(dir / "temp.xm");
    const std::vector<uint8_t> expected = test_support::read_file_bytes(module);
    ASSERT_GT(expected.size(), 10000u);
    // The sizes are compared on their own so that a failure shows both numbers.
    EXPECT_EQ(unpacked.size(), expected.size());
    EXPECT_TRUE(unpacked == expected);
    std::printf("module %zu bytes, packed %ju bytes\n", expected.size(), uintmax_t(fs::file_size(packed)));
}
