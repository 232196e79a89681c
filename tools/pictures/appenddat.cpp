// appenddat: writes PROGRAM followed by DATAFILE's contents in the layout of
// a datafile appended to an executable, which Allegro's load_datafile("#")
// reads back.
//
//   appenddat PROGRAM DATAFILE OUT
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "datafile.h"
#include "tool_io.h"

static bool slurp(const char* path, std::vector<uint8_t>& out)
{
    std::ifstream f(path, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(f), {});
    return bool(f) || f.eof();
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        tool_io::error("appenddat", "usage: appenddat PROGRAM DATAFILE OUT");
        return 2;
    }
    std::vector<uint8_t> program, dat;
    if (!slurp(argv[1], program) || program.empty()) {
        tool_io::error("appenddat", "cannot read %s", argv[1]);
        return 1;
    }
    // Only an uncompressed datafile can go in as it is.
    if (!slurp(argv[2], dat) || dat.size() < 12 || std::string(dat.begin(), dat.begin() + 8) != "slh.ALL.") {
        tool_io::error("appenddat", "%s is not an uncompressed Allegro datafile", argv[2]);
        return 1;
    }
    auto block = pictures::appended_block(std::vector<uint8_t>(dat.begin() + 4, dat.end()));
    program.insert(program.end(), block.begin(), block.end());
    std::string why;
    if (!tool_io::write_whole(argv[3], program, why, true)) {
        tool_io::error("appenddat", "%s", why.c_str());
        return 1;
    }
    return 0;
}
