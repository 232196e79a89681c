/*
 * Paints the show's pictures from formulas and returns them in a map from bitmap name to canvas.
 * Each scene function passes a colour formula of x and y to paint() for the background, lays
 * stars, glow, shapes and text over it from back to front, and stores the result under its name.
 * Smaller pieces are cropped from a finished background or painted with their own screen origin,
 * so their formulas still work in screen coordinates. The scenes share only the font set and the
 * output map, and no scene reads what another stored.
 */
#include "scenes.h"

#include <cmath>
#include <numbers>
#include <string_view>

namespace pictures {
namespace {

constexpr float pi = std::numbers::pi_v<float>;

const char* const sans = "DejaVuSans.ttf";
const char* const sans_bold = "DejaVuSans-Bold.ttf";
const char* const sans_light = "DejaVuSans-ExtraLight.ttf";
const char* const serif_bold = "DejaVuSerif-Bold.ttf";
const char* const serif_italic = "DejaVuSerif-Italic.ttf";
const char* const serif_bold_italic = "DejaVuSerif-BoldItalic.ttf";
const char* const condensed_bold = "DejaVuSansCondensed-Bold.ttf";

// The origin ox, oy shifts what f receives: a strip painted with oy = 400 gets y from 400 upward,
// which is why its formula subtracts 400. Later drawing through at() and write() counts from the
// canvas's own top left corner instead.
template <class F> canvas paint(int w, int h, int ox, int oy, F f)
{
    canvas c(w, h, ox, oy);
    c.fill(f);
    return c;
}

// The largest size up to `pixels` at which the text fits in `width`.
int fit(fonts& f, std::string_view file, int pixels, std::string_view text, int width)
{
    // The whole line is measured again at each size. The search stops at 10 even if the text is
    // still too wide, and a start value of 10 or less comes back unmeasured.
    while (pixels > 10 && f.line(file, pixels, text, 0).advance > width)
        --pixels;
    return pixels;
}

// One offset serves both directions, so the shadow falls diagonally. Fields not set here keep
// their text_style defaults; callers that want an outline or a blur set it on the returned style.
text_style shadowed(rgb top, rgb bottom, float shadow = 0.7f, int offset = 3)
{
    text_style s;
    s.top = top;
    s.bottom = bottom;
    s.shadow_alpha = shadow;
    s.shadow_dx = s.shadow_dy = offset;
    return s;
}

rgb hsv(float h, float s, float v)
{
    // Only the fraction of the hue counts, so callers may pass negative or large values: -0.25
    // becomes 0.75.
    h = h - std::floor(h);
    // Each channel is a clipped triangle wave around the hue circle. For h = 0.5, r is |3 - 3| -
    // 1, clamped to 0, while g and b are both 2 - 1 = 1, which gives cyan. Saturation then blends
    // from white, and v scales the brightness.
    float r = clamp01(std::fabs(h * 6 - 3) - 1);
    float g = clamp01(2 - std::fabs(h * 6 - 2));
    float b = clamp01(2 - std::fabs(h * 6 - 4));
    return mix(rgb{1, 1, 1}, rgb{r, g, b}, s) * v;
}

// A mountain ridge: the height of its top line at column x.
float ridge(float x, float base, float height, float scale, uint32_t seed)
{
    // Rows grow downward, so the noise is subtracted and a larger value lifts the ridge; callers
    // treat y > ridge as ground. The fixed second noise coordinate leaves the line dependent on x
    // alone for a given seed.
    return base - height * fbm(x / scale, 0.5f, seed, 4);
}

// ---------------------------------------------------------------- opening: a lake at dawn

constexpr float dawn_horizon = 262;

// Sky, clouds, sun, far hills and near shore are laid over one another in that order, which
// decides what hides what. The colour depends on position alone, so dawn() can call this again for
// the reflection, even with an x just outside the picture.
rgb dawn_land(float x, float y)
{
    rgb c = ramp({hex(0x120a2a), hex(0x2f1a55), hex(0x74356f), hex(0xd8646a), hex(0xffa868), hex(0xffc98a)},
                 y / dawn_horizon);
    float cloud = fbm(x / 210.f, y / 26.f, 7);
    // Keeps the clouds in a band: the first factor brings them in between y = 40 and 110, the
    // second takes them out between 170 and 235, before the horizon.
    float band = smooth(40, 110, y) * (1 - smooth(170, 235, y));
    c = mix(c, mix(hex(0xffb0a0), hex(0x6a3478), smooth(60, 220, y)),
            smooth(0.5f, 0.72f, cloud) * band * 0.7f);
    float sx = 436, sy = 214, dx = x - sx, dy = y - sy, d = std::sqrt(dx * dx + dy * dy);
    c = c + hex(0xffb070) * (0.55f * std::exp(-d / 55.f));
    // The edges are given in falling order, so the disc is full within 29 pixels of the centre and
    // gone beyond 31, which leaves a soft rim.
    c = mix(c, hex(0xfff3c8), smooth(31, 29, d));
    float far = ridge(x, 246, 60, 170, 11) + 6 * std::sin(x / 23.f);
    // The far hills cover only 85 percent, so some of the sky and the sun glimmers through like
    // haze. The near shore below replaces the colour completely.
    if (y > far)
        c = mix(c, mix(hex(0x8a4f86), hex(0x5b3470), smooth(far, far + 40, y)), 0.85f);
    // The exponential raises a headland of up to 26 pixels around x = 110, and the fine noise at x
    // / 3 roughens its outline.
    float near = ridge(x, 262, 34, 80, 23) - 26 * std::exp(-std::pow((x - 110) / 120.f, 2)) +
        2.5f * fbm(x / 3.f, 1, 5, 2);
    if (y > near)
        c = mix(hex(0x2a1638), hex(0x170c24), smooth(near, near + 20, y));
    return c;
}

rgb dawn(float x, float y)
{
    if (y < dawn_horizon)
        return dawn_land(x, y);
    float d = y - dawn_horizon;
    // The ripple widens toward the viewer: its amplitude is 0.6 at the horizon and about 6 at the
    // bottom row, where d is 137.
    float wave = std::sin(d * 0.8f + 3 * std::sin(x / 41.f)) * (0.6f + d * 0.04f);
    // Mirrors the land: row 262 reads row 261, and the last row, 399, reads about row 144.6. The
    // factor 0.85 stretches the reflection slightly and keeps each sample above the horizon.
    rgb r = dawn_land(x + wave * 2, dawn_horizon - 1 - d * 0.85f);
    rgb water = mix(hex(0x3a2350), hex(0x120a22), smooth(0, 140, d));
    rgb c = mix(r, water, 0.3f + 0.45f * smooth(0, 140, d));
    // The sun's path on the water, broken by the waves.
    float path = std::exp(-std::pow((x - 436 + wave * 6) / (14 + d * 0.5f), 2));
    float glint = smooth(0.45f, 0.8f, noise2(x / 6.f, d * 0.9f, 3));
    c = c + hex(0xffc080) * (path * glint * 0.9f * (1 - smooth(20, 140, d) * 0.6f));
    return c;
}

rgb kuva_bar(float x, float y)
{
    float t = (y - 400) / 80;
    rgb c = mix(hex(0x1c1030), hex(0x07040e), smooth(0, 1, t));
    // A bright line along the strip's top edge. It fades by a factor of e every 1.6 rows, so four
    // rows down about 8 percent is left; the sine makes it strongest at x = 320 and 60 percent as
    // strong at the sides.
    c = c + hex(0xff9070) * (0.8f * std::exp(-(y - 400) / 1.6f) * (0.6f + 0.4f * std::sin(x / 640.f * pi)));
    // One faint dot in each block of 8 by 8 pixels. As 400 is a multiple of 8, the first row of
    // dots is y = 404.
    float dots = (int(x) % 8 == 0 && int(y) % 8 == 4) ? 0.035f : 0;
    return c + hex(0xb070c0) * dots;
}

void opening(fonts& f, std::map<std::string, canvas>& out)
{
    canvas kuva = paint(640, 400, 0, 0, dawn);
    stars(kuva, 9, 140, 130, 0.45f);
    // The variants are copied after the stars are drawn, so all three pictures agree in every
    // detail and differ only in brightness.
    canvas bright = kuva, white = kuva;
    for (auto& p : bright.px)
        p = mix(p * 1.4f + rgb{0.12f, 0.1f, 0.08f}, hex(0xfff0d8), 0.15f);
    for (auto& p : white.px)
        p = mix(p, hex(0xfffaf0), 0.82f);
    out["KUVA9"] = kuva;
    out["KUVA9B"] = bright;
    out["KUVA9C"] = white;

    canvas bar = paint(640, 80, 0, 400, kuva_bar);
    out["BGR"] = bar;
    const char* captions[] = {"Lakeside Pixels", "invite you to a tasting", "of sound and light"};
    const char* names[] = {"TEXT01", "TEXT02", "TEXT03"};
    for (int i = 0; i < 3; ++i) {
        // Each caption starts from a fresh crop of the bar, so no text lies over another. The crop
        // begins at x = 120, which puts its local centre, 200, at screen column 320; fitting to
        // 380 leaves 10 pixels on either side.
        canvas cap = bar.crop(120, 0, 400, 80);
        int size = fit(f, serif_italic, 34, captions[i], 380);
        write(cap, f, serif_italic, size, captions[i], 200, 52, align::centre,
              shadowed(hex(0xfff6e4), hex(0xffb484), 0.8f, 3));
        out[names[i]] = cap;
    }
}

// ---------------------------------------------------------------- the text page

rgb page(float x, float y)
{
    rgb c = ramp({hex(0x07121f), hex(0x0e2a40), hex(0x12354d), hex(0x0e2a40), hex(0x07121f)}, y / 480.f);
    float dx = (x - 320) / 420, dy = (y - 200) / 300;
    c = c + hex(0x2a5a70) * (0.25f * std::exp(-(dx * dx + dy * dy) * 2));
    // Subtracting 0.5 lets the noise darken as well as lighten the page.
    c = c + hex(0x4a7a90) * ((fbm(x / 90.f, y / 90.f, 41, 4) - 0.5f) * 0.08f);
    // Soft rings, as if a drop fell into still water at the top of the page.
    float r = std::sqrt((x - 520) * (x - 520) + (y + 60) * (y + 60));
    // The cosine repeats about every 57 pixels of radius (9 times two pi). The eighth power
    // narrows its crests into thin rings, and the last factor fades them with distance from the
    // centre, which lies 60 rows above the page.
    c = c + hex(0x5fa0c0) * (0.04f * std::pow(0.5f + 0.5f * std::cos(r / 9.f), 8) * std::exp(-r / 380.f));
    return c;
}

void text_page(fonts& f, std::map<std::string, canvas>& out)
{
    canvas bg = paint(640, 480, 0, 0, page);
    text_style head = shadowed(hex(0xe8f6ff), hex(0x9cc8e0), 0.6f, 2);
    // The heading, the rule at row 78 and the foot line all go on before the blocks are cropped.
    // The blocks lie within rows 100 to 389, so each crop takes the plain background between them.
    write(bg, f, serif_bold_italic, 34, "Tasters", 320, 62, align::centre, head);
    for (int x = 200; x < 440; ++x) {
        // The sine fades the rule out at both ends and gives it its full 0.7 strength at x = 320.
        float k = std::sin(float(x - 200) / 240.f * pi);
        bg.at(x, 78) = mix(bg.at(x, 78), hex(0x9cc8e0), 0.7f * k);
    }
    write(bg, f, sans, 15, "a note from the lake", 320, 446, align::centre,
          shadowed(hex(0x7fa8c0), hex(0x7fa8c0), 0.5f, 1));
    out["TXTTAUSTA"] = bg;

    text_style body = shadowed(hex(0xffffff), hex(0xcfe6f5), 0.75f, 2);
    // Both top and first_baseline are screen rows, and step is the distance between lines. Inside
    // the crop the baseline is their difference: for TXT01 it is 140 - 100 = 40, and the sixth
    // line lands at 260 of 290.
    struct block {
        const char* name;
        int top, height, size, first_baseline, step;
        std::vector<const char*> lines;
    };
    const block blocks[] = {
        {"TXT01",
         100,
         290,
         25,
         140,
         44,
         {"Everything you see and hear tonight",
          "was made by code while the show was built:", "one small program drew every picture,",
          "another one composed the music,", "and the show keeps time with the tune,", "row by row."}},
        {"TXT02",
         150,
         180,
         29,
         200,
         48,
         {"Built on Allegro 4, libxmp and SDL,", "it runs on Linux at 640 by 480,", "in 256 colours."}},
        {"TXT03", 200, 80, 46, 253, 0, {"Sit back and enjoy."}},
    };
    for (const block& b : blocks) {
        canvas c = bg.crop(0, b.top, 640, b.height);
        int size = b.size;
        // Every line is fitted from the block's wished size and the smallest result wins, so a
        // block is set in one size throughout. The string_view makes the name test compare
        // characters; two bare const char* would compare addresses. The font chosen here must
        // match the one passed to write() below.
        for (const char* l : b.lines)
            size = std::min(
                size, fit(f, b.name == std::string_view("TXT03") ? serif_italic : sans, b.size, l, 590));
        int baseline = b.first_baseline - b.top;
        for (const char* l : b.lines) {
            write(c, f, b.name == std::string_view("TXT03") ? serif_italic : sans, size, l, 320, baseline,
                  align::centre, body);
            baseline += b.step;
        }
        out[b.name] = c;
    }
}

// ---------------------------------------------------------------- credits: a ringed planet

rgb space(float x, float y)
{
    rgb c = mix(hex(0x02030a), hex(0x0a0f28), y / 480.f);
    float n = fbm(x / 160.f, y / 120.f, 71, 5);
    float m = fbm(x / 90.f + 7, y / 90.f, 73, 4);
    // The first noise decides where the nebula shows, with nothing below 0.45, and the second
    // chooses its hue between violet and teal.
    c = c + mix(hex(0x5a1e6a), hex(0x12607a), m) * (0.6f * smooth(0.45f, 0.8f, n));
    return c;
}

// Shared by ring_at() and credits(). The ring starts at radius 140, outside the planet, but
// squashing brings its short half-axis down to about 38, so it crosses the disc and needs a far
// and a near half.
constexpr float planet_x = 250, planet_y = 205, planet_r = 108;
constexpr float ring_tilt = -0.32f, ring_squash = 0.27f;

// Ring density at a point, and whether it lies on the near half.
float ring_at(float x, float y, bool& near)
{
    float dx = x - planet_x, dy = y - planet_y;
    // Turns the point into the ring's own axes, then divides the short axis by the squash so that
    // the ellipse becomes a circle. A point 49 pixels from the centre along the short axis gets r
    // of about 181, which lies in the dark gap.
    float u = dx * std::cos(ring_tilt) + dy * std::sin(ring_tilt);
    float v = (-dx * std::sin(ring_tilt) + dy * std::cos(ring_tilt)) / ring_squash;
    float r = std::sqrt(u * u + v * v);
    // Set before the early return, so the caller gets a value even where the density is 0.
    near = v > 0;
    if (r < 140 || r > 215)
        return 0;
    // The product of two sines of different period gives uneven bands with a density between 0.1
    // and 1.
    float bands = 0.55f + 0.45f * std::sin(r * 0.55f) * std::sin(r * 0.13f + 1);
    // Rises to 1 between 178 and 184 and falls off over two pixels on each side; the return line
    // uses it to cut the division out of the ring.
    float gap = smooth(176, 178, r) * (1 - smooth(184, 186, r));
    return bands * (1 - gap) * smooth(140, 146, r) * (1 - smooth(208, 215, r));
}

void credits(fonts& f, std::map<std::string, canvas>& out)
{
    canvas pic = paint(640, 400, 0, 0, space);
    stars(pic, 21, 420, 400, 0.9f);
    rgb ring_colour = hex(0xd8c49a);
    // Each pixel is built from back to front: far half of the ring, planet, near half. The stars
    // are already there, so the planet hides those behind it while the ring lets them shine
    // through.
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            float fx = float(x), fy = float(y);
            bool near = false;
            float ring = ring_at(fx, fy, near);
            rgb& p = pic.at(x, y);
            float dx = fx - planet_x, dy = fy - planet_y, d = std::sqrt(dx * dx + dy * dy);
            if (ring > 0 && !near)
                p = mix(p, ring_colour, ring * 0.8f);
            if (d < planet_r + 1) {
                // Height of the sphere's surface toward the viewer, the third part of its normal.
                // The test above admits pixels up to one beyond the radius, where the root would
                // be of a negative number, so it is held at 0.
                float nz = std::sqrt(std::max(0.f, 1 - d * d / (planet_r * planet_r)));
                float lx = dx / planet_r, ly = dy / planet_r;
                // Dot product of the normal with a light direction of nearly unit length, pointing
                // up, left and toward the viewer. The side turned away clamps to 0 and keeps only
                // the faint ambient and blue terms.
                float light = clamp01(-0.55f * lx - 0.6f * ly + 0.58f * nz);
                float lat = dy / planet_r + 0.25f * lx * ring_tilt;
                float band = 0.5f + 0.5f * std::sin(lat * 17 + 3 * fbm(lx * 3, lat * 9, 5, 3));
                rgb surface = mix(hex(0xa0683a), hex(0xf0d2a0), band);
                rgb lit = surface * (0.08f + 0.95f * light) + hex(0x203060) * (0.12f * (1 - light));
                // The ring's shadow falls across the planet below the ring plane.
                bool ns = false;
                // Looks up the ring 34 rows higher and 10 columns to the right, so the shadow
                // appears below and left of the ring itself. Only the density matters here; ns is
                // ignored.
                if (ring_at(fx + 10, fy - 34, ns) > 0.2f)
                    lit = lit * 0.55f;
                // Blends the rim over one pixel: full cover up to d = 107.5, half at 108, none at
                // 108.5.
                p = mix(p, lit, clamp01(planet_r + 0.5f - d));
            }
            if (ring > 0 && near)
                p = mix(p, ring_colour * 1.05f, ring * 0.85f);
        }
    // Added after the loop, so the haze lies over the planet and the ring as well as the sky.
    glow(pic, planet_x - 40, planet_y - 50, 190, hex(0x304870), 0.18f);
    write(pic, f, serif_bold_italic, 30, "Tasters", 600, 60, align::right,
          shadowed(hex(0xfff0d0), hex(0xd8b070), 0.8f, 2));
    write(pic, f, sans, 16, "the credits", 600, 84, align::right,
          shadowed(hex(0xa8b8d8), hex(0xa8b8d8), 0.6f, 1));
    out["CRED00"] = pic;

