// The cue timeline on the show's own 640x480 screen: for chosen positions and
// rows, what the screen and the palette show after a beat's two routines, and
// how long the beat takes. The screen is only memory and the clock is the
// virtual one, with its frames at 70 Hz: the fades and flashes take their
// time on that clock, exactly, and no time at all on the machine's.
#include <gtest/gtest.h>

#include <allegro.h>

#include <cstdlib>
#include <memory>

#include "beat.h"
#include "console.h"
#include "data.h"
#include "display.h"
#include "harness.h"
#include "show.h"
#include "time_source.h"
#include "virtual_clock.h"

using namespace harness;

namespace {

std::unique_ptr<xserver> display;

constexpr uint32_t frame_mhz = 70000;
constexpr double vga_retrace = 1.0 / 70;

class cues : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Allegro's system starts on an X display; the screen opens no window on it.
        display = std::make_unique<xserver>();
        setenv("DISPLAY", display->display().c_str(), 1);
        virtual_clock_use(1'000'000'000);
        ASSERT_EQ(allegro_init(), 0);
        display_install();
        display_use_memory_only(frame_mhz);
        ASSERT_EQ(set_gfx_mode(GFX_AUTODETECT, 640, 480, 0, 0), 0) << allegro_error;
        ASSERT_TRUE(display_active()) << "not the show's own screen";
        virtual_clock_start_frames(frame_mhz, 2'000'000, {nullptr, [](int64_t frame) {
                                                              display_scan_out(clock_frame_start_ns(frame));
                                                          }});
        console_window_opened(display_key_waiting);
        show_data = load_datafile(SHOW_BINARY_DIR "/assets/show.dat");
        ASSERT_NE(show_data, nullptr);
        ASSERT_TRUE(show_data_complete());
    }
    static void TearDownTestSuite()
    {
        unload_datafile(show_data);
        show_data = nullptr;
        console_window_closing();
        virtual_clock_stop_frames();
        allegro_exit();
        virtual_clock_leave();
        display.reset();
    }

    // Seconds on the clock that f takes.
    template <class F> static double seconds_of(F f)
    {
        const int64_t t0 = clock_now_ns();
        f();
        return double(clock_now_ns() - t0) / 1e9;
    }

    static void beat(int position, int row)
    {
        music_position = position;
        music_row = row;
        opening_cues();
        slide_cues();
    }

    static BITMAP* object(int n) { return static_cast<BITMAP*>(show_data[n].dat); }

    // The screen's rectangle at (x, y) holds exactly the rectangle (sx, sy)
    // of the object's picture, w x h.
    static bool shows(int n, int x, int y, int sx = 0, int sy = 0, int w = -1, int h = -1)
    {
        BITMAP* b = object(n);
        if (w < 0)
            w = b->w;
        if (h < 0)
            h = b->h;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                if (getpixel(screen, x + i, y + j) != getpixel(b, sx + i, sy + j))
                    return false;
        return true;
    }

    static bool all_colour(int x, int y, int w, int h, int colour)
    {
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                if (getpixel(screen, x + i, y + j) != colour)
                    return false;
        return true;
    }

    static bool palette_is(int n)
    {
        PALETTE now;
        get_palette(now);
        const RGB* want = static_cast<const RGB*>(show_data[n].dat);
        for (int i = 0; i < 256; ++i)
            if (now[i].r != want[i].r || now[i].g != want[i].g || now[i].b != want[i].b)
                return false;
        return true;
    }

    static bool palette_black()
    {
        PALETTE now;
        get_palette(now);
        for (int i = 0; i < 256; ++i)
            if (now[i].r || now[i].g || now[i].b)
                return false;
        return true;
    }
};

TEST_F(cues, pairs_without_a_cue_draw_nothing)
{
    clear_to_color(screen, 77);
    set_palette(static_cast<RGB*>(show_data[PALCRED].dat));
    struct pair {
        int position, row;
    };
    for (pair p : {pair{0, 0}, pair{1, 4}, pair{3, 65}, pair{5, 16}, pair{12, 1}, pair{20, 49}, pair{21, 0},
                   pair{-1, 0}}) {
        beat(p.position, p.row);
        EXPECT_TRUE(all_colour(0, 0, 640, 480, 77)) << p.position << "/" << p.row << " drew";
        EXPECT_TRUE(palette_is(PALCRED)) << p.position << "/" << p.row << " changed the palette";
    }
}

TEST_F(cues, a_flash_keeps_the_bar_and_its_caption)
{
    set_palette(static_cast<RGB*>(show_data[PALKUVA9].dat));
    blit(object(BGR), screen, 0, 0, 0, 400, 640, 80);
    beat(3, 0);  // caption TEXT01, then a flash
    EXPECT_TRUE(shows(KUVA9, 0, 0));
    EXPECT_TRUE(shows(TEXT01, 120, 400));
    EXPECT_TRUE(shows(BGR, 0, 400, 0, 0, 120, 80));
    EXPECT_TRUE(shows(BGR, 520, 400, 520, 0, 120, 80));
    EXPECT_TRUE(palette_is(PALKUVA9)) << "a flash must not touch the palette";
    beat(3, 8);  // a flash alone keeps the caption
    EXPECT_TRUE(shows(TEXT01, 120, 400));
    beat(3, 32);
    EXPECT_TRUE(shows(TEXT02, 120, 400));
    beat(4, 0);
    EXPECT_TRUE(shows(TEXT03, 120, 400));
    beat(5, 0);  // bar and picture again, which removes the caption, then black
    EXPECT_TRUE(shows(BGR, 0, 400));
    EXPECT_TRUE(shows(KUVA9, 0, 0));
    EXPECT_TRUE(palette_black());
}

