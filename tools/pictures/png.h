// A small PNG writer (8-bit RGB, zlib) for the contact sheet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pictures {

// Written whole or not at all; false with the reason in `why`.
bool write_png(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb, std::string& why);

}  // namespace pictures