    // Built like kuva_bar(), but here the bright edge fades to nothing at the left and right ends.
    auto bar_bg = [](float x, float y) {
        float t = (y - 400) / 80;
        rgb c = mix(hex(0x0c1430), hex(0x03050c), smooth(0, 1, t));
        float edge = std::sin(x / 640.f * pi);
        c = c + hex(0xd8c49a) * (0.6f * std::exp(-(y - 400) / 1.5f) * edge);
        return c;
    };
    struct credit {
        const char* name;
        const char* label;
        const char* value;
    };
    const credit lines[] = {
        {"CRED01", "code", "Loimu"},
        {"CRED02", "music", "Loimu"},
        {"CRED03", "the music", "composed by code at build time"},
        {"CRED04", "the graphics", "generated at build time"},
        {"CRED05", "built on", "Allegro 4  \xc2\xb7  libxmp  \xc2\xb7  SDL"},
        {"CRED06", "a production of", "Lakeside Pixels"},
    };
    for (const credit& c : lines) {
        canvas bar = paint(640, 80, 0, 400, bar_bg);
        write(bar, f, sans, 16, c.label, 320, 28, align::centre,
              shadowed(hex(0x9fb4d8), hex(0x9fb4d8), 0.6f, 1));
        // Only the value is fitted to the bar; the label above it keeps its fixed size.
        int size = fit(f, sans_bold, 32, c.value, 600);
        write(bar, f, sans_bold, size, c.value, 320, 66, align::centre,
              shadowed(hex(0xffffff), hex(0xf0d8a8), 0.85f, 3));
        out[c.name] = bar;
    }
}

// ---------------------------------------------------------------- three title pictures

rgb logo_sky(float x, float y)
{
    // The noise is stretched sideways into streaks, and the factor y / 320 lets them fade toward
    // the top. In the logo, water() replaces everything from row 322 down.
    rgb c = ramp({hex(0x03061a), hex(0x07143a), hex(0x0f2f5c), hex(0x1f5a7a)}, y / 320.f);
    return c + hex(0x1a3a6a) * (0.3f * smooth(0.55f, 0.9f, fbm(x / 220.f, y / 40.f, 91, 4)) * (y / 320.f));
}

// Mirrors the upper picture into water below `line`.
void water(canvas& c, float line, rgb tint, float depth)
{
    // Reads come from a copy taken before any row is changed, so the reflection shows the upper
    // picture as it stood at the call. Anything to be mirrored must therefore be drawn first.
    canvas src = c;
    for (int y = int(line); y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            float d = float(y) - line;
            float wave = std::sin(d * 0.7f + 2.5f * std::sin(float(x) / 37.f)) * (0.8f + d * 0.03f);
            // The ripple can push the column past either side, and a deep canvas can push the row
            // above the top, so both are clamped before they index the canvas.
            int sx = std::clamp(int(float(x) + wave * 2), 0, c.w - 1);
            int sy = std::clamp(int(line - 1 - d * 0.9f), 0, c.h - 1);
            rgb r = src.at(sx, sy);
            c.at(x, y) = mix(r * 0.75f, tint, 0.35f + 0.5f * smooth(0, depth, d));
            // The weights are stored row by row beside the pixels. The reflection takes half the
            // weight of the pixel it mirrors, so the two arrays stay in step.
            c.weight[size_t(y) * size_t(c.w) + size_t(x)] =
                src.weight[size_t(sy) * size_t(c.w) + size_t(sx)] * 0.5f;
        }
}

void titles(fonts& f, std::map<std::string, canvas>& out)
{
    // The group's logo: a word above still water, and PIXELS in square blocks.
    canvas logo = paint(640, 480, 0, 0, logo_sky);
    stars(logo, 33, 260, 300, 0.8f);
    glow(logo, 320, 330, 260, hex(0x2a6a9a), 0.25f);
    text_style big = shadowed(hex(0xf0fcff), hex(0x58c0f0), 0.8f, 4);
    big.outline = hex(0x02122a);
    big.outline_alpha = 1;
    big.outline_width = 2;
    int size = fit(f, serif_bold_italic, 104, "Lakeside", 600);
    write(logo, f, serif_bold_italic, size, "Lakeside", 320, 175, align::centre, big);
    // The small word serves as a stencil: each mask pixel becomes a cell of 7 by 7, painted 6 by 6
    // so that a one-pixel gap separates the blocks. Coverage below 0.35 is dropped.
    mask px = f.line(sans_bold, 15, "PIXELS", 0);
    int cell = 7, bx = 320 - px.w * cell / 2, by = 198;
    for (int j = 0; j < px.h; ++j)
        for (int i = 0; i < px.w; ++i) {
            float a = px.at(i, j);
            if (a < 0.35f)
                continue;
            // The hue runs from cyan at the left toward magenta at the right end of the word.
            rgb col = hsv(0.5f + 0.35f * float(i) / float(px.w), 0.55f, 1.f);
            for (int v = 0; v < cell - 1; ++v)
                for (int u = 0; u < cell - 1; ++u) {
                    int x = bx + i * cell + u, y = by + j * cell + v;
                    float shade = 1.f - 0.25f * float(u + v) / float(2 * cell);
                    // Darkens the pixel three down and three right as a shadow. Blocks are drawn
                    // left to right and top to bottom, so a shadow that falls on a neighbour's
                    // place is painted over later and stays visible only around the letters.
                    if (logo.inside(x + 3, y + 3))
                        logo.at(x + 3, y + 3) = logo.at(x + 3, y + 3) * 0.45f;
                    logo.at(x, y) = col * (shade * std::min(1.f, a * 1.3f));
                    logo.weight[size_t(y) * 640 + size_t(x)] = 10;
                }
        }
    // Must come before water(), which then mirrors the shore along with the sky and the letters.
    for (int x = 0; x < 640; ++x)  // a far shore at the waterline
        for (int y = int(ridge(float(x), 322, 14, 60, 5)); y < 322; ++y)
            logo.at(x, y) = mix(logo.at(x, y), hex(0x04101f), 0.9f);
    // The bottom row, 479, reads row 179, so the reflection takes in the block word, which starts
    // at 198. The line of text below is written afterwards, as the water would wipe it out.
    water(logo, 322, hex(0x041026), 160);
    write(logo, f, sans, 15, "pictures  \xc2\xb7  music  \xc2\xb7  code", 320, 458, align::centre,
          shadowed(hex(0x7fb0d0), hex(0x7fb0d0), 0.6f, 1));
    out["LOGO01"] = logo;

    // "presents", on a slow warm plasma.
    canvas pres = paint(640, 480, 0, 0, [](float x, float y) {
        // Four sines sum to between -4 and 4, and 0.5 + v / 8 maps that onto the ramp's 0 to 1; a
        // sum of 0 picks the middle colour.
        float v = std::sin(x / 61.f) + std::sin(y / 43.f) + std::sin((x + y) / 83.f) +
            std::sin(std::sqrt((x - 320) * (x - 320) + (y - 240) * (y - 240)) / 37.f);
        rgb c =
            ramp({hex(0x1a0820), hex(0x4a1440), hex(0x8a3050), hex(0xc86a48), hex(0x4a1440)}, 0.5f + v / 8.f);
        float dx = (x - 320) / 400, dy = (y - 240) / 300;
        // Darkens toward the edges, down to a quarter of the brightness. The clamp stops the
        // factor from falling further in the corners, where the sum reaches 1.28.
        return c * (1.f - 0.75f * clamp01(dx * dx + dy * dy));
    });
    write(pres, f, sans, 22, "Lakeside Pixels", 320, 196, align::centre,
          shadowed(hex(0xffd8c0), hex(0xffd8c0), 0.7f, 2));
    write(pres, f, serif_italic, 76, "presents", 320, 282, align::centre,
          shadowed(hex(0xffffff), hex(0xffd0a0), 0.8f, 4));
    out["TALMOLOGO"] = pres;

    // The show's title in gold, on rays and rings.
    canvas title = paint(640, 480, 0, 0, [](float x, float y) {
        float dx = x - 320, dy = y - 250, r = std::sqrt(dx * dx + dy * dy), a = std::atan2(dy, dx);
        // Gives fourteen rays around the centre. The factor must be a whole number, or a seam
        // would show where atan2 jumps from pi to -pi.
        float rays = std::pow(0.5f + 0.5f * std::cos(a * 14), 3);
        rgb c = mix(hex(0x5a1020), hex(0x0a0206), smooth(0, 420, r));
        c = c + hex(0xa04020) * (rays * 0.35f * std::exp(-r / 260.f));
        // The crests lie about 41 pixels apart, and the high power makes them hairlines. The two
        // smooth factors confine them to radii between 150 and 420.
        float ring =
            std::pow(0.5f + 0.5f * std::cos(r / 6.5f), 24) * smooth(150, 190, r) * (1 - smooth(300, 420, r));
        return c + hex(0xe0a040) * (ring * 0.25f);
    });
    text_style gold = shadowed(hex(0xfff6c0), hex(0xd08420), 0.9f, 6);
    gold.outline = hex(0x3a0c02);
    gold.outline_alpha = 1;
    gold.outline_width = 2;
    gold.shadow_blur = 3;
    size = fit(f, serif_bold, 150, "Tasters", 600);
    write(title, f, serif_bold, size, "Tasters", 320, 290, align::centre, gold);
    write(title, f, sans, 24, "a small show of sound and light", 320, 350, align::centre,
          shadowed(hex(0xffe8c8), hex(0xffe8c8), 0.8f, 2));
    out["DEMOLOGO"] = title;
}

// ---------------------------------------------------------------- greetings

constexpr int card_x = 385, card_y = 70, card_w = 194, card_h = 325;

void greetings(fonts& f, std::map<std::string, canvas>& out)
{
    // Within this function the canvas hides the page() formula of the text page.
    canvas page = paint(640, 480, 0, 0, [](float x, float y) {
        rgb c = ramp({hex(0x0a2a2a), hex(0x0f3b3a), hex(0x194a3c), hex(0x0c2420)}, y / 480.f);
        return c + hex(0x3a7a5a) * ((fbm(x / 120.f, y / 120.f, 51, 4) - 0.5f) * 0.2f);
    });
    // The seed is fixed, and each light takes its values from one running sequence, so adding or
    // removing a draw changes the lights after it.
    rng r(77);
    for (int i = 0; i < 26; ++i) {  // lights seen out of focus
        float x = r.uniform() * 640, y = r.uniform() * 480, rad = 14 + r.uniform() * 40;
        glow(page, x, y, rad, mix(hex(0xf0e090), hex(0x80e0c0), r.uniform()), 0.05f + 0.08f * r.uniform());
    }
    write(page, f, serif_bold_italic, 50, "greetings", 40, 76, align::left,
          shadowed(hex(0xfff8d8), hex(0xe0c070), 0.8f, 3));
    const char* names[] = {"the Cloudberry Hill gang", "the Night Ferry crew", "Aunt Maple's bakery",
                           "the Tin Lantern club",     "the owls of Pinewood", "Birchbay Radio",
                           "the Paper Moon sailors",   "everyone at Fox Pond", "the lighthouse keeper"};
    int y = 128;
    for (const char* n : names) {
        write(page, f, sans, 21, n, 48, y, align::left, shadowed(hex(0xf0fff4), hex(0xbfe8d0), 0.75f, 2));
        y += 33;
    }
    // The frame on the right that the two inserts fill in turn.
    for (int j = 0; j < card_h; ++j)
        for (int i = 0; i < card_w; ++i) {
            int x = card_x + i, yy = card_y + j;
            // A frame two pixels wide; the inside is only darkened by a third, so the background
            // still shows through.
            bool border = i < 2 || j < 2 || i >= card_w - 2 || j >= card_h - 2;
            rgb& p = page.at(x, yy);
            p = border ? mix(p, hex(0xe0d8a0), 0.75f) : mix(p, hex(0x04140f), 0.35f);
        }
    // The loop covers the card's rectangle moved by six pixels, and the test skips what lies under
    // the card, leaving an L along the right and bottom edges.
    for (int sy = card_y + 6; sy < card_y + card_h + 6; ++sy)  // its shadow
        for (int x = card_x + 6; x < card_x + card_w + 6; ++x)
            if (x >= card_x + card_w || sy >= card_y + card_h)
                page.at(x, sy) = page.at(x, sy) * 0.7f;
    write(page, f, sans, 15, "from Lakeside Pixels, with a wave", 40, 452, align::left,
          shadowed(hex(0x9fd0b8), hex(0x9fd0b8), 0.6f, 1));
    out["TERKKUJA00"] = page;

    // First insert: a paper card inside the frame.
    canvas card = page.crop(card_x, card_y, card_w, card_h);
    // Starting at 4 keeps the two-pixel border and leaves two dark pixels between it and the
    // paper.
    for (int j = 4; j < card_h - 4; ++j)
        for (int i = 4; i < card_w - 4; ++i) {
            float t = float(j) / float(card_h);
            card.at(i, j) = mix(hex(0xfbf3dc), hex(0xeedcb4), t) +
                hex(0x202010) * ((noise2(float(i) / 3.f, float(j) / 3.f, 8) - 0.5f) * 0.12f);
        }
    // Dark ink on light paper gets a very faint shadow.
    text_style ink = shadowed(hex(0x2a3a30), hex(0x1a2a20), 0.12f, 1);
    write(card, f, serif_italic, 20, "and a wave to", card_w / 2, 38, align::centre,
          shadowed(hex(0x8a4020), hex(0x6a3010), 0.1f, 1));
    const char* more[] = {"Granny Otter",    "the Snowmelt choir", "Captain Puffin",     "the Reed Boat club",
                          "the Heron twins", "Pixel the cat",      "the midnight baker", "all who listen"};
    int cy = 76;
    for (const char* n : more) {
        int size = fit(f, sans, 16, n, card_w - 20);
        write(card, f, sans, size, n, card_w / 2, cy, align::centre, ink);
        cy += 31;
    }
    out["TERKKUJA01"] = card;

    // Second insert: a lighthouse at night, narrow and tall.
    canvas tower = page.crop(415, 100, 109, 277);
    int w = tower.w, h = tower.h;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            bool border = i < 2 || j < 2 || i >= w - 2 || j >= h - 2;
            float t = float(j) / float(h);
            rgb sky = ramp({hex(0x050a20), hex(0x12204a), hex(0x2a3a6a)}, t);
            // The last 69 rows leave the sky ramp for a darker one of their own, which also backs
            // the closing words.
            if (j > h - 70)
                sky = mix(hex(0x0a1a30), hex(0x04080f), float(j - (h - 70)) / 70.f);
            tower.at(i, j) = border ? hex(0xe0d8a0) : sky;
        }
    stars(tower, 5, 180, 377, 0.8f);
    // The centre is the crop's corner plus the lamp's local place (54, 58), a screen position,
    // whereas at() and write() below use local coordinates.
    glow(tower, 415 + 54, 100 + 58, 70, hex(0xffe8a0), 0.5f);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            float sx = float(i), sy = float(j);
            // The beam: a wedge of light to the left of the lamp.
            float bx = 54 - sx, by = sy - 58;
            // The wedge opens by 0.18 of the distance to each side. The distance is at most 54, so
            // 1 - bx / 60 stays positive; the limits on i and j spare the border.
            if (bx > 0 && std::fabs(by) < bx * 0.18f && i >= 2 && j >= 2)
                tower.at(i, j) = tower.at(i, j) + hex(0xfff0b0) * (0.35f * (1 - bx / 60.f));
            // The tower, narrowing upward, in red and white bands.
            float half = 10 + (sy - 70) * 0.05f;
            // Comes after the beam, so the tower covers it. The half-width grows from about 10 at
            // the top to almost 17 at the foot, just above the dark ground.
            if (sy > 70 && sy < h - 70 && std::fabs(sx - 54) < half) {
                // Bands are 22 rows high, counted from row 70: row 71 gives 0 and is red, row 92
                // gives 1 and is white.
                bool red = int((sy - 70) / 22) % 2 == 0;
                // The brightest column is 50, four left of the axis, which makes the shaft look
                // round.
                float shade = 0.6f + 0.4f * (1 - std::fabs(sx - 50) / half);
                tower.at(i, j) = (red ? hex(0xc03a30) : hex(0xf0ece0)) * shade;
            }
            // The lamp room: rows 51 to 55 are the dark roof, rows 56 to 70 the bright glass.
            if (sy > 50 && sy <= 70 && std::fabs(sx - 54) < 8)
                tower.at(i, j) = sy < 56 ? hex(0x303838) : hex(0xfff4c0);
        }
    write(tower, f, serif_italic, 20, "and you!", w / 2, h - 28, align::centre,
          shadowed(hex(0xfff8e0), hex(0xf0d090), 0.8f, 2));
    out["TERKKUJA02"] = tower;
}

