/*
 * Sets a line of text into a coverage mask and paints that mask onto a canvas in layers. Font
 * files are opened on first use and kept; the pen positions are measured first, then the glyphs
 * are rendered into the mask. Painting derives a blurred shadow and a widened outline from the
 * same mask and blends shadow, outline and gradient fill in that order, raising the canvas weights
 * as it goes.
 */
#include "text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <stdexcept>

namespace pictures {

fonts::fonts(std::string dir) : dir_(std::move(dir))
{
    if (FT_Init_FreeType(&lib_))
        throw std::runtime_error("FreeType does not start");
}

fonts::~fonts()
{
    // The map owns the faces. They go before the library, since FT_Done_FreeType destroys any
    // faces still open in it.
    for (auto& [name, f] : faces_)
        FT_Done_Face(f);
    FT_Done_FreeType(lib_);
}

FT_Face fonts::face(std::string_view file)
{
    auto it = faces_.find(file);
    if (it != faces_.end())
        return it->second;
    std::string path = dir_ + "/" + std::string(file);
    FT_Face f = nullptr;
    if (FT_New_Face(lib_, path.c_str(), 0, &f))
        throw std::runtime_error("cannot open the font " + path);
    // Stored only after a successful open, so a font that fails leaves no null entry behind.
    faces_.emplace(std::string(file), f);
    return f;
}

// The lead byte gives the length n, and the mask 0x3f >> (n - 1) strips its marker bits; each
// later byte adds six bits. For the bytes C3 A9, n is 2, C3 & 1F is 3, and 3 << 6 | 29 gives the
// code point E9 (all hex).
static std::vector<uint32_t> code_points(std::string_view s)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        auto c = uint8_t(s[i]);
        int n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        uint32_t cp = n == 1 ? c : c & (0x3f >> (n - 1));
        for (int k = 1; k < n && i + size_t(k) < s.size(); ++k)
            cp = (cp << 6) | (uint8_t(s[i + size_t(k)]) & 0x3f);
        out.push_back(cp);
        i += size_t(n);
    }
    return out;
}

mask fonts::line(std::string_view file, int pixels, std::string_view utf8, int pad)
{
    FT_Face f = face(file);
    // Set on every call, because the cached face is shared by lines of different sizes.
    FT_Set_Pixel_Sizes(f, 0, FT_UInt(pixels));
    int ascent = int(f->size->metrics.ascender >> 6);
    int descent = int(-(f->size->metrics.descender >> 6));
    auto cps = code_points(utf8);

    // First pass: the pen positions, in 26.6 fixed point.
    std::vector<long> pen;
    long x = 0;
    FT_UInt prev = 0;
    for (uint32_t cp : cps) {
        FT_UInt gi = FT_Get_Char_Index(f, cp);
        // Index 0 is the missing glyph and also marks the start of the line; neither is kerned.
        if (prev && gi && FT_HAS_KERNING(f)) {
            FT_Vector k;
            FT_Get_Kerning(f, prev, gi, FT_KERNING_UNFITTED, &k);
            x += k.x;
        }
        pen.push_back(x);
        FT_Load_Glyph(f, gi, FT_LOAD_DEFAULT);
        x += f->glyph->advance.x;
        prev = gi;
    }

    mask m;
    m.pad = pad;
    // Adding 32, half of 64, rounds to the nearest pixel: 100 units become 132 >> 6 = 2.
    m.advance = int((x + 32) >> 6);
    m.w = m.advance + 2 * pad + 4;
    m.h = ascent + descent + 2 * pad;
    m.baseline = pad + ascent;
    m.a.assign(size_t(m.w) * size_t(m.h), 0.f);
    // Second pass: the face has a single glyph slot that each load overwrites, so the glyphs are
    // loaded again to be drawn.
    for (size_t i = 0; i < cps.size(); ++i) {
        FT_UInt gi = FT_Get_Char_Index(f, cps[i]);
        FT_Load_Glyph(f, gi, FT_LOAD_DEFAULT);
        FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL);
        const FT_Bitmap& b = f->glyph->bitmap;
        int gx = pad + int((pen[i] + 32) >> 6) + f->glyph->bitmap_left;
        int gy = m.baseline - f->glyph->bitmap_top;
        for (unsigned r = 0; r < b.rows; ++r)
            for (unsigned c = 0; c < b.width; ++c) {
                int px = gx + int(c), py = gy + int(r);
                if (px < 0 || py < 0 || px >= m.w || py >= m.h)
                    continue;
                float v = float(b.buffer[int(r) * b.pitch + int(c)]) / 255.f;
                float& d = m.a[size_t(py) * size_t(m.w) + size_t(px)];
                // Where neighbouring glyphs overlap their coverage adds up, but never beyond 1.
                d = std::min(1.f, d + v);
            }
    }
    return m;
}

