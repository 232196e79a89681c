// What the screen shows at a scan-out: its pixels and the palette in force.
#pragma once

#include <cstdint>

// 640 x 480 colour indices and 256 x 3 bytes of 8-bit red, green and blue.
void capture_screen(uint8_t* pixels, uint8_t* palette_rgb);
