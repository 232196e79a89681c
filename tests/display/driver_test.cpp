// The show's screen driver under real Allegro, real SDL video and a real X
// server: the driver Allegro picks, the screen in its memory, the palette and
// the retrace as the scan-outs see them, and the fades' pace at several rates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <allegro.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "display.h"
#include "harness.h"
#include "scale.h"
#include "sound.h"
#include "sound_info.h"
#include "sound_retrace.h"
#include "time_source.h"
#include "virtual_clock.h"
#include "window_grab.h"
#include "xrandr_mode.h"

using namespace harness;

namespace {

// What each scan-out saw, recorded by the scan-out hook.
struct frame_seen {
    int64_t when;
    uint8_t pixel0;
    display_rgb colour1;  // palette entry 1
};
std::mutex frames_lock;
std::vector<frame_seen> frames;

void record(const uint8_t* pixels, const display_rgb* palette, int64_t when)
{
    std::lock_guard<std::mutex> l(frames_lock);
    frames.push_back({when, pixels[0], palette[1]});
}

std::vector<frame_seen> frames_since(int64_t t)
{
    std::lock_guard<std::mutex> l(frames_lock);
    std::vector<frame_seen> out;
    for (const auto& f : frames)
        if (f.when >= t)
            out.push_back(f);
    return out;
}

size_t frames_count()
{
    std::lock_guard<std::mutex> l(frames_lock);
    return frames.size();
}

std::vector<frame_seen> frames_from(size_t index)
{
    std::lock_guard<std::mutex> l(frames_lock);
    return {frames.begin() + long(std::min(index, frames.size())), frames.end()};
}

// The driver as the show's start-up installs it, after allegro_init: with
// the display's rate measured, and the music's frame timer following the
// scan-outs. The query's connection goes at once, before its server does.
void install_as_the_show_does()
{
    display_use_refresh(snd_measure_refresh());
    snd_release_display();
    display_install();
    snd_follow_retrace(display_next_retrace);
}

// An X server of a given size (and, with mhz, a mode of that rate), Allegro
// on it with the show's driver in 640x480.
class screen_driver {
public:
    explicit screen_driver(int w = 640, int h = 480, uint32_t mhz = 0, uint32_t memory_only_mhz = 0) : x(w, h)
    {
        if (!x.ok())
            return;
        if (mhz && !set_screen_mode(x.display(), timing_for_rate(w, h, mhz)))
            return;
        setenv("DISPLAY", x.display().c_str(), 1);
        if (allegro_init() != 0)
            return;
        install_as_the_show_does();
        display_use_memory_only(memory_only_mhz);
        display_on_scanout(record);
        if (set_gfx_mode(GFX_AUTODETECT, 640, 480, 0, 0) != 0)
            return;
        ok = true;
    }
    ~screen_driver()
    {
        display_on_scanout(nullptr);
        allegro_exit();
    }
    xserver x;
    bool ok = false;
};

// The driver on the recorder's clock: memory only at a rate, the program
// running each scan-out on the clock's frames.
class driven_screen {
public:
    explicit driven_screen(uint32_t mhz)
    {
        if (!x.ok())
            return;
        setenv("DISPLAY", x.display().c_str(), 1);
        virtual_clock_use(1'000'000'000);
        if (allegro_init() != 0)
            return;
        install_as_the_show_does();
        display_use_memory_only(mhz);
        {
            // Frames that earlier tests in this process recorded on the real
            // clock lie far beyond this clock's start.
            std::lock_guard<std::mutex> l(frames_lock);
            frames.clear();
        }
        display_on_scanout(record);
        if (set_gfx_mode(GFX_AUTODETECT, 640, 480, 0, 0) != 0)
            return;
        virtual_clock_start_frames(
            mhz, 2'000'000, {nullptr, [](int64_t frame) { display_scan_out(clock_frame_start_ns(frame)); }});
        ok = true;
    }
    ~driven_screen()
    {
        virtual_clock_stop_frames();
        display_on_scanout(nullptr);
        allegro_exit();
        virtual_clock_leave();
    }
    xserver x;
    bool ok = false;
};

RGB* grey_palette(int level)
{
    static PALETTE p;
    for (int i = 0; i < 256; ++i)
        p[i].r = p[i].g = p[i].b = uint8_t(std::min(63, level + i % 4));
    return p;
}

TEST(display_driver, allegro_picks_it_and_the_screen_is_its_memory)
{
    screen_driver s;
    ASSERT_TRUE(s.ok) << allegro_error;
    EXPECT_EQ(gfx_driver->id, AL_ID('S', 'H', 'O', 'W'));
    EXPECT_TRUE(display_active());
    ASSERT_EQ(bitmap_color_depth(screen), 8);
    ASSERT_TRUE(is_linear_bitmap(screen));
    EXPECT_EQ(screen->line[0], display_memory());
    EXPECT_EQ(screen->line[479], display_memory() + 479 * 640);

    // Every drawing call of the script lands in that memory.
    clear_to_color(screen, 9);
    rectfill(screen, 10, 20, 19, 29, 200);
    EXPECT_EQ(display_memory()[0], 9);
    EXPECT_EQ(display_memory()[20 * 640 + 10], 200);
    EXPECT_EQ(display_memory()[29 * 640 + 19], 200);
    EXPECT_EQ(display_memory()[30 * 640 + 19], 9);

    set_palette(grey_palette(40));
    display_rgb now[256];
    display_palette(now);
    EXPECT_EQ(now[1].r, 41);
    EXPECT_EQ(now[255].b, 43);
    allegro_exit();
    EXPECT_FALSE(display_active());
}

TEST(display_driver, the_mode_comes_up_black_in_memory_and_palette)
{
    screen_driver s;
    ASSERT_TRUE(s.ok) << allegro_error;
    display_rgb now[256];
    display_palette(now);
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(now[i].r == 0 && now[i].g == 0 && now[i].b == 0) << "entry " << i;
    for (int i = 0; i < 640 * 480; ++i)
        ASSERT_EQ(display_memory()[i], 0) << "pixel " << i;
}

// As on a VGA card, vsync() returns at the retrace and what is drawn right
// then still makes the frame that follows it.
// A palette whose entries all differ, and the window's colour of entry i.
RGB* distinct_palette()
{
    static PALETTE p;
    for (int i = 0; i < 256; ++i) {
        p[i].r = uint8_t(i & 63);
        p[i].g = uint8_t((i * 7) & 63);
        p[i].b = uint8_t((i * 13 + i / 64) & 63);
    }
    return p;
}

// The window's colour of a palette entry.
uint32_t window_rgb(const RGB& c)
{
    return uint32_t(c.r * 255 / 63) << 16 | uint32_t(c.g * 255 / 63) << 8 | uint32_t(c.b * 255 / 63);
}

uint32_t window_colour(int i) { return window_rgb(distinct_palette()[i]); }

// The window reading the screen's memory itself (no scan-out hook), under
// distinct_palette(), and a grab of it.
std::unique_ptr<window_grab> direct_window(screen_driver& s)
{
    display_on_scanout(nullptr);
    set_palette(distinct_palette());
    return std::make_unique<window_grab>(s.x.display(), s.x.wait_for_window(std::chrono::milliseconds(500)));
}

struct drawing_case {
    const char* name;
    void (*draw)(BITMAP* scratch);
    int x, y;  // a pixel it draws
    int colour;
};

// The window, reading the screen's memory itself (no scan-out hook), learns
// from Allegro's routines when they draw: each routine's drawing shows by the
// next frame but one, and a screen that nobody touches is not compared line by
// line, except once in a while for writes that go round Allegro.
TEST(display_driver, every_drawing_routine_shows_and_a_still_screen_is_not_compared)
{
    screen_driver s;
    ASSERT_TRUE(s.ok) << allegro_error;
    const auto g = direct_window(s);
    ASSERT_TRUE(g->ok());
    BITMAP* scratch = create_bitmap(64, 64);
    ASSERT_NE(scratch, nullptr);
    const drawing_case cases[] = {
        {"putpixel", [](BITMAP*) { putpixel(screen, 10, 10, 21); }, 10, 10, 21},
        {"rectfill", [](BITMAP*) { rectfill(screen, 100, 100, 140, 140, 33); }, 120, 120, 33},
        {"hline", [](BITMAP*) { hline(screen, 0, 200, 639, 45); }, 320, 200, 45},
        {"clear_to_color", [](BITMAP*) { clear_to_color(screen, 57); }, 600, 470, 57},
        {"blit from memory",
         [](BITMAP* b) {
             clear_to_color(b, 77);
             blit(b, screen, 0, 0, 300, 300, 64, 64);
         },
         330, 330, 77},
        {"draw_sprite",
         [](BITMAP* b) {
             clear_to_color(b, 88);
             draw_sprite(screen, b, 400, 50);
         },
         420, 70, 88},
        {"blit within the screen", [](BITMAP*) { blit(screen, screen, 300, 300, 500, 300, 64, 64); }, 530,
         330, 77},
        {"textout",
         [](BITMAP*) {
             rectfill(screen, 0, 400, 100, 420, 1);
             textout_ex(screen, font, "MMMM", 0, 404, 111, 111);
         },
         20, 406, 111},
    };
    for (const auto& c : cases) {
        c.draw(scratch);
        vsync();
        vsync();
        ASSERT_TRUE(g->grab());
        EXPECT_EQ(g->pixel(c.x, c.y), window_colour(c.colour))
            << c.name << ": " << std::hex << g->pixel(c.x, c.y) << " for " << window_colour(c.colour);
    }
    destroy_bitmap(scratch);

    // Still: about a second of frames, hardly any of them compared, and the
    // scan-out thread asleep through nearly all of them.
    const display_stats before = display_read_stats();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const display_stats after = display_read_stats();
    EXPECT_GT(after.scanouts - before.scanouts, 50);
    EXPECT_LE(after.comparisons - before.comparisons, 2) << "a still screen was compared frame by frame";
    EXPECT_LE(after.wakes - before.wakes, 4) << "the scan-out thread woke for a still screen";

    // A write into the screen's memory that no routine reports still shows,
    // within about a second.
    screen->line[5][5] = 123;
    bool seen = false;
    for (int k = 0; k < 40 && !seen; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(g->grab());
        seen = g->pixel(5, 5) == window_colour(123);
    }
    EXPECT_TRUE(seen) << "a write past Allegro's routines never showed";
}

// Drawings that race the scan-outs, at every moment of a frame and while a
// frame is going out to the window: once the drawing stops, the window shows
// the screen exactly as it was left.
TEST(display_driver, drawings_racing_the_scan_outs_all_reach_the_window)
{
    screen_driver s;
    ASSERT_TRUE(s.ok) << allegro_error;
    const auto g = direct_window(s);
    ASSERT_TRUE(g->ok());
    clear_to_color(screen, 0);
    uint32_t seed = 7;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int k = 0; k < 1500; ++k) {
        const int colour = 1 + int(next() % 250);
        if (k % 50 == 0) {
            // A large area, whose frame takes a while to go out.
            const int x = int(next() % 320), y = int(next() % 240);
            rectfill(screen, x, y, x + 319, y + 239, colour);
        } else {
            putpixel(screen, int(next() % 640), int(next() % 480), colour);
        }
        if (k % 4 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(next() % 1500));
    }
    vsync();
    vsync();
    ASSERT_TRUE(g->grab());
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            wrong += g->pixel(x, y) != window_colour(display_memory()[y * 640 + x]);
    EXPECT_EQ(wrong, 0) << "pixels that the window never got";
}

// ---- the opening's flashes: three 640x400 pictures in turn, which the
// screen keeps scaled where the process has room for them.

// A picture of fine detail, a different one for every seed: nearly every
// seam the scaler blends lies between two colours.
struct flash_picture {
    explicit flash_picture(uint32_t seed) : b(create_bitmap(640, 400))
    {
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 640; ++x) {
                seed = seed * 1103515245u + 12345u;
                b->line[y][x] = uint8_t(seed >> 16);
            }
    }
    ~flash_picture() { destroy_bitmap(b); }
    flash_picture(const flash_picture&) = delete;
    flash_picture& operator=(const flash_picture&) = delete;
    BITMAP* b;
};

