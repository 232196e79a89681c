// The one walk over a datafile block appended to a program: the check in
// front of Allegro's loader and the show's own reader both take it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// An object of the block, read as far as its header.
struct datafile_object {
    std::vector<std::pair<int, std::string>> props;  // each property's type and text
    int type = 0;
    uint64_t data = 0;  // where its bytes begin in the file
    uint32_t size = 0;
    int bits = 0, w = 0, h = 0;  // a picture's header (the first 6 bytes of a "BMP ")
};

// The length of the block that ends the open file f when it ends with
// "slh+" and a length that frames an uncompressed chunk ("ALL.", a count and
// exactly that many whole objects), else 0. With `objects`, those objects
// too (std::bad_alloc where there is no room for them).
long walk_appended_datafile(FILE* f, std::vector<datafile_object>* objects);
