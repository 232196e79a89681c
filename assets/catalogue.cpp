/*
 * Keeps the show's objects in one compile-time table and answers questions about them from it. A
 * row's index is the object's stored number, so number_of turns a name into a position that
 * entries() can be indexed with, and data_size works out a row's byte count from its kind and
 * dimensions. Nothing here changes at run time, so calls may come in any order.
 */
#include "catalogue.h"

namespace catalogue {
namespace {

constexpr kind B = kind::bitmap;
constexpr kind P = kind::palette;

// Bitmaps and palettes in ASCII order of their names, the information object last.
constexpr entry table[] = {
    {"BGR", B, 640, 80, "PALKUVA9"},
    {"CRED00", B, 640, 400, "PALCRED"},
    {"CRED01", B, 640, 80, "PALCRED"},
    {"CRED02", B, 640, 80, "PALCRED"},
    {"CRED03", B, 640, 80, "PALCRED"},
    {"CRED04", B, 640, 80, "PALCRED"},
    {"CRED05", B, 640, 80, "PALCRED"},
    {"CRED06", B, 640, 80, "PALCRED"},
    {"DEMOLOGO", B, 640, 480, "PALDEMOL"},
    {"HIPPI00", B, 640, 400, "PALHIPPI"},
    {"HIPPI000", B, 640, 400, "PALHIPPI2"},
    {"HIPPI01", B, 640, 80, "PALHIPPI"},
    {"HIPPI02", B, 640, 80, "PALHIPPI"},
    {"HIPPI03", B, 640, 80, "PALHIPPI"},
    {"HIPPI04", B, 640, 80, "PALHIPPI"},
    {"HIPPI05", B, 640, 80, "PALHIPPI2"},
    {"HIPPI06", B, 640, 80, "PALHIPPI2"},
    {"HIPPI07", B, 640, 80, "PALHIPPI2"},
    {"HIPPI08", B, 640, 80, "PALHIPPI2"},
    {"KUVA9", B, 640, 400, "PALKUVA9"},
    {"KUVA9B", B, 640, 400, "PALKUVA9"},
    {"KUVA9C", B, 640, 400, "PALKUVA9"},
    {"LOGO01", B, 640, 480, "PALLOGO01"},
    {"LOPPUKUVA", B, 640, 480, "PALLOPPUKUVA"},
    {"PALCRED", P, 0, 0, {}},
    {"PALDEMOL", P, 0, 0, {}},
    {"PALHIPPI", P, 0, 0, {}},
    {"PALHIPPI2", P, 0, 0, {}},
    {"PALKUVA9", P, 0, 0, {}},
    {"PALKUVA9B", P, 0, 0, {}},
    {"PALKUVA9C", P, 0, 0, {}},
    {"PALLOGO01", P, 0, 0, {}},
    {"PALLOPPUKUVA", P, 0, 0, {}},
    {"PALTALMOL", P, 0, 0, {}},
    {"PALTERKKUJA", P, 0, 0, {}},
    {"PALTXT01", P, 0, 0, {}},
    {"TALMOLOGO", B, 640, 480, "PALTALMOL"},
    {"TERKKUJA00", B, 640, 480, "PALTERKKUJA"},
    {"TERKKUJA01", B, 194, 325, "PALTERKKUJA"},
    {"TERKKUJA02", B, 109, 277, "PALTERKKUJA"},
    {"TEXT01", B, 400, 80, "PALKUVA9"},
    {"TEXT02", B, 400, 80, "PALKUVA9"},
    {"TEXT03", B, 400, 80, "PALKUVA9"},
    {"TXT01", B, 640, 290, "PALTXT01"},
    {"TXT02", B, 640, 180, "PALTXT01"},
    {"TXT03", B, 640, 80, "PALTXT01"},
    {"TXTTAUSTA", B, 640, 480, "PALTXT01"},
    {"GrabberInfo", kind::info, 0, 0, {}},
};
// Checks the length only. Two swapped rows would still compile, yet number_of would then disagree
// with the numbers in data.h.
static_assert(std::size(table) == object_count);

}  // namespace

std::span<const entry> entries() { return table; }

std::optional<int> number_of(std::string_view name)
{
    // A scan from the front, not a binary search: GrabberInfo stands last although its G sorts
    // before HIPPI00. The match is exact and case-sensitive, so "CRED00" gives 1 and "cred00"
    // gives nullopt.
    for (size_t i = 0; i < std::size(table); ++i)
        if (table[i].name == name)
            return int(i);
    return std::nullopt;
}

uint32_t data_size(const entry& e)
{
    switch (e.type) {
    // Six header bytes, then one byte a pixel: BGR is 6 + 640 * 80 = 51206.
    case kind::bitmap: return 6 + uint32_t(e.width) * uint32_t(e.height);
    // 256 colours of four bytes each, the size of Allegro's PALETTE.
    case kind::palette: return 1024;
    case kind::info: return 32;
    }
    return 0;
}

}  // namespace catalogue