// Puts `b` on the screen and waits until the window shows the screen as a
// fresh scale of it under the palette in force draws it; the pixels of the
// window's picture that still differ after about a second.
long show_flash(window_grab& g, BITMAP* b)
{
    blit(b, screen, 0, 0, 0, 0, 640, 400);
    PALETTE p;
    get_palette(p);
    uint32_t lut[256];
    for (int i = 0; i < 256; ++i)
        lut[i] = window_rgb(p[i]);
    const display_stats s = display_read_stats();
    std::vector<uint32_t> want(size_t(s.picture_w) * size_t(s.picture_h)), line_buf;
    scale_lines(display_memory(), 640, 480, lut, scale_axis_map(s.picture_w, 640),
                scale_axis_map(s.picture_h, 480), 0, s.picture_h, want.data(), s.picture_w * 4, line_buf);
    long wrong = long(want.size());
    for (int k = 0; k < 70 && wrong != 0; ++k) {
        vsync();
        if (!g.grab())
            return long(want.size());
        wrong = 0;
        for (int y = 0; y < s.picture_h; ++y)
            for (int x = 0; x < s.picture_w; ++x)
                wrong += g.pixel(s.picture_x + x, s.picture_y + y) !=
                    want[size_t(y) * size_t(s.picture_w) + size_t(x)];
    }
    return wrong;
}

