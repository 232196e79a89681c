// Pictures are painted in floating-point RGB first and only then reduced to
// 256 colours, so that every scene can use gradients, glows and soft text
// without thinking about palette indices.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace pictures {

struct rgb {
    float r = 0, g = 0, b = 0;
};

inline rgb operator+(rgb a, rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline rgb operator*(rgb a, float k) { return {a.r * k, a.g * k, a.b * k}; }
inline rgb mix(rgb a, rgb b, float t) { return a * (1 - t) + b * t; }
inline rgb hex(uint32_t v)
{
    return {float((v >> 16) & 255) / 255.f, float((v >> 8) & 255) / 255.f, float(v & 255) / 255.f};
}
inline float clamp01(float v) { return std::clamp(v, 0.f, 1.f); }
inline float smooth(float e0, float e1, float x)
{
    float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}
inline float luma(rgb c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

// A colour ramp through evenly spaced stops, t in 0..1.
rgb ramp(std::initializer_list<rgb> stops, float t);

// A picture being painted. ox, oy is where it lands on the screen: the
// dither pattern follows screen coordinates, so that a caption cut from a
// bar reduces to exactly the bar's pixels wherever it has no text.
struct canvas {
    int w = 0, h = 0, ox = 0, oy = 0;
    std::vector<rgb> px;
    std::vector<float> weight;  // how much each pixel counts when the palette is chosen

    canvas() = default;
    canvas(int width, int height, int x0 = 0, int y0 = 0)
        : w(width), h(height), ox(x0), oy(y0), px(size_t(width) * size_t(height)), weight(px.size(), 1.f)
    {}

    rgb& at(int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)]; }
    const rgb& at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }

    // Paint every pixel from its screen coordinates.
    template <class F> void fill(F f)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                at(x, y) = f(float(x + ox), float(y + oy));
    }
    // Blend f's colour over each pixel with the coverage f gives.
    template <class F> void blend(F f)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                rgb c;
                float a = f(float(x + ox), float(y + oy), c);
                if (a > 0)
                    at(x, y) = mix(at(x, y), c, clamp01(a));
            }
    }

    // The part at (x, y) of size cw x ch, keeping its screen place.
    canvas crop(int x, int y, int cw, int ch) const;
};

// Small deterministic random numbers: the same stars on every build.
struct rng {
    uint64_t s;
    explicit rng(uint64_t seed) : s(seed) {}
    uint64_t next()
    {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    float uniform() { return float(next() >> 40) / float(1 << 24); }
};

// Smooth value noise and its sum over octaves, both about 0..1.
float noise2(float x, float y, uint32_t seed);
float fbm(float x, float y, uint32_t seed, int octaves = 5);

// A soft round spot of light added to the canvas.
void glow(canvas& c, float cx, float cy, float radius, rgb colour, float strength);
// Scattered stars above the line y < limit (screen coordinates).
void stars(canvas& c, uint64_t seed, int count, float limit, float brightness);

}  // namespace pictures
