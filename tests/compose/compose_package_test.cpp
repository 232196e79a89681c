// The build's variv.dat is the composed module, packed: the show's own
// unpacker, run alone, gives back exactly the module's bytes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> slurp(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(compose_package, variv_dat_unpacks_to_the_composed_module)
{
    const fs::path packed = fs::path(SHOW_RUN_DIR) / "variv.dat";
    const fs::path module = fs::path(SHOW_BINARY_DIR) / "music" / "show.xm";
    const fs::path unpacker = fs::path(SHOW_TOOLS_DIR) / "lzwunpack";
    ASSERT_TRUE(fs::exists(packed)) << packed;
    ASSERT_TRUE(fs::exists(unpacker)) << unpacker;

    std::string tmpl = (fs::temp_directory_path() / "compose-pack-XXXXXX").string();
    const fs::path dir = mkdtemp(tmpl.data());
    fs::copy_file(packed, dir / "variv.dat");
    const std::string cmd = "cd '" + dir.string() + "' && '" + unpacker.string() + "' variv.dat";
    const int status = std::system(cmd.c_str());
    const std::vector<uint8_t> unpacked = slurp(dir / "temp.xm");
    fs::remove_all(dir);

    ASSERT_TRUE(WIFEXITED(status)) << cmd;
    EXPECT_EQ(WEXITSTATUS(status), 0) << cmd;
    const std::vector<uint8_t> expected = slurp(module);
    ASSERT_GT(expected.size(), 10000u);
    EXPECT_EQ(unpacked.size(), expected.size());
    EXPECT_TRUE(unpacked == expected);
    std::printf("module %zu bytes, packed %ju bytes\n", expected.size(), uintmax_t(fs::file_size(packed)));
}
