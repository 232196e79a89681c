// The build tools, each as the build runs it: an output that is whole or not
// there (a failed run keeps what was there before, so that make never takes
// half a file as up to date), and errors in one form.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

struct tool_case {
    const char* name;
    // The command line that writes `out`, with any input it needs made in `dir`.
    std::function<std::vector<std::string>(const scratch_dir& dir, const fs::path& out)> command;
};

void PrintTo(const tool_case& c, std::ostream* os) { *os << c.name; }

std::string tool(const char* name) { return (fs::path(SHOW_TOOLS_DIR) / name).string(); }

const tool_case tools[] = {
    {"lzwpack",
     [](const scratch_dir& dir, const fs::path& out) {
         write_file(dir / "in.bin", "ABABABA and more");
         return std::vector<std::string>{tool("lzwpack"), (dir / "in.bin").string(), out.string()};
     }},
    {"compose_music",
     [](const scratch_dir&, const fs::path& out) {
         return std::vector<std::string>{tool("compose_music"), out.string()};
     }},
    {"appenddat",
     [](const scratch_dir& dir, const fs::path& out) {
         write_file(dir / "program", "a program");
         return std::vector<std::string>{tool("appenddat"), (dir / "program").string(), SHOW_DATAFILE_PATH,
                                         out.string()};
     }},
    {"mkpictures",
     [](const scratch_dir&, const fs::path& out) {
         return std::vector<std::string>{tool("mkpictures"), "--fonts", SHOW_FONT_DIR, "--dat", out.string()};
     }},
};

fs::path part_of(const fs::path& out)
{
    fs::path p = out;
    p += ".part";
    return p;
}

// One line, in the form every build tool reports in.
void expect_one_error_line(const std::string& err, const std::string& tool_name)
{
    EXPECT_TRUE(err.starts_with("--[ " + tool_name + ": ")) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

class build_tool : public testing::TestWithParam<tool_case> {};

}  // namespace

TEST_P(build_tool, writes_its_output_whole_and_leaves_no_part_behind)
{
    scratch_dir dir;
    const fs::path out = dir / "out";
    run_result r = run(GetParam().command(dir, out));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_GT(fs::file_size(out), 0u);
    EXPECT_FALSE(fs::exists(part_of(out)));
}

TEST_P(build_tool, a_failed_write_keeps_the_old_output_and_says_so_in_one_line)
{
    scratch_dir dir;
    const fs::path out = dir / "out";
    write_file(out, "the last good output");
    // A folder with something in it where the part goes: it can be neither
    // written nor removed.
    fs::create_directories(part_of(out) / "in-the-way");
    run_result r = run(GetParam().command(dir, out));
    EXPECT_EQ(r.exit_code, 1);
    expect_one_error_line(r.err, GetParam().name);
    EXPECT_EQ(read_file(out), "the last good output");
}

TEST_P(build_tool, a_wrong_command_line_is_a_usage_error_in_the_same_form)
{
    run_result r = run({tool(GetParam().name)});
    EXPECT_EQ(r.exit_code, 2);
    expect_one_error_line(r.err, GetParam().name);
    EXPECT_NE(r.err.find("usage: " + std::string(GetParam().name)), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(tools, build_tool, testing::ValuesIn(tools),
                         [](const testing::TestParamInfo<tool_case>& i) {
                             return std::string(i.param.name);
                         });