// The three pictures in turn, twice, each as a fresh scale draws it; the
// presents of the second round that were copied from kept pictures, or -1
// when a picture did not show right.
int64_t flash_twice(window_grab& g, const flash_picture (&pictures)[3])
{
    int64_t copies_before = 0;
    for (int round = 0; round < 2; ++round) {
        copies_before = display_read_stats().kept_copies;
        for (const flash_picture& f : pictures) {
            const long wrong = show_flash(g, f.b);
            EXPECT_EQ(wrong, 0) << "round " << round << ": pixels that differ from a fresh scale";
            if (wrong != 0)
                return -1;
        }
    }
    return display_read_stats().kept_copies - copies_before;
}

// A screen of 1920x1080: the picture 1440x1080, each flash 1440x900 of it
// at a scale of 2.25, where most rows and columns blend two lines.
struct flashing_screen {
    flashing_screen() : s(1920, 1080)
    {
        if (!s.ok)
            return;
        g = direct_window(s);
        clear_to_color(screen, 3);
        vsync();
        vsync();
    }
    screen_driver s;
    std::unique_ptr<window_grab> g;
};

struct comeback_case {
    const char* name;
    void (*meanwhile)(BITMAP* first);  // after the flashes, before the first comes back
    bool copied;
};

void PrintTo(const comeback_case& c, std::ostream* os) { *os << c.name; }

class display_kept_pictures : public ::testing::TestWithParam<comeback_case> {};

// A picture that comes back is copied from what the screen kept of it only
// when its pixels and the palette are those it was scaled from, and is then
// exactly what a fresh scale draws.
TEST_P(display_kept_pictures, come_back_exactly_and_only_as_they_were_scaled)
{
    const comeback_case& c = GetParam();
    rlimit as{}, data{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &as), 0);
    ASSERT_EQ(getrlimit(RLIMIT_DATA, &data), 0);
    if (as.rlim_cur != RLIM_INFINITY || data.rlim_cur != RLIM_INFINITY)
        GTEST_SKIP() << "SKIP: this test runs under a limit on its address space or data (ulimit -v, -d), "
                        "where the screen keeps pictures only with ample room beside them";
    flashing_screen f;
    ASSERT_TRUE(f.s.ok) << allegro_error;
    ASSERT_TRUE(f.g->ok());
    ASSERT_EQ(display_read_stats().picture_w, 1440);
    const flash_picture pictures[3] = {flash_picture(1), flash_picture(2), flash_picture(3)};
    EXPECT_EQ(flash_twice(*f.g, pictures), 3) << "a flash that came back was scaled again";

    c.meanwhile(pictures[0].b);
    vsync();
    vsync();
    vsync();
    const int64_t copies_before = display_read_stats().kept_copies;
    EXPECT_EQ(show_flash(*f.g, pictures[0].b), 0) << "pixels that differ from a fresh scale";
    EXPECT_EQ(display_read_stats().kept_copies - copies_before, c.copied ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    comebacks, display_kept_pictures,
    ::testing::Values(comeback_case{"unchanged", [](BITMAP*) {}, true},
                      comeback_case{"one_pixel_changed", [](BITMAP* b) { b->line[200][321] ^= 0x55; }, false},
                      // The palette's present draws the screen under the new
                      // palette, and is not kept; the picture then comes back
                      // under a palette it was not kept under.
                      comeback_case{"under_another_palette",
                                    [](BITMAP*) {
                                        PALETTE p;
                                        for (int i = 0; i < 256; ++i)
                                            p[i] = distinct_palette()[(i + 1) % 256];
                                        set_palette(p);
                                    },
                                    false}),
    [](const ::testing::TestParamInfo<comeback_case>& i) { return std::string(i.param.name); });

using rlimit_resource = decltype(RLIMIT_AS);

