/*
 * Builds the finished set one palette at a time, together with the bitmaps shown under it. A
 * palette from the user is kept and the painted pictures are mapped onto it; otherwise colours are
 * chosen from the painted scenes first and the pictures reduced to them. The two flash palettes
 * come last, because they are derived from PALKUVA9.
 */
#include "picture_set.h"

#include "catalogue.h"

namespace pictures {
namespace {

// A group of pictures and the slice of palette entries they alone may use, from `first` to `first
// + count - 1`.
struct range {
    std::vector<std::string> members;
    int first, count;
};

// Colour 0 stays black in every palette: cleared screens and borders are black.
// The flash pictures get ranges of their own in PALKUVA9, so that the three
// frames of a flash can differ as much as they like.
std::vector<range> ranges_of(const std::string& pal, const std::vector<std::string>& members)
{
    // The slices are 1..127, 128..191 and 192..255: they meet without overlapping and leave entry
    // 0 alone.
    if (pal == "PALKUVA9")
        return {{{"BGR", "KUVA9", "TEXT01", "TEXT02", "TEXT03"}, 1, 127},
                {{"KUVA9B"}, 128, 64},
                {{"KUVA9C"}, 192, 64}};
    return {{members, 1, 255}};
}

constexpr float dither = 1.6f;

// The unused flash palettes: PALKUVA9 lifted towards white, all but colour 0.
palette lifted(const palette& p, int num, int den)
{
    palette out{};
    // Adds a fraction of the distance to 63, rounded down: 30 at 1/3 becomes 30 + 11 = 41, and at
    // 3/4 it becomes 30 + 24 = 54. The result cannot pass 63.
    for (size_t i = 1; i < 256; ++i)
        out[i] = {uint8_t(p[i].r + (63 - p[i].r) * num / den), uint8_t(p[i].g + (63 - p[i].g) * num / den),
                  uint8_t(p[i].b + (63 - p[i].b) * num / den)};
    return out;
}

}  // namespace

picture_set reduce_scenes(const std::map<std::string, canvas>& painted, const user_pictures& user)
{
    picture_set set;
    for (const auto& e : catalogue::entries()) {
        if (e.type != catalogue::kind::palette || e.name == "PALKUVA9B" || e.name == "PALKUVA9C")
            continue;
        std::string pal(e.name);
        std::vector<std::string> members;
        for (const auto& b : catalogue::entries())
            if (b.type == catalogue::kind::bitmap && b.shown_under == e.name)
                members.emplace_back(b.name);

        auto given = user.palettes.find(pal);
        if (given != user.palettes.end()) {
            set.palettes[pal] = given->second;
            for (const auto& m : members) {
                auto ub = user.bitmaps.find(m);
                set.bitmaps[m] = ub != user.bitmaps.end()
                    ? ub->second
                    : reduce(painted.at(m), given->second, 1, 255, dither);
            }
            continue;
        }
        // Starts all black, and the ranges never touch entry 0. User bitmaps are not looked up on
        // this path, because the loader supplies a palette along with each bitmap it accepts
        // unless a palette file was named.
        palette p{};
        for (const range& r : ranges_of(pal, members)) {
            std::vector<const canvas*> pics;
            for (const auto& m : r.members)
                pics.push_back(&painted.at(m));
            choose_colours(p, r.first, r.count, pics);
        }
        for (const range& r : ranges_of(pal, members))
            for (const auto& m : r.members)
                set.bitmaps[m] = reduce(painted.at(m), p, r.first, r.count, dither);
        set.palettes[pal] = p;
    }
    // Must follow the loop, since `at` throws until PALKUVA9 is in the set. If the user gave
    // PALKUVA9, the lift starts from that one.
    for (auto [name, num, den] : {std::tuple{"PALKUVA9B", 1, 3}, std::tuple{"PALKUVA9C", 3, 4}}) {
        auto given = user.palettes.find(name);
        set.palettes[name] =
            given != user.palettes.end() ? given->second : lifted(set.palettes.at("PALKUVA9"), num, den);
    }
    return set;
}

}  // namespace pictures