// ---------------------------------------------------------------- two picture series

void series(fonts& f, std::map<std::string, canvas>& out)
{
    // Flowers on a plasma of many colours.
    canvas flowers = paint(640, 400, 0, 0, [](float x, float y) {
        float v = std::sin(x / 29.f) + std::sin(y / 37.f + std::sin(x / 71.f)) + std::sin((x - y) / 53.f) +
            std::sin(std::sqrt((x - 400) * (x - 400) + (y - 160) * (y - 160)) / 23.f);
        // The sum v may be negative or pass a full turn; hsv() wraps the hue, so the colours run
        // on without a break.
        return hsv(v / 6.f + x / 1600.f, 0.7f, 0.55f + 0.12f * std::sin(v * 2));
    });
    rng r(13);
    for (int i = 0; i < 11; ++i) {
        float cx = 40 + r.uniform() * 560, cy = 30 + r.uniform() * 340, size = 26 + r.uniform() * 34;
        float turn = r.uniform() * 2 * pi;
        rgb petal = hsv(r.uniform(), 0.35f, 1.f);
        // The box reaches eight pixels beyond the petals to leave room for the shadow. Flowers
        // near the edge run off the canvas, hence the inside() test.
        for (int y = int(cy - size - 8); y < int(cy + size + 8); ++y)
            for (int x = int(cx - size - 8); x < int(cx + size + 8); ++x) {
                if (!flowers.inside(x, y))
                    continue;
                float dx = float(x) - cx, dy = float(y) - cy, d = std::sqrt(dx * dx + dy * dy);
                float a = std::atan2(dy, dx) + turn;
                // The absolute cosine of 2.5 times the angle peaks five times in a turn, giving
                // five petals. The outline swings between 0.55 of the size and the full size.
                float edge = size * (0.55f + 0.45f * std::fabs(std::cos(a * 2.5f)));
                // Distance from a centre moved four pixels down and right, used for the shadow.
                // The petal is painted over it next, and the yellow heart last.
                float sd = std::sqrt((dx - 4) * (dx - 4) + (dy - 4) * (dy - 4));
                rgb& p = flowers.at(x, y);
                if (sd < edge)
                    p = p * 0.6f;
                // The last factor softens the outline over its outermost pixel.
                if (d < edge)
                    p = mix(p, petal * (0.75f + 0.25f * (1 - d / edge)), clamp01(edge - d));
                if (d < size * 0.22f)
                    p = mix(hex(0xffd040), hex(0xc07010), d / (size * 0.22f));
            }
    }
    out["HIPPI00"] = flowers;

    // A tunnel of rings, in cool colours.
    canvas tunnel = paint(640, 400, 0, 0, [](float x, float y) {
        // The added 0.5 keeps the division below finite at the centre pixel, where z becomes 5200.
        float dx = x - 320, dy = y - 190, d = std::sqrt(dx * dx + dy * dy) + 0.5f;
        float z = 2600 / d, a = std::atan2(dy, dx) / pi;
        // At the left edge a jumps from 1 to -1, but twelve pi either way is a whole number of
        // turns, so the spokes meet without a seam.
        float u = 0.5f + 0.5f * std::sin(z * 0.9f), v = 0.5f + 0.5f * std::sin(a * 12 * pi + z * 0.15f);
        rgb c = mix(hex(0x0a3a5a), hex(0x30c0a0), u * u);
        c = mix(c, hex(0xb0f060), 0.3f * v * u);
        // Within 200 pixels of the centre the rings fade and a dark blue takes their place, which
        // suggests depth.
        return c * clamp01(d / 200.f) + hex(0x102040) * (0.5f * (1 - clamp01(d / 200.f)));
    });
    glow(tunnel, 320, 190, 60, hex(0xc0f0ff), 0.6f);
    out["HIPPI000"] = tunnel;

    struct caption {
        const char* name;
        const char* text;
        bool second;
    };
    const caption captions[] = {
        {"HIPPI01", "colours in bloom", false},
        {"HIPPI02", "four waves added up make a plasma", false},
        {"HIPPI03", "every pixel comes from one formula", false},
        {"HIPPI04", "and not one was placed by hand", false},
        {"HIPPI05", "rings within rings", true},
        {"HIPPI06", "a tunnel that goes nowhere", true},
        {"HIPPI07", "painted once, while the show was built", true},
        {"HIPPI08", "and now, a quiet ending", true},
    };
    for (const caption& c : captions) {
        // The flag picks the colours for the series the caption belongs to: the rainbow edge goes
        // with the flowers, the green one with the tunnel.
        canvas bar = paint(640, 80, 0, 400, [second = c.second](float x, float y) {
            float t = (y - 400) / 80;
            rgb base = second ? mix(hex(0x06202a), hex(0x020a0e), t) : mix(hex(0x24102e), hex(0x0a040e), t);
            rgb line = second ? mix(hex(0x30c0a0), hex(0xb0f060), x / 640.f) : hsv(x / 640.f, 0.7f, 1.f);
            return base + line * (0.7f * std::exp(-(y - 400) / 1.6f));
        });
        int size = fit(f, sans_bold, 30, c.text, 600);
        text_style s = shadowed(hex(0xffffff), c.second ? hex(0xc0f0e0) : hex(0xffd0f0), 0.9f, 3);
        s.shadow = c.second ? hex(0x001018) : hex(0x200020);
        write(bar, f, sans_bold, size, c.text, 320, 52, align::centre, s);
        out[c.name] = bar;
    }
}