// A soft limit on this process's `resource`, `room` bytes above what it
// counts now (the figure of /proc/self/statm at `field`), for the life of
// the object.
class address_space_limit {
public:
    address_space_limit(rlimit_resource resource, int field, uint64_t room) : resource_(resource)
    {
        std::ifstream statm("/proc/self/statm");
        const std::vector<rlim_t> pages{std::istream_iterator<rlim_t>(statm), {}};
        if (pages.size() <= size_t(field) || getrlimit(resource_, &old_) != 0)
            return;
        rlimit l = old_;
        l.rlim_cur = pages[size_t(field)] * rlim_t(sysconf(_SC_PAGESIZE)) + rlim_t(room);
        ok = (old_.rlim_max == RLIM_INFINITY || l.rlim_cur <= old_.rlim_max) && setrlimit(resource_, &l) == 0;
    }
    ~address_space_limit()
    {
        if (ok)
            setrlimit(resource_, &old_);
    }
    address_space_limit(const address_space_limit&) = delete;
    address_space_limit& operator=(const address_space_limit&) = delete;
    bool ok = false;

private:
    rlimit_resource resource_;
    rlimit old_{};
};

struct room_case {
    const char* name;
    rlimit_resource resource;
    int statm_field;   // what the limit counts: 0 the whole mapping, 5 data and stack
    uint64_t room_mb;  // above what the process has when the flashes start
    bool kept;
};

void PrintTo(const room_case& c, std::ostream* os) { *os << c.name; }

class display_kept_room : public ::testing::TestWithParam<room_case> {};

// Under a limit on the address space the screen keeps scaled pictures only
// where the limit leaves ample room beside them; where it does not, the
// flashes are scaled each time, and show the same.
TEST_P(display_kept_room, the_screen_keeps_pictures_only_where_the_address_space_has_room)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "SKIP: a sanitizer's shadow memory does not fit under an address-space limit";
#endif
    const room_case& c = GetParam();
    flashing_screen f;
    ASSERT_TRUE(f.s.ok) << allegro_error;
    ASSERT_TRUE(f.g->ok());
    const flash_picture pictures[3] = {flash_picture(4), flash_picture(5), flash_picture(6)};
    int64_t copies = 0;
    {
        address_space_limit limit(c.resource, c.statm_field, c.room_mb << 20);
        if (!limit.ok)
            GTEST_SKIP() << "SKIP: no address-space limit of " << c.room_mb << " MB could be set";
        copies = flash_twice(*f.g, pictures);
    }
    EXPECT_EQ(copies, c.kept ? 3 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    limits, display_kept_room,
    ::testing::Values(room_case{"address_space_leaving_2_gb", RLIMIT_AS, 0, 2048, true},
                      room_case{"address_space_leaving_128_mb", RLIMIT_AS, 0, 128, false},
                      room_case{"data_leaving_2_gb", RLIMIT_DATA, 5, 2048, true},
                      room_case{"data_leaving_128_mb", RLIMIT_DATA, 5, 128, false}),
    [](const ::testing::TestParamInfo<room_case>& i) { return std::string(i.param.name); });

// The scan-out thread sleeps through a still screen; a drawing made then,
// with nobody waiting for a retrace, still reaches the window on one of the
// next two frames, and wakes the thread about once.
TEST(display_driver, a_drawing_on_a_still_screen_shows_within_two_frames)
{
    screen_driver s;
    ASSERT_TRUE(s.ok) << allegro_error;
    const auto g = direct_window(s);
    ASSERT_TRUE(g->ok());
    clear_to_color(screen, 0);
    vsync();
    vsync();
    const int64_t period = int64_t(1'000'000'000'000) / display_rate_mhz();
    int in_time = 0;
    const int tries = 8;
    for (int k = 0; k < tries; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const display_stats before = display_read_stats();
        const int colour = 20 + k;
        const int64_t drawn = clock_now_ns();
        putpixel(screen, 100 + k, 100, colour);
        clock_sleep_until_ns(drawn + 2 * period + 1'000'000);
        ASSERT_TRUE(g->grab());
        const bool early = g->pixel(100 + k, 100) == window_colour(colour);
        in_time += early;
        bool shown = early;
        for (int n = 0; n < 50 && !shown; ++n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(g->grab());
            shown = g->pixel(100 + k, 100) == window_colour(colour);
        }
        EXPECT_TRUE(shown) << "try " << k << ": a drawing on a still screen never showed";
        const display_stats after = display_read_stats();
        EXPECT_LE(after.wakes - before.wakes, 3) << "try " << k;
        EXPECT_GE(after.scanouts - before.scanouts, 2) << "try " << k;
    }
    // A busy machine may wake the thread late now and then.
    EXPECT_GE(in_time, tries - 2) << "drawings on a still screen came late";
}

TEST(display_driver, a_drawing_right_after_the_retrace_shows_in_that_frame)
{
    screen_driver s;
    ASSERT_TRUE(s.ok) << allegro_error;
    const int64_t period = int64_t(1'000'000'000'000) / display_rate_mhz();
    // The frame is read a moment after its retrace. A drawing done well
    // inside that moment is in the frame, always; a busy machine that wakes
    // this thread later only makes fewer such drawings, so they are
    // gathered until there are enough, and only those are held to it.
    constexpr int64_t well_inside = 500'000;
    int timely = 0, rounds = 0;
    for (int k = 0; rounds < 200 && timely < 10; ++k, ++rounds) {
        const int colour = 10 + k % 200;
        vsync();
        const int64_t retrace = display_next_retrace(clock_now_ns()) - period;
        putpixel(screen, 0, 0, colour);
        const int64_t drawn = clock_now_ns();
        vsync();
        vsync();
        const auto seen = frames_since(retrace);
        ASSERT_GE(seen.size(), 2u);
        if (drawn - retrace < well_inside) {
            ++timely;
            EXPECT_EQ(seen[0].when, retrace) << "the retrace waited for has no frame of its own";
            EXPECT_EQ(int(seen[0].pixel0), colour)
                << "a drawing " << (drawn - retrace) / 1000 << " us after the retrace missed its frame";
        }
        // Whenever this thread woke, the first frame after the drawing has it.
        const auto after = frames_since(drawn + 1);
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(int(after[0].pixel0), colour) << "the frame after the drawing missed it";
    }
    std::printf("%d of %d drawings within %lld us of the retrace\n", timely, rounds,
                static_cast<long long>(well_inside / 1000));
    if (timely < 10)
        GTEST_SKIP() << "SKIP: this machine woke the test within " << well_inside / 1000
                     << " us of the retrace only " << timely << " times in " << rounds << " frames";
}

