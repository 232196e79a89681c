/*
 * Writes indexed pictures as PNG files, either one picture through its palette or all bitmaps of
 * the catalogue on one sheet. The sheet is made in two passes: the first stacks the pictures into
 * columns to find their places and the total height, the second draws labels, half-size pictures
 * and palette strips on a canvas of that size. Both functions end in write_png(), whose result and
 * error text go back to the caller.
 */
#include "sheet.h"

#include <array>

#include "catalogue.h"
#include "png.h"

namespace pictures {
namespace {

// Spreads 0 to 63 over 0 to 255, rounding down: 63 gives 255 and 32 gives 129. The product is
// computed as int, so it does not overflow.
uint8_t eight_bit(uint8_t v6) { return uint8_t(v6 * 255 / 63); }

}  // namespace

bool write_picture_png(const std::string& path, const indexed& pic, const palette& pal, std::string& why)
{
    std::vector<uint8_t> rgb;
    rgb.reserve(pic.px.size() * 3);
    for (uint8_t i : pic.px) {
        rgb.push_back(eight_bit(pal[i].r));
        rgb.push_back(eight_bit(pal[i].g));
        rgb.push_back(eight_bit(pal[i].b));
    }
    return write_png(path, pic.w, pic.h, rgb, why);
}

bool write_contact_sheet(const std::string& path, const picture_set& set, fonts& f, std::string& why)
{
    // Four columns; each picture goes into the shortest one.
    constexpr int columns = 4, cell = 336, label = 22, gap = 12;
    struct place {
        std::string name;
        int x, y;
    };
    std::array<int, columns> height{};
    height.fill(gap);
    std::vector<place> places;
    for (const auto& e : catalogue::entries()) {
        if (e.type != catalogue::kind::bitmap)
            continue;
        int col = 0;
        // The strict comparison gives ties to the leftmost column.
        for (int c = 1; c < columns; ++c)
            if (height[size_t(c)] < height[size_t(col)])
                col = c;
        places.push_back({std::string(e.name), gap + col * (cell + gap), height[size_t(col)]});
        // Reserves half the height listed in the catalogue, while copy() goes by the picture's own
        // size, so the two must agree or pictures would overlap.
        height[size_t(col)] += label + e.height / 2 + gap;
    }
    int w = gap + columns * (cell + gap), h = 0;
    for (int v : height)
        h = std::max(h, v);
    // The palettes, as strips of 256 colours, below the pictures.
    int strip_y = h;
    h += int(set.palettes.size()) * 26 + gap;

    canvas sheet(w, h);
    sheet.fill([](float, float) { return hex(0x303030); });
    text_style plain;
    plain.shadow_alpha = 0;
    plain.top = plain.bottom = hex(0xe0e0e0);
    auto copy = [&](const indexed& pic, const palette& pal, int x0, int y0) {
        // Averages each 2 by 2 square as colours, since palette indices cannot be averaged. The
        // bits of k give the offsets within the square, and an odd last row or column is left out.
        for (int y = 0; y + 1 < pic.h; y += 2)
            for (int x = 0; x + 1 < pic.w; x += 2) {
                rgb sum;
                for (int k = 0; k < 4; ++k)
                    sum = sum + to_rgb(pal[pic.at(x + (k & 1), y + (k >> 1))]);
                sheet.at(x0 + x / 2, y0 + y / 2) = sum * 0.25f;
            }
    };
    for (const place& p : places) {
        const auto& e = catalogue::entries()[size_t(*catalogue::number_of(p.name))];
        write(sheet, f, "DejaVuSans.ttf", 13,
              p.name + "  under " + std::string(e.shown_under) + "  " + std::to_string(e.width) + "x" +
                  std::to_string(e.height),
              p.x, p.y + 15, align::left, plain);
        copy(set.bitmaps.at(p.name), set.palettes.at(std::string(e.shown_under)), p.x, p.y + label);
    }
    int y = strip_y;
    for (const auto& [name, pal] : set.palettes) {
        write(sheet, f, "DejaVuSans.ttf", 13, name, gap, y + 16, align::left, plain);
        for (int i = 0; i < 256; ++i)
            for (int k = 0; k < 4; ++k)
                for (int j = 0; j < 20; ++j)
                    sheet.at(140 + i * 4 + k, y + j) = to_rgb(pal[size_t(i)]);
        y += 26;
    }
    std::vector<uint8_t> rgb8;
    rgb8.reserve(sheet.px.size() * 3);
    // Clamping comes first, so the rounded value fits a byte.
    for (const rgb& c : sheet.px)
        for (float v : {c.r, c.g, c.b})
            rgb8.push_back(uint8_t(std::lround(clamp01(v) * 255)));
    return write_png(path, w, h, rgb8, why);
}

}  // namespace pictures