// Each pass averages along the rows into t, then down the columns back into a, which is cheaper
// than summing a full square. Reads beyond an edge repeat the edge pixel, so the divisor stays 2 *
// radius + 1. With no passes the mask comes back unchanged.
static std::vector<float> box_blur(const mask& m, int radius, int passes)
{
    std::vector<float> a = m.a, t(a.size());
    for (int p = 0; p < passes; ++p) {
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x) {
                float s = 0;
                for (int k = -radius; k <= radius; ++k) {
                    int xx = std::clamp(x + k, 0, m.w - 1);
                    s += a[size_t(y) * size_t(m.w) + size_t(xx)];
                }
                t[size_t(y) * size_t(m.w) + size_t(x)] = s / float(2 * radius + 1);
            }
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x) {
                float s = 0;
                for (int k = -radius; k <= radius; ++k) {
                    int yy = std::clamp(y + k, 0, m.h - 1);
                    s += t[size_t(yy) * size_t(m.w) + size_t(x)];
                }
                a[size_t(y) * size_t(m.w) + size_t(x)] = s / float(2 * radius + 1);
            }
    }
    return a;
}

// Takes the strongest coverage within reach, faded by distance so that corners come out round. For
// r = 1 the pixel itself counts fully, a direct neighbour 0.5 and a diagonal one, 1.41 away, about
// 0.09.
static std::vector<float> dilate(const mask& m, int r)
{
    std::vector<float> out(m.a.size(), 0.f);
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            float best = 0;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    float d = std::sqrt(float(dx * dx + dy * dy));
                    float fall = clamp01(float(r) + 0.5f - d);
                    best = std::max(best, m.at(x + dx, y + dy) * fall);
                }
            out[size_t(y) * size_t(m.w) + size_t(x)] = best;
        }
    return out;
}

void draw_text(canvas& c, const mask& m, int x, int baseline, align a, const text_style& s)
{
    // Aligned by the advance, not the mask's width, so the padding does not shift the text.
    int left = a == align::left ? x : a == align::centre ? x - m.advance / 2 : x - m.advance;
    int x0 = left - m.pad, y0 = baseline - m.baseline;
    std::vector<float> shadow = s.shadow_alpha > 0 ? box_blur(m, 1, s.shadow_blur) : std::vector<float>();
    std::vector<float> outline = s.outline_alpha > 0 ? dilate(m, s.outline_width) : std::vector<float>();
    // The fill's gradient runs over the line's ink rows.
    int top = m.h, bottom = 0;
    for (int y = 0; y < m.h; ++y)
        for (int xx = 0; xx < m.w; ++xx)
            if (m.at(xx, y) > 0.05f) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // No ink, as in a line of spaces: top is still m.h and bottom 0, so nothing is painted.
    if (bottom < top)
        return;
    // These are mask coordinates, run past the mask's edges so that the displaced shadow is
    // painted there too.
    for (int y = -s.shadow_dy - 2; y < m.h + s.shadow_dy + 2; ++y)
        for (int xx = -s.shadow_dx - 2; xx < m.w + s.shadow_dx + 2; ++xx) {
            int cx = x0 + xx, cy = y0 + y;
            if (!c.inside(cx, cy))
                continue;
            rgb& p = c.at(cx, cy);
            float& wgt = c.weight[size_t(cy) * size_t(c.w) + size_t(cx)];
            if (!shadow.empty()) {
                int sx = xx - s.shadow_dx, sy = y - s.shadow_dy;
                if (sx >= 0 && sy >= 0 && sx < m.w && sy < m.h) {
                    float k = shadow[size_t(sy) * size_t(m.w) + size_t(sx)] * s.shadow_alpha;
                    if (k > 0.001f) {
                        p = mix(p, s.shadow, k);
                        wgt = std::max(wgt, 3.f);
                    }
                }
            }
            if (xx < 0 || y < 0 || xx >= m.w || y >= m.h)
                continue;
            if (!outline.empty()) {
                float k = outline[size_t(y) * size_t(m.w) + size_t(xx)] * s.outline_alpha;
                if (k > 0.001f) {
                    p = mix(p, s.outline, k);
                    wgt = std::max(wgt, s.weight);
                }
            }
            float cov = m.at(xx, y);
            if (cov > 0.001f) {
                // With ink from row 12 to 20, row 16 gives t = 4 / 8 = 0.5. The max avoids a
                // division by zero when the ink is one row high.
                float t = float(y - top) / float(std::max(1, bottom - top));
                p = mix(p, mix(s.top, s.bottom, clamp01(t)), cov);
                wgt = std::max(wgt, s.weight);
            }
        }
}

void write(canvas& c, fonts& f, std::string_view file, int pixels, std::string_view text, int x, int baseline,
           align a, const text_style& s)
{
    draw_text(c, f.line(file, pixels, text), x, baseline, a, s);
}

}  // namespace pictures
