// mksum FILE HEADER: writes HEADER with FILE's size and sum, which the
// launcher compares the installed variv.dat with before it copies it.
#include "file_sum.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: mksum FILE HEADER\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "--[ mksum: cannot read " << argv[1] << "\n";
        return 1;
    }
    file_sum sum;
    std::vector<char> buffer(1 << 16);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        sum.add(reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<std::size_t>(in.gcount()));
    std::ofstream out(argv[2]);
    out << "// Written by mksum from the variv.dat of this build.\n#pragma once\n#include \"file_sum.h\"\n"
        << "inline constexpr file_sum built_variv_sum{" << sum.size << "ull, " << sum.fnv << "ull};\n";
    out.close();
    if (!out) {
        std::cerr << "--[ mksum: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
