// A reader of the show datafile's bytes for the tests, written apart from
// the writer so that the two can catch each other out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace dattest {

using test_support::read_file;

uint32_t be32(const std::string& s, size_t at);
uint16_t be16(const std::string& s, size_t at);

struct object {
    std::vector<std::pair<std::string, std::string>> props;  // id, text, as stored
    std::string type;
    uint32_t stored = 0, size = 0;
    size_t data = 0;  // offset of the data in the bytes parsed
    std::string name() const;
};

// Parses "ALL.", the count and the objects from `at`; throws on anything
// malformed. `end` receives the offset just past the last object.
std::vector<object> parse(const std::string& bytes, size_t at, size_t* end = nullptr);

struct bitmap {
    int depth = 0, w = 0, h = 0;
    std::string px;
    uint8_t at(int x, int y) const { return uint8_t(px[size_t(y) * size_t(w) + size_t(x)]); }
};
struct colour {
    int r, g, b, filler;
};

bitmap bitmap_of(const std::string& bytes, const object& o);
std::vector<colour> palette_of(const std::string& bytes, const object& o);

// FNV-1a, to compare picture data across processes.
uint64_t fnv(const void* p, size_t n, uint64_t h = 1469598103934665603ull);

}  // namespace dattest