// The moments of the frame timer's ticks, asked for at `mhz` with the
// display's synchronisation, the first thousand.
std::vector<int64_t> ticks;

bool record_ticks(uint32_t mhz)
{
    ticks.clear();
    ticks.reserve(1000);
    return snd_set_timer(
        mhz, true,
        [] {
            if (ticks.size() < 1000)
                ticks.push_back(clock_now_ns());
        },
        nullptr, nullptr);
}

// The retrace is a grid on the clock at `mhz`, and the scan-outs run on it.
void expect_scan_outs_on_the_clock_grid(uint32_t mhz)
{
    const int64_t period = int64_t(1'000'000'000'000) / mhz;
    const int64_t now = clock_now_ns();
    const int64_t r = display_next_retrace(now);
    EXPECT_GT(r, now);
    EXPECT_LE(r, now + period);
    EXPECT_EQ(display_next_retrace(r), r + period);
    // The first wait may end on a scan-out of a moment before `now` whose
    // thread a busy machine woke late: one more makes two frames after it.
    vsync();
    vsync();
    vsync();
    vsync();
    const auto seen = frames_since(now);
    ASSERT_GE(seen.size(), 2u);
    for (const auto& f : seen)
        EXPECT_EQ((f.when - r) % period, 0) << "a scan-out off the grid";
}

TEST(display_driver, the_retrace_is_the_scan_out_grid)
{
    screen_driver s;
    ASSERT_TRUE(s.ok) << allegro_error;
    const uint32_t mhz = display_rate_mhz();
    EXPECT_EQ(mhz, 70000u) << "Xvfb gives no rate: the driver runs at 70 Hz";
    expect_scan_outs_on_the_clock_grid(mhz);
    allegro_exit();
    EXPECT_EQ(display_next_retrace(clock_now_ns()), 0) << "no retrace once the mode is gone";
}

TEST(display_driver, the_frame_timer_ticks_just_before_each_scan_out)
{
    // The sound system first, as in the show: trying the cards starts and
    // ends SDL as a whole.
    ASSERT_TRUE(snd_startup());
    ASSERT_TRUE(snd_choose("No Sound", 1, 0));
    ASSERT_TRUE(snd_init());
    screen_driver s;
    ASSERT_TRUE(s.ok) << allegro_error;
    // Ticks asked for at a rate that differs from the display's: the display wins.
    ASSERT_TRUE(record_ticks(50000));
    clock_sleep_ns(600'000'000);
    snd_close();
    ASSERT_GT(ticks.size(), 30u);
    const int64_t period = int64_t(1'000'000'000'000) / display_rate_mhz();
    // How long before the next scan-out each tick came. A busy machine wakes
    // the timer late now and then; the typical tick is the one that tells.
    std::vector<int64_t> ahead;
    for (size_t i = 1; i < ticks.size(); ++i)
        ahead.push_back(display_next_retrace(ticks[i]) - ticks[i]);
    std::nth_element(ahead.begin(), ahead.begin() + long(ahead.size() / 2), ahead.end());
    const int64_t median = ahead[ahead.size() / 2];
    EXPECT_GT(median, 500'000) << "ticks come at the scan-outs, not before them";
    EXPECT_LE(median, 3'000'000) << "ticks are not locked to the scan-outs";
    // One tick per scan-out: never more ticks than scan-outs in their span.
    const int64_t span = ticks.back() - ticks.front();
    EXPECT_LE(int64_t(ticks.size()) - 1, span / period + 1) << "more ticks than retraces";
}

TEST(display_driver, memory_only_opens_no_window_and_scans_out_at_its_rate)
{
    screen_driver s(640, 480, 0, 60000);
    ASSERT_TRUE(s.ok) << allegro_error;
    EXPECT_EQ(s.x.wait_for_window(std::chrono::milliseconds(300)), 0ul) << "a window was opened";
    EXPECT_EQ(display_rate_mhz(), 60000u);
    const int64_t t0 = clock_now_ns();
    clock_sleep_ns(500'000'000);
    const size_t n = frames_since(t0).size();
    EXPECT_GE(n, 28u);
    EXPECT_LE(n, 31u);
}

// On a clock of the program's own (the recorder's), the program runs each
// scan-out and the retrace waits are waits on the clock for the frames.
TEST(display_driver, on_a_driven_clock_fades_step_on_its_frames)
{
    driven_screen s(60000);
    ASSERT_TRUE(s.ok) << allegro_error;
    EXPECT_EQ(s.x.wait_for_window(std::chrono::milliseconds(200)), 0ul) << "a window was opened";
    EXPECT_EQ(display_rate_mhz(), 60000u);
    clear_to_color(screen, 1);
    const int64_t t0 = clock_now_ns();
    fade_in(grey_palette(60), 1);
    const double took = double(clock_now_ns() - t0) / 1e9;
    EXPECT_NEAR(took, 128.0 / 70, 0.05) << "on the clock the fade takes exactly its steps";
    vsync();
    const auto seen = frames_since(t0);
    ASSERT_GE(seen.size(), 100u);
    for (size_t i = 1; i < seen.size(); ++i)
        ASSERT_NEAR(double(seen[i].when - seen[i - 1].when), 1e9 / 60, 1.0)
            << "frames are not on the clock's grid";
    EXPECT_EQ(seen.back().colour1.r, 61);
}

// What the whole screen showed, picture by picture, while the mode was set.
enum class seen_as {
    desktop,
    black,
    other
};

struct screen_watch {
    std::vector<seen_as> pictures;
    std::atomic<bool> done{false};
    std::thread thread;
    bool ok = false;

    explicit screen_watch(const std::string& display)
    {
        Display* d = XOpenDisplay(display.c_str());
        if (!d)
            return;
        // Xvfb's desktop is black: a colour of its own tells it from the
        // show's window.
        const unsigned long root = DefaultRootWindow(d);
        XSetWindowBackground(d, root, 0x3080C0);
        XClearWindow(d, root);
        XSync(d, False);
        XCloseDisplay(d);
        auto g = std::make_shared<window_grab>(display, root);
        if (!g->ok() || !g->grab())
            return;
        // The desktop as it is before the show: Xvfb's root pattern.
        auto desktop = std::make_shared<std::vector<uint32_t>>(sample(*g));
        ok = true;
        thread = std::thread([this, g, desktop] {
            while (!done.load()) {
                if (!g->grab())
                    break;
                const std::vector<uint32_t> now = sample(*g);
                if (now == *desktop)
                    pictures.push_back(seen_as::desktop);
                else if (std::all_of(now.begin(), now.end(), [](uint32_t p) { return p == 0; }))
                    pictures.push_back(seen_as::black);
                else
                    pictures.push_back(seen_as::other);
            }
        });
    }
    void stop()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }
    ~screen_watch() { stop(); }

    static std::vector<uint32_t> sample(const window_grab& g)
    {
        std::vector<uint32_t> v;
        for (int y = 0; y < g.height(); y += 5)
            for (int x = 0; x < g.width(); x += 7)
                v.push_back(g.pixel(x, y));
        return v;
    }
};

