// The show datafile's catalogue: every object in stored order, with the size
// and kind the cue timeline relies on and the palette each picture is seen
// under. The datafile writer, the picture generator and the tests share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace catalogue {

enum class kind : uint8_t {
    bitmap,
    palette,
    info
};

struct entry {
    std::string_view name;
    kind type;
    int width, height;             // bitmaps only
    std::string_view shown_under;  // bitmaps only: the palette's name
};

std::span<const entry> entries();  // all 48, in stored order

// Stored order number of a name, if the catalogue has it.
std::optional<int> number_of(std::string_view name);

// Bytes of an object's data: 6 + w*h for a bitmap, 1024 for a palette, 32
// for the grabber's information object.
uint32_t data_size(const entry& e);

constexpr int object_count = 48;

}  // namespace catalogue
