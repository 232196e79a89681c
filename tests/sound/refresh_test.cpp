// The display's refresh rate.
#include <gtest/gtest.h>

#include <cstdlib>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <string>
#include <thread>

#include "harness.h"
#include "sound.h"
#include "sound_info.h"
#include "sound_retrace.h"
#include "xrandr_mode.h"

namespace {

TEST(refresh, rate_from_mode_timings)
{
    struct mode_case {
        uint64_t dot_clock;
        uint32_t htotal, vtotal, want;
    };
    const mode_case cases[] = {
        {148'500'000, 2200, 1125, 60000},                     // 1920x1080 at 60 Hz
        {25'175'000, 800, 525, 59940},                        // 640x480 at 59.94 Hz
        {28'322'000, 900, 449, 70087},                        // 720x400, the VGA text mode
        {31'500'000, 840, 500, 75000},                        // 640x480 at 75 Hz
        {297'000'000, 2200, 1125, 120000}, {0, 800, 525, 0},  // no dot clock, as Xvfb's modes
        {25'175'000, 0, 525, 0},           {25'175'000, 800, 0, 0},
        {10'000'000, 800, 525, 0},        // 23.8 Hz: too slow
        {600'000'000, 1000, 1000, 0},     // 600 Hz: too fast
        {35'000'000, 1000, 1000, 35000},  // both ends are in
        {250'000'000, 1000, 1000, 250000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(snd_refresh_from_mode(c.dot_clock, c.htotal, c.vtotal), c.want)
            << c.dot_clock << " / " << c.htotal << " x " << c.vtotal;
}

TEST(refresh, interlaced_and_double_scanned_modes_at_their_real_rate)
{
    struct flag_case {
        const char* what;
        uint64_t dot_clock;
        uint32_t htotal, vtotal;
        unsigned long flags;
        uint32_t want;
    };
    const flag_case cases[] = {
        {"1080i: 60 fields a second", 74'250'000, 2200, 1125, RR_Interlace, 60000},
        {"1080i read as progressive: 30 Hz, out of range", 74'250'000, 2200, 1125, 0, 0},
        {"320x240 double-scanned", 12'587'500, 400, 262, RR_DoubleScan, 60055},
        {"the same without the flag", 12'587'500, 400, 262, 0, 120110},
        {"576i: 50 fields", 13'500'000, 864, 625, RR_Interlace, 25000 * 2},
        {"other flags change nothing", 148'500'000, 2200, 1125, RR_HSyncPositive | RR_VSyncNegative, 60000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(snd_refresh_from_mode(c.dot_clock, c.htotal, c.vtotal, c.flags), c.want) << c.what;
}

TEST(refresh, an_interlaced_mode_on_the_x_server_reads_at_its_field_rate)
{
    harness::xserver x(1920, 1080);
    ASSERT_TRUE(x.ok());
    harness::mode_timing interlaced{1920, 1080, 74'250'000, 2200, 1125, RR_Interlace};
    ASSERT_TRUE(harness::set_screen_mode(x.display(), interlaced));
    ::setenv("DISPLAY", x.display().c_str(), 1);
    EXPECT_EQ(snd_measure_refresh(), 60000u);
    snd_release_display();
    harness::mode_timing progressive = harness::timing_for_rate(1920, 1080, 75000);
    ASSERT_TRUE(harness::set_screen_mode(x.display(), progressive));
    EXPECT_NEAR(double(snd_measure_refresh()), 75000.0, 20.0);
    snd_release_display();
}

// A mark on the root window that lasts as long as the server does not reset.
Display* open_soon(const std::string& display);

void leave_mark(const std::string& display)
{
    Display* d = open_soon(display);
    ASSERT_NE(d, nullptr);
    const unsigned char value[] = "here";
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "SHOW_TEST_MARK", False), XA_STRING, 8,
                    PropModeReplace, value, 4);
    XCloseDisplay(d);
}

// A server in the middle of its reset refuses for a moment, which on a busy
// machine can be a few seconds.
Display* open_soon(const std::string& display)
{
    Display* d = nullptr;
    for (int i = 0; i < 500 && !d; ++i) {
        d = XOpenDisplay(display.c_str());
        if (!d)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return d;
}

bool mark_is_there(const std::string& display)
{
    Display* d = open_soon(display);
    if (!d)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, rest = 0;
    unsigned char* data = nullptr;
    const Atom mark = XInternAtom(d, "SHOW_TEST_MARK", True);
    const bool there = mark != None &&
        XGetWindowProperty(d, DefaultRootWindow(d), mark, 0, 16, False, XA_STRING, &type, &format, &n, &rest,
                           &data) == Success &&
        n == 4;
    if (data)
        XFree(data);
    XCloseDisplay(d);
    return there;
}

// Whether the server resets once its last client (other than the one asking)
// has gone. The server learns of a client leaving only when it next reads
// from it: on a busy machine the asking connection can arrive first, and it
// then holds the server up itself. A mark still there is looked for again
// after that connection has gone in its turn, for a few seconds; a server
// that cannot be reached at all does not count as one that reset.
bool mark_goes(const std::string& display)
{
    for (int attempt = 0; attempt < 30; ++attempt) {
        Display* d = open_soon(display);
        if (!d)
            return false;
        XCloseDisplay(d);
        if (!mark_is_there(display))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The query runs before the graphics library connects; if it let its
// connection go, a server without -noreset would reset right then, under the
// library's feet.
TEST(refresh, the_query_keeps_the_x_server_from_resetting_until_released)
{
    // Xvfb as it is started by hand, without -noreset: when its last client
    // leaves, it resets and forgets everything clients left on it. The
    // harness keeps no connection of its own to it, which would hold it up.
    harness::xserver x(harness::xserver_options{.reset_when_idle = true, .connect = false});
    ASSERT_FALSE(x.display().empty());
    ::setenv("DISPLAY", x.display().c_str(), 1);
    leave_mark(x.display());  // the only client so far: the server resets as it leaves
    EXPECT_TRUE(mark_goes(x.display())) << "this server does not reset: the test shows nothing";

    // Measured while a client holds the server, the mark then left by another.
    Display* holder = open_soon(x.display());
    ASSERT_NE(holder, nullptr);
    snd_measure_refresh();
    leave_mark(x.display());
    XCloseDisplay(holder);
    EXPECT_TRUE(mark_is_there(x.display())) << "the server reset once the query's caller let go";

    // Once released, the last client leaving resets it again.
    snd_release_display();
    EXPECT_TRUE(mark_goes(x.display())) << "the query's connection was not let go";
}

TEST(refresh, zero_without_a_display)
{
    const char* saved = std::getenv("DISPLAY");
    const std::string keep = saved ? saved : "";
    ::unsetenv("DISPLAY");
    EXPECT_EQ(snd_measure_refresh(), 0u);
    ::setenv("DISPLAY", ":9999", 1);  // nothing listens there
    EXPECT_EQ(snd_measure_refresh(), 0u);
    if (saved)
        ::setenv("DISPLAY", keep.c_str(), 1);
}

TEST(refresh, zero_on_xvfb_which_reports_no_rate)
{
    harness::xserver x;
    ASSERT_TRUE(x.ok());
    ::setenv("DISPLAY", x.display().c_str(), 1);
    EXPECT_EQ(snd_measure_refresh(), 0u);
}

}  // namespace