TEST_F(cues, a_pair_held_for_k_beats_runs_its_cue_k_times)
{
    // A flash waits 200 + 100 ms; three beats on the same row flash three times.
    set_palette(static_cast<RGB*>(show_data[PALKUVA9].dat));
    for (int k = 1; k <= 3; ++k) {
        const double took = seconds_of([] { beat(1, 0); });
        EXPECT_DOUBLE_EQ(took, 0.3) << "beat " << k;
        EXPECT_TRUE(shows(KUVA9, 0, 0)) << "beat " << k;
    }
}

TEST_F(cues, scenes_show_their_pictures_under_their_palettes)
{
    struct rect {
        int object, x, y;
    };
    struct step {
        int position, row;
        int palette;  // -1: black after a fade out
        std::vector<rect> visible;
        bool bar_cleared = false;  // lines 400-479 colour 0
    };
    const std::vector<step> steps = {
        {5, 32, PALTXT01, {{TXTTAUSTA, 0, 0}}},
        {6, 0, PALTXT01, {{TXT01, 0, 100}}},
        {6, 32, PALTXT01, {{TXT02, 0, 150}}},
        {7, 0, PALTXT01, {{TXT03, 0, 200}}},
        {7, 32, -1, {{TXTTAUSTA, 0, 0}}},
        {8, 0, PALCRED, {{CRED00, 0, 0}}, true},
        {8, 32, PALCRED, {{CRED00, 0, 0}, {CRED01, 0, 400}}},
        {9, 0, PALCRED, {{CRED02, 0, 400}}},
        {9, 32, PALCRED, {{CRED03, 0, 400}}},
        {10, 0, PALCRED, {{CRED04, 0, 400}}},
        {10, 32, PALCRED, {{CRED05, 0, 400}}},
        {11, 0, PALCRED, {{CRED06, 0, 400}}},
        {12, 0, PALLOGO01, {{LOGO01, 0, 0}}},
        {12, 48, PALTALMOL, {{TALMOLOGO, 0, 0}}},
        {13, 16, PALDEMOL, {{DEMOLOGO, 0, 0}}},
        {14, 0, PALTERKKUJA, {{TERKKUJA00, 0, 0}}},
        {14, 10, PALTERKKUJA, {{TERKKUJA01, 385, 70}}},
        {15, 0, PALTERKKUJA, {{TERKKUJA00, 0, 0}}},  // the insert is gone
        {15, 10, PALTERKKUJA, {{TERKKUJA02, 415, 100}}},
        {16, 0, PALHIPPI, {{HIPPI00, 0, 0}, {HIPPI01, 0, 400}}},
        {16, 32, PALHIPPI, {{HIPPI02, 0, 400}}},
        {17, 0, PALHIPPI, {{HIPPI03, 0, 400}}},
        {17, 32, PALHIPPI, {{HIPPI04, 0, 400}}},
        {18, 0, PALHIPPI2, {{HIPPI000, 0, 0}, {HIPPI05, 0, 400}}},
        {18, 32, PALHIPPI2, {{HIPPI06, 0, 400}}},
        {19, 0, PALHIPPI2, {{HIPPI07, 0, 400}}},
        {19, 32, PALHIPPI2, {{HIPPI08, 0, 400}}},
        {20, 0, PALLOPPUKUVA, {{LOPPUKUVA, 0, 0}}},
        {20, 32, -1, {{LOPPUKUVA, 0, 0}}},
    };
    for (const step& s : steps) {
        beat(s.position, s.row);
        const std::string at = std::to_string(s.position) + "/" + std::to_string(s.row);
        for (const rect& r : s.visible)
            EXPECT_TRUE(shows(r.object, r.x, r.y)) << at << ": object " << r.object << " not on screen";
        if (s.palette < 0) {
            EXPECT_TRUE(palette_black()) << at;
        } else {
            EXPECT_TRUE(palette_is(s.palette)) << at;
        }
        if (s.bar_cleared) {
            EXPECT_TRUE(all_colour(0, 400, 640, 80, 0)) << at;
        }
    }
}

TEST_F(cues, fades_take_their_time)
{
    // Speed 1: 64 steps, speed 2: 32, each step two of the VGA's retraces, as
    // the library times them; the first step waits for a scan-out of its own.
    struct fade {
        int position, row;
        int steps;
    };
    for (fade f : {fade{11, 32, 64}, fade{13, 48, 32}}) {
        set_palette(static_cast<RGB*>(show_data[PALCRED].dat));
        clock_sleep_ns(100'000'000);  // a pause: the fade does not follow on from the palette above
        const double took = seconds_of([&] { beat(f.position, f.row); });
        EXPECT_NEAR(took, 2 * f.steps * vga_retrace, vga_retrace) << f.position << "/" << f.row;
        EXPECT_TRUE(palette_black()) << f.position << "/" << f.row;
    }
}

}  // namespace