struct clock_case {
    const char* name;
    int width, height;
    uint32_t mhz;         // the mode set through XRandR, 0 for Xvfb's own
    const char* why_has;  // a phrase of what the measurement found
};

void PrintTo(const clock_case& c, std::ostream* os) { *os << c.name; }

class display_on_xvfb : public ::testing::TestWithParam<clock_case> {};

// Xvfb has no display to follow: where it reports no rate nothing is tried,
// and where a mode gives it one, the presents measured keep the server's own
// pace. Either way the scan-outs run from the clock at the rate, as the
// window surface's, and the choice showed nothing but black.
TEST_P(display_on_xvfb, finds_no_retrace_to_follow_and_runs_on_the_clock)
{
    const clock_case& c = GetParam();
    xserver x(c.width, c.height);
    ASSERT_TRUE(x.ok());
    if (c.mhz) {
        ASSERT_TRUE(set_screen_mode(x.display(), timing_for_rate(c.width, c.height, c.mhz)));
    }
    setenv("DISPLAY", x.display().c_str(), 1);
    ASSERT_EQ(allegro_init(), 0);
    install_as_the_show_does();
    display_use_memory_only(0);
    display_on_scanout(record);
    screen_watch watch(x.display());
    ASSERT_TRUE(watch.ok);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(set_gfx_mode(GFX_AUTODETECT, 640, 480, 0, 0), 0) << allegro_error;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    clock_sleep_ns(300'000'000);
    watch.stop();
    const std::string note = display_sync_note();
    std::printf("%s: the mode took %.3f s; %s\n", c.name, took, note.c_str());

    EXPECT_FALSE(display_synchronised()) << note;
    EXPECT_NE(note.find(c.why_has), std::string::npos) << note;
    const uint32_t mhz = display_rate_mhz();
    if (c.mhz) {
        EXPECT_NEAR(double(mhz), double(c.mhz), 1000.0);
    } else {
        EXPECT_EQ(mhz, 70000u);
    }

    // The scan-outs on the clock's grid, as before.
    expect_scan_outs_on_the_clock_grid(mhz);

    // The screen: the desktop, then the window's black, and never the
    // desktop again (no gap while one window took another's place) nor
    // anything else.
    ASSERT_FALSE(watch.pictures.empty());
    size_t first_black = watch.pictures.size();
    for (size_t i = 0; i < watch.pictures.size(); ++i) {
        EXPECT_NE(watch.pictures[i], seen_as::other)
            << "picture " << i << " was neither black nor the desktop";
        if (watch.pictures[i] == seen_as::black && first_black == watch.pictures.size())
            first_black = i;
        if (first_black < i) {
            EXPECT_NE(watch.pictures[i], seen_as::desktop) << "picture " << i << ": the window went away";
        }
    }
    EXPECT_LT(first_black, watch.pictures.size()) << "the window never showed";
    EXPECT_EQ(watch.pictures.back(), seen_as::black);
    std::printf("%s: %zu pictures of the screen, black from picture %zu\n", c.name, watch.pictures.size(),
                first_black);
    display_on_scanout(nullptr);
    allegro_exit();
}

INSTANTIATE_TEST_SUITE_P(
    screens, display_on_xvfb,
    ::testing::Values(clock_case{"no_rate_640x480", 640, 480, 0, "reports no refresh rate"},
                      clock_case{"mode_60hz_640x480", 640, 480, 60000, "draws on the CPU"},
                      clock_case{"mode_60hz_1920x1080", 1920, 1080, 60000, "draws on the CPU"},
                      clock_case{"mode_144hz_1920x1080", 1920, 1080, 144000, "draws on the CPU"},
                      clock_case{"mode_50hz_640x480", 640, 480, 50000, "draws on the CPU"},
                      clock_case{"mode_125hz_640x480", 640, 480, 125000, "draws on the CPU"}),
    [](const ::testing::TestParamInfo<clock_case>& i) { return std::string(i.param.name); });

