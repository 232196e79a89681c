// The show datafile, written the way Allegro's grabber writes one: objects
// of properties, a type and data, all integers big-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture_set.h"

namespace pictures {

struct property {
    std::string id, text;
};

struct object {
    std::string type;  // "BMP ", "PAL " or "info"
    std::vector<property> props;
    std::vector<uint8_t> data;
};

// The 48 objects of the catalogue, with their properties.
std::vector<object> show_objects(const picture_set& set);

// "ALL.", the count and the objects: what lies inside the appended chunk.
std::vector<uint8_t> datafile_chunk(const std::vector<object>& objects);

// A standalone datafile as Allegro writes it, uncompressed: "slh." + chunk.
std::vector<uint8_t> datafile_file(const std::vector<uint8_t>& chunk);

// What is appended to a program: both chunk sizes, the chunk, "slh+" and the
// length of all of it.
std::vector<uint8_t> appended_block(const std::vector<uint8_t>& chunk);

}  // namespace pictures