// ---------------------------------------------------------------- the end: the lake at night

constexpr float night_horizon = 300;

rgb night_land(float x, float y)
{
    rgb c = ramp({hex(0x01020a), hex(0x040a22), hex(0x0c1c44), hex(0x1a3260)}, y / night_horizon);
    float mx = 470, my = 112, dx = x - mx, dy = y - my, d = std::sqrt(dx * dx + dy * dy);
    c = c + hex(0x6080b0) * (0.5f * std::exp(-d / 70.f));
    if (d < 27) {
        float crater = fbm(x / 9.f, y / 9.f, 61, 3);
        // The rim softens over 1.5 pixels, from full at 25.5 to nothing at 27, the limit of the
        // test above.
        c = mix(c, hex(0xf4f0dc) * (0.85f + 0.2f * crater), smooth(27, 25.5f, d));
    }
    float far = ridge(x, 290, 70, 150, 19);
    if (y > far)
        c = mix(hex(0x0e1a38), hex(0x08112a), smooth(far, far + 50, y));
    float near = ridge(x, 300, 30, 70, 29) - 30 * std::exp(-std::pow((x - 560) / 90.f, 2));
    // The near shore is one flat colour and hides everything behind it, with a rise around x =
    // 560.
    if (y > near)
        c = hex(0x03060f);
    return c;
}

