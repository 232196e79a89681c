// The show's screen as a person sees it, from captures of the real show on
// Xvfb screens of several sizes: where the picture sits, that its pixels stay
// sharp, Alt+Enter, the window's keys and close button, and that nothing the
// script does not draw is ever on the screen.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "data.h"
#include "scene_watch.h"
#include "module_render.h"
#include "show_run.h"
#include "window_grab.h"

using namespace harness;
using namespace std::chrono_literals;

namespace {

using steady = std::chrono::steady_clock;

scene_watch& watch()
{
    static scene_watch w(SHOW_BINARY_DIR "/assets/show.dat");
    return w;
}

// The 640x480 screen of the opening scene at full brightness: the bar under
// the picture, as cue 1 draws them.
image opening_screen()
{
    const image top = watch().render(KUVA9, PALKUVA9), bar = watch().render(BGR, PALKUVA9);
    image s;
    s.width = 640;
    s.height = 480;
    s.pixels = top.pixels;
    s.pixels.insert(s.pixels.end(), bar.pixels.begin(), bar.pixels.end());
    return s;
}

uint32_t packed(rgb c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }

// Keys pressed together in the focused window, as fingers press them.
void press_chord(const std::string& display, std::initializer_list<const char*> keys)
{
    Display* d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<KeyCode> codes;
    for (const char* k : keys)
        codes.push_back(XKeysymToKeycode(d, XStringToKeysym(k)));
    for (KeyCode c : codes)
        XTestFakeKeyEvent(d, c, True, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(30ms);
    for (auto c = codes.rbegin(); c != codes.rend(); ++c)
        XTestFakeKeyEvent(d, *c, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
}

// Waits until a capture of the window shows the opening scene at full
// brightness; the capture, or an empty one after the timeout.
bool wait_for_opening(window_grab& g, image* out, std::chrono::seconds limit = 15s)
{
    const auto until = steady::now() + limit;
    while (steady::now() < until) {
        if (g.grab()) {
            image img = g.picture();
            // The fade's last steps pass for the scene too: only the settled
            // picture counts.
            if (watch().which(img) == 0 && show_area(img).pixels == opening_screen().pixels) {
                *out = std::move(img);
                return true;
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The output pixels [lo, hi) of a picture of n pixels that lie wholly inside
// source pixel i of src_n.
std::pair<int, int> inside(int i, int n, int src_n)
{
    const int lo = int((int64_t(i) * n + src_n - 1) / src_n);
    const int hi = int((int64_t(i + 1) * n) / src_n);
    return {lo, hi};
}

struct size_case {
    const char* name;
    int width, height;
};

void PrintTo(const size_case& c, std::ostream* os) { *os << c.name; }

class display_picture : public ::testing::TestWithParam<size_case> {};

TEST_P(display_picture, fills_the_screen_at_4_3_in_the_middle_with_sharp_pixels)
{
    const size_case& c = GetParam();
    ASSERT_TRUE(watch().ok());
    show_run r(screen_size{c.width, c.height});
    ASSERT_TRUE(r.to_prompt()) << r.p->output();
    ASSERT_TRUE(r.start("\r"));
    window_grab g(r.x.display(), r.x.window());
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g.width(), c.width) << "the window does not cover the screen";
    EXPECT_EQ(g.height(), c.height) << "the window does not cover the screen";
    image cap;
    ASSERT_TRUE(wait_for_opening(g, &cap)) << "the opening never showed";
    const image want = opening_screen();

    // The largest 4:3 rectangle in the middle; black everywhere else.
    const picture_place p = picture_in(c.width, c.height);
    size_t stray = 0;
    for (int y = 0; y < cap.height; ++y)
        for (int x = 0; x < cap.width; ++x) {
            const bool in = x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h;
            if (!in && packed(cap.at(x, y)) != 0)
                ++stray;
        }
    EXPECT_EQ(stray, 0u) << "pixels outside the 4:3 picture are not black";
    // The picture reaches each of its four edges (its outermost pixels are not black).
    auto edge_lit = [&](int x0, int y0, int dx, int dy, int n) {
        for (int k = 0; k < n; ++k)
            if (packed(cap.at(x0 + k * dx, y0 + k * dy)) != 0)
                return true;
        return false;
    };
    EXPECT_TRUE(edge_lit(p.x, p.y, 1, 0, p.w)) << "top edge";
    EXPECT_TRUE(edge_lit(p.x, p.y + p.h - 1, 1, 0, p.w)) << "bottom edge";
    EXPECT_TRUE(edge_lit(p.x, p.y, 0, 1, p.h)) << "left edge";
    EXPECT_TRUE(edge_lit(p.x + p.w - 1, p.y, 0, 1, p.h)) << "right edge";

    // Every output pixel that lies wholly inside one screen pixel is exactly
    // that pixel's colour; where the size is a whole multiple that is every
    // output pixel. A pixel on a seam lies between its two neighbours.
    size_t wrong = 0, seams_off = 0, checked = 0;
    for (int j = 0; j < 480; ++j) {
        const auto [y0, y1] = inside(j, p.h, 480);
        for (int i = 0; i < 640; ++i) {
            const auto [x0, x1] = inside(i, p.w, 640);
            const uint32_t colour = packed(want.at(i, j));
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    ++checked;
                    if (packed(cap.at(p.x + x, p.y + y)) != colour)
                        ++wrong;
                }
            // The column seam after pixel i, on the rows wholly inside j.
            if (i + 1 < 640 && x1 < p.w && x1 < inside(i + 1, p.w, 640).first && y0 < y1) {
                const rgb a = want.at(i, j), b = want.at(i + 1, j), s = cap.at(p.x + x1, p.y + y0);
                auto between = [](int v, int u, int w) {
                    return v >= std::min(u, w) - 1 && v <= std::max(u, w) + 1;
                };
                if (!between(s.r, a.r, b.r) || !between(s.g, a.g, b.g) || !between(s.b, a.b, b.b))
                    ++seams_off;
            }
        }
    }
    EXPECT_EQ(wrong, 0u) << "of " << checked << " pixels inside screen pixels";
    EXPECT_EQ(seams_off, 0u) << "seam pixels outside their neighbours' colours";
    if (p.w % 640 == 0) {
        EXPECT_EQ(checked, size_t(p.w) * size_t(p.h)) << "at a whole multiple every pixel is a block's";
    } else {
        EXPECT_GE(checked * 10, size_t(p.w) * size_t(p.h) * 3) << "too few pixels are sharp";
    }
    r.p->send("q");
    EXPECT_EQ(r.p->wait_exit(20s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(
    screens, display_picture,
    ::testing::Values(size_case{"vga_640x480", 640, 480}, size_case{"sxga_1280x1024", 1280, 1024},
                      size_case{"full_hd_1920x1080", 1920, 1080}, size_case{"uhd_3840x2160", 3840, 2160}),
    [](const ::testing::TestParamInfo<size_case>& i) { return std::string(i.param.name); });

// When position/row of the module begins, from the start of the music.
double music_time(const std::filesystem::path& xm, int position, int row)
{
    // The lowest rate: only the ticks' lengths are wanted, not the sound.
    return test_support::render_module_file(xm, {.rate = 8000, .mono = true, .keep_samples = false})
        .seconds_at(position, row);
}

TEST(display_window, alt_enter_makes_a_window_and_goes_back_and_the_show_keeps_in_step)
{
    ASSERT_TRUE(watch().ok());
    show_run r(screen_size{1920, 1080});
    ASSERT_TRUE(r.to_prompt()) << r.p->output();
    const double text_page_starts = music_time(r.dir / "temp.xm", 5, 32);
    ASSERT_GT(text_page_starts, 0);
    const auto key = steady::now();
    ASSERT_TRUE(r.start("\r"));
    {
        window_grab g(r.x.display(), r.x.window());
        image cap;
        ASSERT_TRUE(wait_for_opening(g, &cap));
    }
    // To a window at the largest whole multiple that fits: 1280x960.
    press_chord(r.x.display(), {"Alt_L", "Return"});
    auto until = steady::now() + 5s;
    while (r.x.window_size() != std::pair{1280, 960} && steady::now() < until)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(r.x.window_size(), (std::pair{1280, 960}));
    EXPECT_FALSE(r.p->wait_exit(300ms).has_value()) << "Alt+Enter reached the show";
    {
        // Every screen pixel is a 2x2 block, whatever the picture is now.
        window_grab g(r.x.display(), r.x.window());
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(g.grab());
        size_t uneven = 0, lit = 0;
        for (int y = 0; y < 960; y += 2)
            for (int x = 0; x < 1280; x += 2) {
                const uint32_t v = g.pixel(x, y);
                lit += v != 0;
                if (g.pixel(x + 1, y) != v || g.pixel(x, y + 1) != v || g.pixel(x + 1, y + 1) != v)
                    ++uneven;
            }
        EXPECT_EQ(uneven, 0u) << "the window's picture is not in whole 2x2 blocks";
        EXPECT_GT(lit, 1280u * 960 / 4 / 2) << "the window shows no picture";
    }
    // And back to the whole screen.
    press_chord(r.x.display(), {"Alt_L", "Return"});
    until = steady::now() + 5s;
    while (r.x.window_size() != std::pair{1920, 1080} && steady::now() < until)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(r.x.window_size(), (std::pair{1920, 1080}));
    EXPECT_FALSE(r.p->wait_exit(300ms).has_value()) << "Alt+Enter reached the show";

    // Still in step: the text page fades in from its row and is complete
    // about 1.8 s later, as if nothing had happened.
    double seen_at = -1;
    until = steady::now() + 60s;
    while (seen_at < 0 && steady::now() < until) {
        if (watch().which(r.x.capture()) == 1)
            seen_at = std::chrono::duration<double>(steady::now() - key).count();
        else
            std::this_thread::sleep_for(30ms);
    }
    ASSERT_GT(seen_at, 0) << "the text page never showed";
    EXPECT_NEAR(seen_at, text_page_starts + 128.0 / 70, 0.5) << "the show fell out of step";
    r.p->send("q");
    EXPECT_EQ(r.p->wait_exit(20s), std::optional<int>(0));
}

struct end_case {
    const char* name;
    bool windowed;  // Alt+Enter first
    bool close;     // the close button, else a key in the window
};

void PrintTo(const end_case& c, std::ostream* os) { *os << c.name; }

class display_end : public ::testing::TestWithParam<end_case> {};

TEST_P(display_end, a_key_or_the_close_button_ends_the_show_in_order)
{
    const end_case& c = GetParam();
    show_run r(screen_size{1920, 1080});
    ASSERT_TRUE(r.to_prompt()) << r.p->output();
    ASSERT_TRUE(r.start("\r"));
    std::this_thread::sleep_for(2500ms);  // past the opening fade
    if (c.windowed) {
        press_chord(r.x.display(), {"Alt_L", "Return"});
        const auto until = steady::now() + 5s;
        while (r.x.window_size() == std::pair{1920, 1080} && steady::now() < until)
            std::this_thread::sleep_for(20ms);
        ASSERT_NE(r.x.window_size(), (std::pair{1920, 1080}));
        ASSERT_FALSE(r.p->wait_exit(500ms).has_value()) << "Alt+Enter ended the show";
    }
    if (c.close)
        r.x.close_window();
    else
        r.x.send_key("x");
    const auto code = r.p->wait_exit(10s);
    ASSERT_TRUE(code.has_value()) << "the show did not end";
    EXPECT_EQ(*code, 0) << r.p->err_output();
    EXPECT_FALSE(r.temp_xm_exists());
    EXPECT_TRUE(r.p->terminal_is_canonical_with_echo());
    const auto lines = r.final_screen();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], closing_line_utf8);
}

INSTANTIATE_TEST_SUITE_P(ways, display_end,
                         ::testing::Values(end_case{"key_fullscreen", false, false},
                                           end_case{"close_button_fullscreen", false, true},
                                           end_case{"key_windowed", true, false},
                                           end_case{"close_button_windowed", true, true}),
                         [](const ::testing::TestParamInfo<end_case>& i) {
                             return std::string(i.param.name);
                         });

class display_black : public ::testing::TestWithParam<size_case> {};

// From the key at the prompt the window is black until the opening fade's
// first dim step; a key in the fade ends the show once it is done, and from
// then on until the window goes it shows the opening picture and nothing else.
TEST_P(display_black, nothing_but_the_script_from_the_key_to_the_end)
{
    const size_case& c = GetParam();
    ASSERT_TRUE(watch().ok());
    show_run r(screen_size{c.width, c.height});
    ASSERT_TRUE(r.to_prompt()) << r.p->output();
    r.p->send("\r");
    // The window as soon as it is there.
    unsigned long w = 0;
    for (auto until = steady::now() + 20s; !w && steady::now() < until;)
        w = r.x.wait_for_window(0ms);
    ASSERT_NE(w, 0ul);
    window_grab g(r.x.display(), w);
    ASSERT_TRUE(g.ok());
    const picture_place p = picture_in(g.width(), g.height());
    int black = 0, captures = 0;
    uint32_t first_lit_max = 0;
    double gap_ms = 0;
    auto last = steady::now();
    for (auto until = steady::now() + 10s; steady::now() < until;) {
        if (!g.grab())
            continue;
        const auto now = steady::now();
        gap_ms = std::max(gap_ms, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        ++captures;
        uint32_t hi = 0;
        for (int y = 0; y < g.height(); y += 2)
            for (int x = 0; x < g.width(); x += 2) {
                const uint32_t v = g.pixel(x, y);
                hi = std::max({hi, v >> 16, (v >> 8) & 255, v & 255});
            }
        if (hi == 0) {
            ++black;
            continue;
        }
        first_lit_max = hi;
        break;
    }
    EXPECT_GT(black, 3) << "no black frames were caught before the picture";
    ASSERT_GT(first_lit_max, 0u) << "the picture never came";
    EXPECT_LE(first_lit_max, 96u) << "the first thing after black is not a dim step of the fade";
    EXPECT_LT(gap_ms, 40.0) << "captures were too far apart to see every frame (" << captures << ")";

    // A key during the fade; the show ends when the fade is done.
    r.p->send("q");
    bool opening_seen = false;
    int after = 0, other = 0;
    image img;
    img.width = g.width();
    img.height = g.height();
    img.pixels.resize(size_t(img.width) * size_t(img.height));
    for (auto until = steady::now() + 10s; steady::now() < until;) {
        if (!g.grab())
            break;  // the window is gone
        // Only the points the scene test looks at: a full picture would be too slow.
        for (int y = 0; y < img.height; ++y)
            for (int x = p.x; x < p.x + p.w; ++x) {
                const uint32_t v = g.pixel(x, y);
                img.pixels[size_t(y) * size_t(img.width) + size_t(x)] = {uint8_t(v >> 16), uint8_t(v >> 8),
                                                                         uint8_t(v)};
            }
        const bool opening = watch().which(img) == 0;
        if (opening)
            opening_seen = true;
        if (opening_seen) {
            ++after;
            other += !opening;
        }
    }
    EXPECT_TRUE(opening_seen) << "the fade never completed";
    EXPECT_GT(after, 0);
    EXPECT_EQ(other, 0) << "after the fade, " << other << " of " << after
                        << " captures showed something else";
    EXPECT_EQ(r.p->wait_exit(10s), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(screens, display_black,
                         ::testing::Values(size_case{"vga_640x480", 640, 480},
                                           size_case{"full_hd_1920x1080", 1920, 1080}),
                         [](const ::testing::TestParamInfo<size_case>& i) {
                             return std::string(i.param.name);
                         });

TEST(display_fallback, without_sdl_video_the_show_runs_on_allegros_own_driver)
{
    ASSERT_TRUE(watch().ok());
    show_run r(screen_size{1920, 1080}, {{"SDL_VIDEODRIVER", "no_such_driver"}});
    ASSERT_TRUE(r.to_prompt()) << r.p->output();
    ASSERT_TRUE(r.start("\r"));
    // Allegro's fullscreen window holds the picture unscaled in its middle.
    bool seen = false;
    for (auto until = steady::now() + 15s; !seen && steady::now() < until;) {
        const image cap = r.x.capture();
        if (cap.width != 1920)
            continue;
        image mid;
        mid.width = 640;
        mid.height = 480;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                mid.pixels.push_back(cap.at(640 + x, 300 + y));
        seen = watch().which(mid) == 0;
    }
    EXPECT_TRUE(seen) << "the opening did not show unscaled in the middle";
    r.x.send_key("space");
    EXPECT_EQ(r.p->wait_exit(20s), std::optional<int>(0)) << r.p->err_output();
}

}  // namespace