// The path where the presents wait for the display, run here on what Xvfb
// offers in its place: with a mode of 100 Hz its simulated blank (a
// timer in the server, at whole milliseconds) keeps the mode's rate, and
// with the software OpenGL let through the measurement takes it for a
// display's retrace. The scan-outs then come from the presents' returns, the
// timer ticks just before each, the waits for the retrace end on them, and
// the picture reaches the window through the renderer.
struct blank_case {
    const char* name;
    uint32_t mhz;
};

void PrintTo(const blank_case& c, std::ostream* os) { *os << c.name; }

class display_following_a_blank : public ::testing::TestWithParam<blank_case> {};

TEST_P(display_following_a_blank, scans_out_on_the_presents_and_ticks_before_each)
{
    const blank_case& c = GetParam();
    setenv("SHOW_SCREEN_SOFTWARE_VSYNC", "1", 1);
    ASSERT_TRUE(snd_startup());
    ASSERT_TRUE(snd_choose("No Sound", 1, 0));
    ASSERT_TRUE(snd_init());
    // The simulated blank is a timer in a process of its own, which a busy
    // machine wakes late: its pace can then drift off the mode's by more
    // than a display's may, and the measurement rightly says no. A fresh
    // server is tried then, three times in all.
    std::unique_ptr<screen_driver> driver;
    std::string notes;
    for (int attempt = 0; attempt < 3; ++attempt) {
        driver.reset();
        driver = std::make_unique<screen_driver>(640, 480, c.mhz);
        ASSERT_TRUE(driver->ok) << allegro_error;
        std::printf("%s: %s\n", c.name, display_sync_note().c_str());
        if (display_synchronised())
            break;
        notes += display_sync_note() + "; ";
        ASSERT_EQ(display_sync_note().find("draws on the CPU"), std::string::npos)
            << "the software OpenGL was not let through";
    }
    unsetenv("SHOW_SCREEN_SOFTWARE_VSYNC");
    if (!display_synchronised()) {
        snd_close();
        GTEST_SKIP() << "SKIP: Xvfb's simulated blank did not keep the mode's rate on this busy machine: "
                     << notes;
    }
    screen_driver& s = *driver;
    const std::string note = display_sync_note();
    EXPECT_NE(note.find("wait for the retrace"), std::string::npos) << note;
    const uint32_t mhz = display_rate_mhz();
    EXPECT_NEAR(double(mhz), double(c.mhz), double(c.mhz) * 0.02);
    const double period = 1e12 / double(mhz);

    // The ticks, asked for at another rate: the presents' retraces win.
    ASSERT_TRUE(record_ticks(70000));

    // vsync() returns at a scan-out, and what is drawn right then makes it;
    // a palette set with the retrace flag shows by the next frame.
    // The frames are told apart by their order here: a frame's moment is its
    // retrace's on the smoothed grid, which may lie a little before the
    // moment its present came back.
    int drawing_in_that_frame = 0, palette_by_next = 0;
    std::vector<double> vsync_late;
    for (int k = 0; k < 10; ++k) {
        vsync();
        const int64_t back = clock_now_ns();
        const size_t that_frame = frames_count();
        putpixel(screen, 0, 0, 10 + k);
        set_palette(grey_palette(10 + 2 * k));
        const size_t next_frame = frames_count();
        vsync();
        vsync();
        const auto seen = frames_from(that_frame);
        ASSERT_GE(seen.size(), 2u);
        vsync_late.push_back(double(back - seen[0].when));
        drawing_in_that_frame += seen[0].pixel0 == 10 + k;
        const auto later = frames_from(next_frame);
        ASSERT_GE(later.size(), 1u);
        palette_by_next += later[0].colour1.r == 10 + 2 * k + 1;
    }
    std::sort(vsync_late.begin(), vsync_late.end());
    EXPECT_GE(vsync_late[5], -500'000.0) << "vsync returned before the scan-out";
    EXPECT_LT(vsync_late[5], 3e6) << "vsync did not return at the scan-out";
    EXPECT_GE(drawing_in_that_frame, 5) << "drawings just after the retrace missed its frame";
    EXPECT_GE(palette_by_next, 8) << "palette changes came later than the next frame";

    // A fade keeps its length.
    clear_to_color(screen, 1);
    const auto start = std::chrono::steady_clock::now();
    fade_in(grey_palette(40), 1);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(took, 1.5);
    EXPECT_LT(took, 2.6);
    vsync();
    vsync();

    // What the window shows: the picture through the renderer, grey 41 of 63 (165 of 255).
    window_grab g(s.x.display(), s.x.wait_for_window(std::chrono::milliseconds(500)));
    ASSERT_TRUE(g.ok() && g.grab());
    EXPECT_EQ(g.pixel(320, 240), 0xA5A5A5u) << std::hex << g.pixel(320, 240);
    EXPECT_EQ(g.pixel(5, 5), 0xA5A5A5u) << std::hex << g.pixel(5, 5);

    snd_close();
    ASSERT_GT(ticks.size(), 60u);
    // Scan-outs one a frame, on the presents' pace.
    const auto all = frames_since(ticks.front());
    ASSERT_GT(all.size(), 60u);
    std::vector<double> gaps;
    for (size_t i = 1; i < all.size(); ++i) {
        ASSERT_GT(double(all[i].when - all[i - 1].when), 0.5 * period) << "two scan-outs in one frame";
        gaps.push_back(double(all[i].when - all[i - 1].when));
    }
    std::nth_element(gaps.begin(), gaps.begin() + long(gaps.size() / 2), gaps.end());
    EXPECT_NEAR(gaps[gaps.size() / 2], period, period * 0.02);
    // Each tick a little before a scan-out: the lead to the next one.
    std::vector<int64_t> ahead;
    for (size_t i = 1; i < ticks.size(); ++i)
        for (const auto& f : all)
            if (f.when > ticks[i]) {
                ahead.push_back(f.when - ticks[i]);
                break;
            }
    ASSERT_GT(ahead.size(), 30u);
    std::nth_element(ahead.begin(), ahead.begin() + long(ahead.size() / 2), ahead.end());
    const int64_t median = ahead[ahead.size() / 2];
    EXPECT_GT(median, 500'000) << "ticks come at the scan-outs, not before them";
    EXPECT_LE(median, 4'000'000) << "ticks are not locked to the scan-outs";
    // One tick per retrace: never more ticks than retraces in their span.
    // A retrace whose present a busy machine lost (two frames between
    // scan-outs) still has its tick, as the beat keeps the display's pace.
    long in_span = 0, lost = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].when <= ticks.front() || all[i].when > ticks.back() + int64_t(period))
            continue;
        ++in_span;
        if (i > 0)
            lost += std::max<long>(0, std::lround(double(all[i].when - all[i - 1].when) / period) - 1);
    }
    EXPECT_LE(long(ticks.size()), in_span + lost + 1) << "more ticks than retraces";

    // Frozen: no drawing reaches the window any more, while the frames go on.
    const int64_t presents = display_read_stats().presents;
    display_freeze();
    clear_to_color(screen, 2);
    const size_t frozen_at = frames_count();
    vsync();
    vsync();
    vsync();
    EXPECT_GE(frames_from(frozen_at).size(), 2u);
    EXPECT_EQ(display_read_stats().presents, presents);
    ASSERT_TRUE(g.grab());
    EXPECT_EQ(g.pixel(320, 240), 0xA5A5A5u) << "a drawing after the freeze showed";
    allegro_exit();
    EXPECT_FALSE(display_synchronised());
    EXPECT_EQ(display_next_retrace(clock_now_ns()), 0) << "no retrace once the mode is gone";
}

