// appenddat: writes PROGRAM followed by DATAFILE's contents in the layout of
// a datafile appended to an executable, which Allegro's load_datafile("#")
// reads back.
//
//   appenddat PROGRAM DATAFILE OUT
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "datafile.h"

static bool slurp(const char* path, std::vector<uint8_t>& out)
{
    std::ifstream f(path, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(f), {});
    return bool(f) || f.eof();
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: appenddat PROGRAM DATAFILE OUT\n");
        return 2;
    }
    std::vector<uint8_t> program, dat;
    if (!slurp(argv[1], program) || program.empty()) {
        std::fprintf(stderr, "appenddat: cannot read %s\n", argv[1]);
        return 1;
    }
    // Only an uncompressed datafile can go in as it is.
    if (!slurp(argv[2], dat) || dat.size() < 12 || std::string(dat.begin(), dat.begin() + 8) != "slh.ALL.") {
        std::fprintf(stderr, "appenddat: %s is not an uncompressed Allegro datafile\n", argv[2]);
        return 1;
    }
    auto block = pictures::appended_block(std::vector<uint8_t>(dat.begin() + 4, dat.end()));
    std::string tmp = std::string(argv[3]) + ".part";
    {
        std::ofstream out(tmp, std::ios::binary);
        out.write(reinterpret_cast<const char*>(program.data()), std::streamsize(program.size()));
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
        if (!out) {
            std::fprintf(stderr, "appenddat: cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    chmod(tmp.c_str(), 0755);
    if (std::rename(tmp.c_str(), argv[3]) != 0) {
        std::fprintf(stderr, "appenddat: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
