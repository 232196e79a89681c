// Sharp 4:3 scaling: where the picture goes in windows of many sizes, and
// that its pixels stay equally wide and sharp at any size.
#include <gtest/gtest.h>

#include <map>

#include "scale.h"

namespace {

struct fit_case {
    int win_w, win_h;
    scale_rect want;
};

TEST(display_scale, the_picture_is_the_largest_4_3_rectangle_in_the_middle)
{
    const fit_case cases[] = {
        {640, 480, {0, 0, 640, 480}},
        {1280, 1024, {0, 32, 1280, 960}},
        {1920, 1080, {240, 0, 1440, 1080}},
        {3840, 2160, {480, 0, 2880, 2160}},
        {1280, 960, {0, 0, 1280, 960}},
        {800, 600, {0, 0, 800, 600}},
        {2560, 1080, {560, 0, 1440, 1080}},
        {1000, 1000, {0, 125, 1000, 750}},
        {641, 480, {0, 0, 640, 480}},
        {320, 200, {26, 0, 267, 200}},
        {0, 480, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const scale_rect r = scale_fit(c.win_w, c.win_h, 640, 480);
        EXPECT_EQ(r, c.want) << c.win_w << "x" << c.win_h << " gave " << r.x << "," << r.y << " " << r.w
                             << "x" << r.h;
    }
}

TEST(display_scale, whole_multiples_that_fit)
{
    EXPECT_EQ(scale_whole_multiple(1920, 1080, 640, 480), 2);
    EXPECT_EQ(scale_whole_multiple(3840, 2160, 640, 480), 4);
    EXPECT_EQ(scale_whole_multiple(1280, 1024, 640, 480), 2);
    EXPECT_EQ(scale_whole_multiple(1279, 1024, 640, 480), 1);
    EXPECT_EQ(scale_whole_multiple(640, 480, 640, 480), 1);
    EXPECT_EQ(scale_whole_multiple(300, 200, 640, 480), 1);
}

// Over one axis: how many output pixels show each source pixel alone, and
// whether blends happen only at the seams between two neighbours.
TEST(display_scale, every_source_pixel_is_equally_wide_and_only_seams_blend)
{
    for (int out : {640, 960, 1080, 1280, 1440, 2160, 2880, 1000, 751}) {
        for (int src : {480, 640}) {
            if (out < src)
                continue;
            const scale_axis a = scale_axis_map(out, src);
            ASSERT_EQ(int(a.first.size()), out);
            std::map<int, int> pure;  // source pixel -> output pixels showing it alone
            int prev = 0;
            for (int o = 0; o < out; ++o) {
                const int f = a.first[size_t(o)], w = a.weight[size_t(o)];
                ASSERT_GE(f, prev) << "the map went back at " << o;
                ASSERT_LE(f, prev + 1) << "a source pixel was skipped at " << o;
                prev = f;
                if (w == 0)
                    pure[f]++;
                else
                    ASSERT_LT(f + 1, src);
            }
            const bool whole = out % src == 0;
            int lo = out, hi = 0;
            for (int i = 0; i < src; ++i) {
                lo = std::min(lo, pure[i]);
                hi = std::max(hi, pure[i]);
            }
            if (whole) {
                EXPECT_EQ(lo, out / src) << out << "/" << src;
                EXPECT_EQ(hi, out / src) << out << "/" << src;
            } else {
                // Each pixel keeps a sharp core at least its whole-multiple width
                // less one; the cores differ by at most one output pixel.
                EXPECT_GE(lo, out / src - 1) << out << "/" << src;
                EXPECT_LE(hi - lo, 1) << out << "/" << src;
            }
        }
    }
}

TEST(display_scale, blends_weigh_the_share_past_the_seam)
{
    // 2.25 output pixels per source pixel: the output pixel 2 covers
    // [2, 3) of which [2, 2.25) is source 0 and [2.25, 3) source 1.
    const scale_axis a = scale_axis_map(1440, 640);
    EXPECT_EQ(a.first[0], 0);
    EXPECT_EQ(a.weight[0], 0);
    EXPECT_EQ(a.first[2], 0);
    EXPECT_EQ(a.weight[2], 192);
    EXPECT_EQ(a.first[4], 1);
    EXPECT_EQ(a.weight[4], 128);
}

TEST(display_scale, blend_of_two_pixels_per_channel)
{
    struct blend_case {
        uint32_t a, b, w, want;
    };
    const blend_case cases[] = {
        {0x00FF0000, 0x000000FF, 0, 0x00FF0000},   {0x00FF0000, 0x000000FF, 256, 0x000000FF},
        {0x00FF0000, 0x000000FF, 128, 0x007F007F}, {0xFFFFFFFF, 0x00000000, 64, 0xBFBFBFBF},
        {0x12345678, 0x12345678, 100, 0x12345678},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scale_blend(c.a, c.b, c.w), c.want) << std::hex << c.a << " " << c.b << " " << c.w;
}

TEST(display_scale, changed_source_lines_reach_exactly_the_output_lines_that_read_them)
{
    const scale_axis a = scale_axis_map(1080, 480);
    int lo = 0, hi = 0;
    scale_out_span(a, 0, 480, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 1080);
    scale_out_span(a, 400, 480, &lo, &hi);
    // Line 399 ends at 399 * 2.25 + 2.25 = 900: output line 899 is all 399's.
    EXPECT_EQ(lo, 900);
    EXPECT_EQ(hi, 1080);
    scale_out_span(a, 10, 11, &lo, &hi);
    EXPECT_EQ(lo, 22);  // [22, 23) holds 9.78-10.22: it reads line 10
    EXPECT_EQ(hi, 25);
}

TEST(display_scale, lines_come_out_as_the_maps_say)
{
    // A 640x480 source of stripes scaled to 1440x1080: pure pixels are the
    // source's colours, seams blend the two.
    std::vector<uint8_t> src(640 * 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            src[size_t(y * 640 + x)] = uint8_t((x + y) % 2);
    uint32_t lut[256] = {0x00000000, 0x00FFFFFF};
    const scale_axis cols = scale_axis_map(1440, 640), rows = scale_axis_map(1080, 480);
    std::vector<uint32_t> out(1440 * 1080, 0xDEADBEEF), buf;
    scale_lines(src.data(), 640, 480, lut, cols, rows, 0, 1080, out.data(), 1440 * 4, buf);
    for (int y = 0; y < 1080; y += 7)
        for (int x = 0; x < 1440; x += 3) {
            const uint32_t got = out[size_t(y * 1440 + x)];
            const int sx = cols.first[size_t(x)], sy = rows.first[size_t(y)];
            if (!cols.weight[size_t(x)] && !rows.weight[size_t(y)])
                ASSERT_EQ(got, lut[(sx + sy) % 2]) << x << "," << y;
            else
                ASSERT_NE(got, 0xDEADBEEFu) << x << "," << y;
        }
}

// Every pixel of a scaled screen as the two axis maps define it, whichever
// way the scaler draws the lines: whole multiples, sizes in between (where
// lines are drawn source pixel by source pixel) and sizes below the screen's.
TEST(display_scale, every_pixel_is_what_the_axis_maps_define)
{
    std::vector<uint8_t> src(640 * 480);
    uint32_t seed = 12345;
    for (auto& b : src) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
    uint32_t lut[256];
    for (int i = 0; i < 256; ++i)
        lut[i] = uint32_t(i) * 2654435761u;
    const std::pair<int, int> sizes[] = {{640, 480},   {1280, 960}, {1440, 1080}, {2880, 2160},
                                         {1366, 1024}, {701, 526},  {1000, 750},  {320, 240}};
    for (const auto& [w, h] : sizes) {
        const scale_axis cols = scale_axis_map(w, 640), rows = scale_axis_map(h, 480);
        std::vector<uint32_t> out(size_t(w) * size_t(h), 0xDEADBEEF), buf;
        scale_lines(src.data(), 640, 480, lut, cols, rows, 0, h, out.data(), w * 4, buf);
        auto at = [&](int sx, int sy) { return lut[src[size_t(sy * 640 + std::min(sx, 639))]]; };
        auto row = [&](int x, int sy) {
            const int f = cols.first[size_t(x)];
            const uint32_t a = at(f, sy);
            return cols.weight[size_t(x)] ? scale_blend(a, at(f + 1, sy), cols.weight[size_t(x)]) : a;
        };
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int f = rows.first[size_t(y)];
                const uint32_t a = row(x, f);
                const uint32_t want = rows.weight[size_t(y)]
                    ? scale_blend(a, row(x, std::min(f + 1, 479)), rows.weight[size_t(y)])
                    : a;
                wrong += out[size_t(y) * size_t(w) + size_t(x)] != want;
            }
        EXPECT_EQ(wrong, 0) << w << "x" << h;
    }
}

}  // namespace