INSTANTIATE_TEST_SUITE_P(xvfb_blank, display_following_a_blank,
                         ::testing::Values(blank_case{"at_100hz", 100000}),
                         [](const ::testing::TestParamInfo<blank_case>& i) {
                             return std::string(i.param.name);
                         });

struct fade_case {
    const char* name;
    int width, height;
    uint32_t mhz;
    int speed;
    double low, high;  // seconds
};

void PrintTo(const fade_case& c, std::ostream* os) { *os << c.name; }

class display_fades : public ::testing::TestWithParam<fade_case> {};

// Fades keep their length whatever the display's rate, and every level they
// set shows on a scan-out of its own. The driver first meets the rate on a
// real X mode; the fades then run on the recorder's clock at that rate, so
// that their length is the program's own and not how busy the machine is.
TEST_P(display_fades, keep_their_length_and_land_on_scan_outs)
{
    const fade_case& c = GetParam();
    {
        screen_driver s(c.width, c.height, c.mhz);
        ASSERT_TRUE(s.ok) << allegro_error;
        EXPECT_NEAR(double(display_rate_mhz()), double(c.mhz), 1000.0)
            << "the driver missed the display's rate";
    }
    driven_screen s(c.mhz);
    ASSERT_TRUE(s.ok) << allegro_error;
    EXPECT_EQ(display_rate_mhz(), c.mhz);
    clear_to_color(screen, 1);
    RGB* target = grey_palette(60);
    PALETTE pal;
    std::copy(target, target + 256, pal);

    for (bool in : {true, false}) {
        const int64_t t0 = clock_now_ns();
        if (in)
            fade_in(pal, c.speed);
        else
            fade_out(c.speed);
        const double took = double(clock_now_ns() - t0) / 1e9;
        EXPECT_GT(took, c.low) << (in ? "fade in" : "fade out");
        EXPECT_LT(took, c.high) << (in ? "fade in" : "fade out");
        // Two of the 70 Hz retraces a step, give or take where the display's
        // frames fall.
        EXPECT_NEAR(took, 128.0 / 70 / c.speed, 0.02) << (in ? "fade in" : "fade out");
        // The last level shows in the frame of the last retrace waited for,
        // read by the next retrace.
        vsync();
        const auto seen = frames_since(t0);
        // Brightness of entry 1 frame by frame: monotonic, many steps, reaching the end.
        int steps = 0, last = in ? 0 : 61;
        for (const auto& f : seen) {
            const int v = f.colour1.r;
            if (in)
                EXPECT_GE(v, last) << "the fade went back";
            else
                EXPECT_LE(v, last) << "the fade went back";
            if (v != last)
                ++steps;
            last = v;
        }
        EXPECT_EQ(last, in ? 61 : 0);
        // On the clock no scan-out is late: every distinct level of entry 1
        // (61 at speed 1, every other one at speed 2) shows.
        EXPECT_GE(steps, 60 / c.speed) << "too few steps were seen";
        std::printf("%s %s took %.4f s on the clock, %d steps seen\n", c.name, in ? "fade in" : "fade out",
                    took, steps);
    }
}

INSTANTIATE_TEST_SUITE_P(rates, display_fades,
                         ::testing::Values(fade_case{"speed1_at_60hz", 640, 480, 60000, 1, 1.5, 2.6},
                                           fade_case{"speed2_at_60hz", 640, 480, 60000, 2, 0.7, 1.4},
                                           fade_case{"speed1_at_144hz", 1920, 1080, 144000, 1, 1.5, 2.6},
                                           fade_case{"speed2_at_144hz", 1920, 1080, 144000, 2, 0.7, 1.4},
                                           fade_case{"speed1_at_50hz", 640, 480, 50000, 1, 1.5, 2.6},
                                           fade_case{"speed1_at_240hz", 640, 480, 240000, 1, 1.5, 2.6}),
                         [](const ::testing::TestParamInfo<fade_case>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
