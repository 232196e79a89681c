// lzwpack [--block N] IN OUT: packs any file into the show's packed music
// format. --block N closes every block after N data codes (1 to 3839) instead
// of at the full 3839, which makes streams with many clear codes for tests.

#include "lzw_pack.h"
#include "tool_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

int usage()
{
    tool_io::error("lzwpack", "usage: lzwpack [--block N] IN OUT");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned block = lzw::max_block_codes;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--block" && i + 1 < argc) {
            std::string n = argv[++i];
            char* end = nullptr;
            unsigned long v = std::strtoul(n.c_str(), &end, 10);
            if (n.empty() || *end != '\0' || v < 1 || v > lzw::max_block_codes) {
                tool_io::error("lzwpack", "--block takes 1 to %u data codes, not %s", lzw::max_block_codes,
                               n.c_str());
                return 2;
            }
            block = static_cast<unsigned>(v);
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2)
        return usage();

    std::ifstream in(files[0], std::ios::binary);
    if (!in) {
        tool_io::error("lzwpack", "cannot open %s: %s", files[0].c_str(), std::strerror(errno));
        return 1;
    }
    std::vector<uint8_t> data;
    std::vector<char> chunk(1 << 16);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        data.insert(data.end(), chunk.begin(), chunk.begin() + in.gcount());
    }
    if (in.bad()) {
        tool_io::error("lzwpack", "cannot read %s", files[0].c_str());
        return 1;
    }

    std::vector<uint8_t> packed = lzw::pack(data, block);

    std::string why;
    if (!tool_io::write_whole(files[1], packed, why)) {
        tool_io::error("lzwpack", "%s", why.c_str());
        return 1;
    }
    return 0;
}