void ending(fonts& f, std::map<std::string, canvas>& out)
{
    canvas c = paint(640, 480, 0, 0, [](float x, float y) {
        if (y < night_horizon)
            return night_land(x, y);
        float d = y - night_horizon;
        float wave = std::sin(d * 0.75f + 3 * std::sin(x / 45.f)) * (0.6f + d * 0.035f);
        // Mirrors the land as dawn() does. The bottom row, 479, reads about row 147, and the
        // moon's disc ends at 139, so the water shows its glow but not the disc; the path below
        // stands in for it.
        rgb r = night_land(x + wave * 2, night_horizon - 1 - d * 0.85f);
        rgb cc = mix(r * 0.8f, hex(0x020614), 0.25f + 0.5f * smooth(0, 180, d));
        // The centre 470 must match the moon's x in night_land().
        float path = std::exp(-std::pow((x - 470 + wave * 5) / (10 + d * 0.35f), 2));
        float glint = smooth(0.5f, 0.85f, noise2(x / 5.f, d * 0.8f, 17));
        return cc + hex(0xd0dcf0) * (path * glint * 0.7f);
    });
    stars(c, 45, 380, 240, 0.85f);
    write(c, f, serif_italic, 44, "thanks for watching", 320, 396, align::centre,
          shadowed(hex(0xf4f8ff), hex(0xb8c8e8), 0.85f, 3));
    write(c, f, sans, 17, "Tasters  \xc2\xb7  Lakeside Pixels", 320, 440, align::centre,
          shadowed(hex(0x8ea4c8), hex(0x8ea4c8), 0.7f, 1));
    out["LOPPUKUVA"] = c;
}

}  // namespace

std::map<std::string, canvas> paint_scenes(fonts& f)
{
    std::map<std::string, canvas> out;
    // The scenes can run in any order as far as the map goes, since each stores under names of its
    // own.
    opening(f, out);
    text_page(f, out);
    credits(f, out);
    titles(f, out);
    greetings(f, out);
    series(f, out);
    ending(f, out);
    return out;
}

}  // namespace pictures
