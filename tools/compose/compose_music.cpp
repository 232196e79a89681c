// compose_music OUT.xm: writes the show's module.
#include "score.h"
#include "xm.h"

#include <cstdio>
#include <exception>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: compose_music OUT.xm\n");
        return 2;
    }
    try {
        const std::vector<uint8_t> bytes = xm::write(score::compose());
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "compose_music: cannot write %s\n", argv[1]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "compose_music: %s\n", e.what());
        return 1;
    }
    return 0;
}
