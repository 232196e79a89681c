// From painted RGB to 8-bit pictures: a palette is chosen for all pictures
// that are shown under it together (median cut, refined by a few rounds of
// k-means), then each picture is mapped to its range of that palette with an
// ordered dither that follows screen coordinates.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "canvas.h"

namespace pictures {

struct colour6 {
    uint8_t r = 0, g = 0, b = 0;  // 0..63, as in Allegro's PALETTE
    bool operator==(const colour6&) const = default;
};
using palette = std::array<colour6, 256>;

struct indexed {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    uint8_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

// Fills entries first .. first+count-1 with colours fitted to the pictures.
void choose_colours(palette& pal, int first, int count, const std::vector<const canvas*>& pictures);

// Maps a picture to the palette entries first .. first+count-1. `dither` is
// the ordered dither's swing in 6-bit steps (0: plain nearest colour).
indexed reduce(const canvas& c, const palette& pal, int first, int count, float dither);

// Maps an 8-bit picture drawn for one palette onto another by nearest colour.
indexed remap(const indexed& pic, const palette& from, const palette& to);

rgb to_rgb(colour6 c);

}  // namespace pictures
