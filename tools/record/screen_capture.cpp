#include "screen_capture.h"

#include <allegro.h>

#include <cstring>

#include "encoder.h"

void capture_screen(uint8_t* pixels, uint8_t* palette_rgb)
{
    bmp_select(screen);
    for (int y = 0; y < screen_height; ++y) {
        const uintptr_t line = bmp_read_line(screen, y);
        std::memcpy(pixels + ptrdiff_t(y) * screen_width, reinterpret_cast<const void*>(line), screen_width);
    }
    bmp_unwrite_line(screen);
    PALETTE p;
    get_palette(p);
    // A 6-bit component to 8 bits, its top bits repeated below, as a DAC does.
    for (int i = 0; i < 256; ++i) {
        palette_rgb[3 * i] = uint8_t(p[i].r << 2 | p[i].r >> 4);
        palette_rgb[3 * i + 1] = uint8_t(p[i].g << 2 | p[i].g >> 4);
        palette_rgb[3 * i + 2] = uint8_t(p[i].b << 2 | p[i].b >> 4);
    }
}
