/*
 * Chooses palettes for painted pictures and turns the pictures into palette indices.
 * choose_colours counts the colours on a 6-bit grid, splits them into boxes and refines the box
 * means; reduce then looks for the nearest entry in the same range, so the palette must be filled
 * first. Both steps weigh channel differences 3:4:2, and remap uses the same measure between two
 * finished palettes.
 */
#include "quantize.h"

#include <algorithm>
#include <map>

namespace pictures {
namespace {

// Rounds to the nearest step, so 0.5 gives 31.5 and then 32. Results must stay within 0..63,
// because three of them are packed into an 18-bit key.
int channel6(float v) { return std::clamp(int(std::lround(clamp01(v) * 63.f)), 0, 63); }

// One distinct colour and the summed weight of the pixels that have it.
struct sample {
    int c[3];
    double w;
};

// A half-open slice of the sample array, with its weighted spread and the channel that spreads
// most.
struct box {
    size_t begin, end;
    double sse;
    int axis;
};

// Gets the squared error from running sums as q - m * m / w. Two samples of weight 1 with red 10
// and 20 give 500 - 900 / 2 = 50, times 3 for red: 150.
void measure(const std::vector<sample>& s, box& b)
{
    double w = 0, m[3] = {0, 0, 0}, q[3] = {0, 0, 0};
    for (size_t i = b.begin; i < b.end; ++i) {
        w += s[i].w;
        for (int k = 0; k < 3; ++k) {
            m[k] += s[i].w * s[i].c[k];
            q[k] += s[i].w * s[i].c[k] * s[i].c[k];
        }
    }
    b.sse = 0;
    b.axis = 0;
    double best = -1;
    static constexpr double scale[3] = {3, 4, 2};  // the eye sees green steps best
    for (int k = 0; k < 3; ++k) {
        double var = w > 0 ? (q[k] - m[k] * m[k] / w) * scale[k] : 0;
        b.sse += var;
        if (var > best) {
            best = var;
            b.axis = k;
        }
    }
    // One colour cannot be split, and rounding could otherwise leave a tiny positive error that
    // gets it picked.
    if (b.end - b.begin < 2)
        b.sse = 0;
}

int distance(const colour6& p, int r, int g, int b)
{
    int dr = p.r - r, dg = p.g - g, db = p.b - b;
    return 3 * dr * dr + 4 * dg * dg + 2 * db * db;
}

}  // namespace

rgb to_rgb(colour6 c) { return {float(c.r) / 63.f, float(c.g) / 63.f, float(c.b) / 63.f}; }

void choose_colours(palette& pal, int first, int count, const std::vector<const canvas*>& pictures)
{
    // An ordered map, so the samples come out in the same order on each run.
    std::map<int, double> hist;
    for (const canvas* c : pictures)
        for (size_t i = 0; i < c->px.size(); ++i) {
            const rgb& p = c->px[i];
            int key = channel6(p.r) << 12 | channel6(p.g) << 6 | channel6(p.b);
            hist[key] += c->weight[i];
        }
    std::vector<sample> s;
    s.reserve(hist.size());
    for (auto& [key, w] : hist)
        s.push_back({{key >> 12, (key >> 6) & 63, key & 63}, w});

    std::vector<box> boxes{{0, s.size(), 0, 0}};
    measure(s, boxes[0]);
    // Splits the box with the largest error until there are enough. If even that box has no
    // spread, none has, and the loop ends with fewer boxes than `count`.
    while (int(boxes.size()) < count) {
        size_t pick = 0;
        for (size_t i = 1; i < boxes.size(); ++i)
            if (boxes[i].sse > boxes[pick].sse)
                pick = i;
        box b = boxes[pick];
        if (b.sse <= 0)
            break;
        int ax = b.axis;
        // Only this box's slice is reordered, so the bounds of the other boxes still hold. The
        // tie-break over all channels leaves no two samples equal, which makes the order
        // independent of the sort used.
        std::sort(s.begin() + long(b.begin), s.begin() + long(b.end), [ax](const sample& x, const sample& y) {
            if (x.c[ax] != y.c[ax])
                return x.c[ax] < y.c[ax];
            return std::tie(x.c[0], x.c[1], x.c[2]) < std::tie(y.c[0], y.c[1], y.c[2]);
        });
        double total = 0, run = 0;
        for (size_t i = b.begin; i < b.end; ++i)
            total += s[i].w;
        size_t cut = b.begin + 1;
        // Cuts after the sample that brings the weight to half: weights 1, 1, 6, 2 run 1, 2, 8 and
        // cut after the third. Stopping one short of the end keeps both halves non-empty.
        for (size_t i = b.begin; i < b.end - 1; ++i) {
            run += s[i].w;
            cut = i + 1;
            if (run >= total / 2)
                break;
        }
        box lo{b.begin, cut, 0, 0}, hi{cut, b.end, 0, 0};
        measure(s, lo);
        measure(s, hi);
        boxes[pick] = lo;
        boxes.push_back(hi);
    }

    // Weighted means of the boxes, then a few rounds of k-means.
    std::vector<std::array<double, 3>> centre(boxes.size());
    for (size_t k = 0; k < boxes.size(); ++k) {
        double w = 0, m[3] = {0, 0, 0};
        for (size_t i = boxes[k].begin; i < boxes[k].end; ++i) {
            w += s[i].w;
            for (int a = 0; a < 3; ++a)
                m[a] += s[i].w * s[i].c[a];
        }
        for (int a = 0; a < 3; ++a)
            centre[k][a] = w > 0 ? m[a] / w : 0;
    }
    for (int round = 0; round < 4; ++round) {
        // The first three slots sum the weighted channels and the fourth the weight.
        std::vector<std::array<double, 4>> acc(centre.size(), {0, 0, 0, 0});
        for (const sample& x : s) {
            size_t best = 0;
            double bd = 1e30;
            for (size_t k = 0; k < centre.size(); ++k) {
                double dr = x.c[0] - centre[k][0], dg = x.c[1] - centre[k][1], db = x.c[2] - centre[k][2];
                double d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
                if (d < bd) {
                    bd = d;
                    best = k;
                }
            }
            for (int a = 0; a < 3; ++a)
                acc[best][a] += x.w * x.c[a];
            acc[best][3] += x.w;
        }
        // A centre that drew no weight stays where it was, which also avoids dividing by zero.
        for (size_t k = 0; k < centre.size(); ++k)
            if (acc[k][3] > 0)
                for (int a = 0; a < 3; ++a)
                    centre[k][a] = acc[k][a] / acc[k][3];
    }

    // Dark to light, so that the palette reads as ramps in a viewer.
    std::vector<colour6> out;
    for (auto& c : centre)
        out.push_back({uint8_t(std::lround(c[0])), uint8_t(std::lround(c[1])), uint8_t(std::lround(c[2]))});
    std::sort(out.begin(), out.end(), [](const colour6& a, const colour6& b) {
        int la = 3 * a.r + 6 * a.g + a.b, lb = 3 * b.r + 6 * b.g + b.b;
        if (la != lb)
            return la < lb;
        return std::tie(a.r, a.g, a.b) < std::tie(b.r, b.g, b.b);
    });
    // Spare entries repeat the lightest colour: with 200 colours for entries 1..255, entries
    // 201..255 equal entry 200. Without any samples the range is filled with black.
    for (int i = 0; i < count; ++i)
        pal[size_t(first + i)] =
            i < int(out.size()) ? out[size_t(i)] : (out.empty() ? colour6{} : out.back());
}

indexed reduce(const canvas& c, const palette& pal, int first, int count, float dither)
{
    static constexpr int bayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                        {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                        {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                        {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    // One slot for each 18-bit colour, with -1 for not searched yet, so the palette is scanned
    // once per distinct colour and not once per pixel.
    std::vector<int16_t> lut(size_t(1) << 18, -1);
    indexed out{c.w, c.h, std::vector<uint8_t>(c.px.size())};
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            // Cells 0..63 become thresholds centred on zero, from about -0.49 to 0.49. Adding the
            // canvas offsets keeps the pattern aligned between pictures placed at different spots
            // on the screen.
            float t = (float(bayer[(y + c.oy) & 7][(x + c.ox) & 7]) + 0.5f) / 64.f - 0.5f;
            const rgb& p = c.at(x, y);
            float d = t * dither / 63.f;
            int r = channel6(p.r + d), g = channel6(p.g + d), b = channel6(p.b + d);
            int key = r << 12 | g << 6 | b;
            if (lut[size_t(key)] < 0) {
                // The strict comparison below keeps the lowest index among equal colours, so
                // repeated entries at the end of a range are not chosen. The range must end by 255
                // to fit the output byte.
                int best = first, bd = 1 << 30;
                for (int i = first; i < first + count; ++i) {
                    int dd = distance(pal[size_t(i)], r, g, b);
                    if (dd < bd) {
                        bd = dd;
                        best = i;
                    }
                }
                lut[size_t(key)] = int16_t(best);
            }
            out.px[size_t(y) * size_t(c.w) + size_t(x)] = uint8_t(lut[size_t(key)]);
        }
    return out;
}

// Finds the nearest target for each of the 256 source colours once, then replaces pixels by table.
// Unlike reduce it searches all entries, 0 included, and does not dither.
indexed remap(const indexed& pic, const palette& from, const palette& to)
{
    uint8_t map[256];
    for (int i = 0; i < 256; ++i) {
        int best = 0, bd = 1 << 30;
        for (int j = 0; j < 256; ++j) {
            int d = distance(to[size_t(j)], from[size_t(i)].r, from[size_t(i)].g, from[size_t(i)].b);
            if (d < bd) {
                bd = d;
                best = j;
            }
        }
        map[i] = uint8_t(best);
    }
    indexed out = pic;
    for (auto& p : out.px)
        p = map[p];
    return out;
}

}  // namespace pictures
