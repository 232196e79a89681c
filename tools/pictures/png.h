// A small PNG writer (8-bit RGB, zlib) for the contact sheet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pictures {

bool write_png(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb);

}  // namespace pictures
