// The finished 8-bit pictures and palettes of the datafile, by name, and how
// they are made: from the painted scenes, from a folder of the user's own
// pictures, or from both.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "canvas.h"
#include "quantize.h"

namespace pictures {

struct picture_set {
    std::map<std::string, indexed> bitmaps;
    std::map<std::string, palette> palettes;
};

// What a folder of the user's pictures gave; `source` names the file each
// object came from, for the build's messages.
struct user_pictures {
    std::map<std::string, indexed> bitmaps;
    std::map<std::string, palette> palettes;
    std::map<std::string, std::string> source;
};

// Reduces the painted scenes to 256 colours. A palette the user gave is used
// as it is, and the generated pictures shown under it are mapped onto it.
picture_set reduce_scenes(const std::map<std::string, canvas>& painted, const user_pictures& user);

// Reads NAME.bmp / .pcx / .tga / .lbm for every catalogue name from `dir`.
// Every bad file adds one line to `errors`; files of no catalogue name add a
// line to `notes`.
user_pictures load_user_pictures(const std::string& dir, std::vector<std::string>& errors,
                                 std::vector<std::string>& notes);

}  // namespace pictures
