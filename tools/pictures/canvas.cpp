/*
 * Helpers for painting on a floating-point canvas: colour ramps, cropping, repeatable noise, and
 * light added as glows and stars. glow() and stars() work in screen coordinates through ox and oy,
 * so a cropped canvas receives the same light as that part of the whole picture. Added light is
 * not clamped here, so channels can pass 1.
 */
#include "canvas.h"

namespace pictures {

rgb ramp(std::initializer_list<rgb> stops, float t)
{
    const rgb* s = stops.begin();
    size_t n = stops.size();
    if (n == 1)
        return s[0];
    float f = clamp01(t) * float(n - 1);
    // Holding i at n - 2 keeps s[i + 1] in range at t = 1: three stops give f = 2, i = 1 and
    // fraction 1, the last stop. At least one stop is required.
    size_t i = std::min(size_t(f), n - 2);
    return mix(s[i], s[i + 1], f - float(i));
}

// The rectangle must lie inside this canvas, as nothing is clipped. Origins add up, so a crop of a
// crop still knows its screen place.
canvas canvas::crop(int x, int y, int cw, int ch) const
{
    canvas out(cw, ch, ox + x, oy + y);
    for (int j = 0; j < ch; ++j)
        for (int i = 0; i < cw; ++i) {
            out.at(i, j) = at(x + i, y + j);
            out.weight[size_t(j) * size_t(cw) + size_t(i)] =
                weight[size_t(y + j) * size_t(w) + size_t(x + i)];
        }
    return out;
}

static float lattice(int x, int y, uint32_t seed)
{
    // Unsigned arithmetic wraps, so negative coordinates hash just as repeatably.
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return float(h & 0xffffff) / float(0xffffff);
}

float noise2(float x, float y, uint32_t seed)
{
    // floor, not a plain cast, keeps cells even below zero: -0.5 falls in cell -1 at fraction 0.5.
    float fx = std::floor(x), fy = std::floor(y);
    int ix = int(fx), iy = int(fy);
    float tx = x - fx, ty = y - fy;
    // The curve is flat at both ends, so neighbouring cells meet without a crease.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    float a = lattice(ix, iy, seed), b = lattice(ix + 1, iy, seed);
    float c = lattice(ix, iy + 1, seed), d = lattice(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

float fbm(float x, float y, uint32_t seed, int octaves)
{
    float sum = 0, amp = 0.5f, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * noise2(x, y, seed + uint32_t(o) * 101u);
        norm += amp;
        x *= 2.03f;
        y *= 2.03f;
        amp *= 0.5f;
    }
    // Dividing by the summed weights restores the range: two octaves weigh 0.5 + 0.25 = 0.75. It
    // needs at least one octave.
    return sum / norm;
}

void glow(canvas& c, float cx, float cy, float radius, rgb colour, float strength)
{
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            float dx = float(x + c.ox) - cx, dy = float(y + c.oy) - cy;
            float d2 = (dx * dx + dy * dy) / (radius * radius);
            // The radius is no hard edge: at that distance exp(-2.5), about 8% of the strength,
            // remains.
            float k = strength * std::exp(-d2 * 2.5f);
            if (k > 0.002f)
                c.at(x, y) = c.at(x, y) + colour * k;
        }
}

void stars(canvas& c, uint64_t seed, int count, float limit, float brightness)
{
    rng r(seed);
    for (int i = 0; i < count; ++i) {
        // Each star draws its random numbers before any test against the canvas, so a crop does
        // not shift the sequence. Adding or reordering draws moves the stars.
        float sx = r.uniform() * 640.f, sy = r.uniform() * limit;
        // Multiplying two draws favours dim stars; the factor runs from 0.25 up to 1.
        float b = brightness * (0.25f + 0.75f * r.uniform() * r.uniform());
        bool big = r.uniform() < 0.06f;
        int x = int(sx) - c.ox, y = int(sy) - c.oy;
        rgb tint = mix(hex(0xffffff), r.uniform() < 0.5f ? hex(0xaac8ff) : hex(0xffe0b0), 0.4f);
        auto add = [&](int px, int py, float k) {
            // Checked per pixel, so a star just outside can still reach in with its arms.
            if (c.inside(px, py))
                c.at(px, py) = c.at(px, py) + tint * (b * k);
        };
        add(x, y, 1.f);
        if (big) {
            add(x - 1, y, 0.45f);
            add(x + 1, y, 0.45f);
            add(x, y - 1, 0.45f);
            add(x, y + 1, 0.45f);
            add(x - 2, y, 0.15f);
            add(x + 2, y, 0.15f);
            add(x, y - 2, 0.15f);
            add(x, y + 2, 0.15f);
        }
    }
}

}  // namespace pictures
