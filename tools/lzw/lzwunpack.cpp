// lzwunpack PACKED: runs the show's own unpacker on PACKED and leaves temp.xm
// in the working folder, ending with the show's exit codes (0 on success,
// 3 to 7, 13 and 14 on the unpacker's failures).

#include "unpack.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "--[ Usage: lzwunpack PACKED\n");
        return 2;
    }
    unpack_music(argv[1]);
    return 0;
}
